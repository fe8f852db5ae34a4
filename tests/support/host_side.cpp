#include "tests/support/host_side.h"

#include <windows.h>
#include <gtest/gtest.h>

#include "common/text_format.h"
#include "tests/support/test_env.h"

namespace pstest {

namespace {

using UnixFileName = char*(CDECL*)(const wchar_t*);

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string PrefixDir() {
  wchar_t value[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"PS_WINE_PREFIX_DIR", value, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::string();
  return AnsiLine(value);
}

}  // namespace

std::string HostPath(const std::wstring& windowsPath) {
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  const auto toUnix = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(found));
  if (!toUnix) return std::string();
  char* path = toUnix(windowsPath.c_str());
  if (!path) return std::string();
  std::string result(path);
  HeapFree(GetProcessHeap(), 0, path);
  return result;
}

int RunHostShell(const std::string& command, unsigned timeoutMs) {
  static unsigned counter = 0;
  const std::string marker =
      "/tmp/pstest-host-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
  // Written under another name and renamed, so that a marker seen is a whole one.
  const std::string line = "/bin/sh -c \"" + command + "; echo $? > " + marker + ".part && mv " + marker +
                           ".part " + marker + "\"";
  std::wstring commandLine = Widen(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  const std::wstring windowsMarker = L"Z:" + Widen(marker);
  for (unsigned waited = 0; waited < timeoutMs; waited += 20) {
    if (Exists(windowsMarker)) {
      const std::string status = ReadBytes(windowsMarker);
      DeleteFileW(windowsMarker.c_str());
      return atoi(status.c_str());
    }
    Sleep(20);
  }
  return -1;
}

void MakeHostLink(const std::wstring& target, const std::wstring& link) {
  const std::string hostTarget = HostPath(target);
  const std::string hostLink = HostPath(link);
  ASSERT_FALSE(hostTarget.empty() || hostLink.empty()) << "no host path for the link";
  ASSERT_EQ(RunHostShell("ln -s '" + hostTarget + "' '" + hostLink + "'"), 0);
}

SmallVolume::SmallVolume(wchar_t letter, unsigned kib) : letter_(letter) {
  const std::string prefix = PrefixDir();
  if (prefix.empty()) return;
  mountPoint_ = "/tmp/pstest-volume-" + std::to_string(GetCurrentProcessId()) + "-" + static_cast<char>(letter);
  driveLink_ = prefix + "/dosdevices/" + static_cast<char>(towlower(letter)) + ":";
  ok_ = RunHostShell("mkdir -p " + mountPoint_ + " && mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs " +
                     mountPoint_ + " && ln -sfn " + mountPoint_ + " '" + driveLink_ + "'") == 0;
}

SmallVolume::~SmallVolume() {
  if (mountPoint_.empty()) return;
  RunHostShell("rm -f '" + driveLink_ + "'; umount -l " + mountPoint_ + "; rmdir " + mountPoint_);
}

}  // namespace pstest
