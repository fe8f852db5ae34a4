#include "helper/base/windows_family.h"

static_assert(sizeof(OSVERSIONINFOEXW) == 284, "the extended version record is 284 bytes");

int ClassifyWindowsVersion(DWORD major, DWORD minor, DWORD platformId, BYTE productType) {
  switch (major) {
    case 3:
      return WinNT3;
    case 4:
      if (minor == 0) {
        if (platformId == VER_PLATFORM_WIN32_WINDOWS) return Win95;
        if (platformId == VER_PLATFORM_WIN32_NT) return WinNT4;
        return WinUnknown;
      }
      if (minor == 10) return Win98;
      if (minor == 90) return WinME;
      return WinUnknown;
    case 5:
      if (minor == 0) return Win2000;
      if (minor == 1) return WinXP;
      // 5.2 is Server 2003 whatever the product type (XP x64 reports it as well).
      if (minor == 2) return WinServer2003;
      return WinNewer;
    case 6:
      if (minor == 0) return productType == VER_NT_WORKSTATION ? WinVista : WinServer2008;
      if (minor == 1) return productType == VER_NT_WORKSTATION ? Win7 : WinServer2008R2;
      // 6.2 and 6.3 stay unknown: without a compatibility manifest every later system
      // reports 6.2, so these numbers do not tell which system runs.
      return WinUnknown;
    default:
      return major >= 7 ? WinNewer : WinUnknown;
  }
}

namespace {

bool QueryVersion(VersionQuery query, OSVERSIONINFOEXW& info) {
  info = OSVERSIONINFOEXW{};
  info.dwOSVersionInfoSize = sizeof(info);
  return query(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
}

}  // namespace

int FamilyFromVersionQuery(VersionQuery query) {
  OSVERSIONINFOEXW info;
  if (!QueryVersion(query, info)) return WinUnknown;
  return ClassifyWindowsVersion(info.dwMajorVersion, info.dwMinorVersion, info.dwPlatformId,
                                info.wProductType);
}

bool NeedsShutdownPrivilegeFromVersionQuery(VersionQuery query) {
  OSVERSIONINFOEXW info;
  if (!QueryVersion(query, info)) return false;
  if (ClassifyWindowsVersion(info.dwMajorVersion, info.dwMinorVersion, info.dwPlatformId, info.wProductType) >=
      Win2000)
    return true;
  const bool reportsLater = info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion >= 2);
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT && reportsLater;
}

bool NeedsShutdownPrivilege() { return NeedsShutdownPrivilegeFromVersionQuery(&GetVersionExW); }

int GetWindowsFamily() { return FamilyFromVersionQuery(&GetVersionExW); }

int IsWin2000OrLater() { return GetWindowsFamily() >= Win2000 ? 1 : 0; }
