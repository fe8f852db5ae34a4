#include "postsetup/windows_version.h"

#include "postsetup/log_file.h"

static_assert(sizeof(OSVERSIONINFOW) == kVersionInfoBytes);

std::optional<OSVERSIONINFOW> QueryWindowsVersion() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = kVersionInfoBytes;
  if (!GetVersionExW(&info)) return std::nullopt;
  return info;
}

bool IsWindows98OrMe(DWORD major, DWORD minor) { return major == 4 && (minor == 10 || minor == 90); }

bool IsVistaOrLater() {
  const std::optional<OSVERSIONINFOW> version = QueryWindowsVersion();
  if (!version) {
    LogLine(L"GetVersionEx() failed.\n");
    return false;
  }
  const int major = static_cast<int>(version->dwMajorVersion);
  if (version->dwMajorVersion >= 6) {
    LogLine(L"Current OS version is %d - Vista or higher.\n", major);
    return true;
  }
  LogLine(L"OS version is %d - pre Vista.\n", major);
  return false;
}
