#include "bench/bench_driver/timed_run.h"

#include <cwchar>
#include <vector>

#include "common/unique_handle.h"

namespace {

int64_t Ticks() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

int64_t TicksPerSecond() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

UniqueFile OpenNul() {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  return UniqueFile(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

TimedRun RunTimed(const std::wstring& commandLine) {
  TimedRun run;
  UniqueFile nul = OpenNul();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (nul) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.get();
    startup.hStdOutput = nul.get();
    startup.hStdError = nul.get();
  }
  PROCESS_INFORMATION info{};
  const int64_t start = Ticks();
  std::wstring text = commandLine;
  const size_t mark = text.find(kTicksMark);
  if (mark != std::wstring::npos) {
    text.replace(mark, wcslen(kTicksMark), std::to_wstring(start));
  }
  // CreateProcessW may write into the command line.
  std::vector<wchar_t> line(text.begin(), text.end());
  line.push_back(L'\0');
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, nul ? TRUE : FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    run.createError = GetLastError();
    return run;
  }
  UniqueProcessInfo process(info);
  WaitForSingleObject(process.process.get(), INFINITE);
  const int64_t end = Ticks();

  run.started = true;
  run.elapsedMicroseconds = (end - start) * 1000000 / TicksPerSecond();
  GetExitCodeProcess(process.process.get(), &run.exitCode);
  return run;
}
