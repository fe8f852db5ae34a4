#pragma once
// Runs AppStandIn.exe as a process, as the tests of the try-out tool do.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/unique_handle.h"
#include "tests/support/test_env.h"

namespace apptest {

struct ToolRun {
  DWORD exitCode = 0;
  std::string output;  // standard output and error, as bytes
};

// Runs AppStandIn with the argument text, its output captured through a pipe.
inline ToolRun AppStandIn(const std::wstring& arguments) {
  ToolRun run;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  UniqueHandle reader(readEnd), writer(writeEnd);
  SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  const std::wstring exe = pstest::BinPath(L"AppStandIn.exe");
  std::wstring commandLine = L"AppStandIn " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writer.get();
  startup.hStdError = writer.get();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &info)) {
    ADD_FAILURE() << "CreateProcessW error " << GetLastError();
    return run;
  }
  UniqueProcessInfo process(info);
  writer.reset();
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
  run.exitCode = pstest::WaitProcess(process, 60000);
  return run;
}

}  // namespace apptest
