#include "tests/support/restart.h"

#include <gtest/gtest.h>

#include "common/unique_handle.h"
#include "tests/support/test_env.h"

namespace pstest {

DWORD SimulateRestart() {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring wineboot = std::wstring(system) + L"\\wineboot.exe";
  const ProcessResult r = RunProcess(wineboot, L"-r", 60000);
  EXPECT_TRUE(r.started) << "wineboot -r could not be started";
  EXPECT_FALSE(r.timedOut) << "wineboot -r did not end";
  return r.exitCode;
}

std::vector<std::pair<std::wstring, std::wstring>> PendingFileRenames() {
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_READ, key.put()) != ERROR_SUCCESS) {
    return pairs;
  }
  DWORD bytes = 0;
  if (RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return pairs;
  }
  std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, L'\0');
  if (RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr,
                       reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS) {
    return pairs;
  }
  // REG_MULTI_SZ of from/to pairs; an empty "to" is a deletion, so the strings are
  // walked by count, not up to the first empty one.
  std::vector<std::wstring> strings;
  const size_t units = bytes / sizeof(wchar_t);
  size_t start = 0;
  for (size_t i = 0; i < units; ++i) {
    if (data[i] == L'\0') {
      strings.emplace_back(data.data() + start, i - start);
      start = i + 1;
    }
  }
  for (size_t i = 0; i + 1 < strings.size(); i += 2) {
    if (strings[i].empty()) break;
    pairs.emplace_back(strings[i], strings[i + 1]);
  }
  return pairs;
}

std::wstring WinInitPath() {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  return std::wstring(windows) + L"\\WinInit.Ini";
}

}  // namespace pstest
