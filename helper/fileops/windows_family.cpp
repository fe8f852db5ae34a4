#include "helper/fileops/windows_family.h"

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

int FamilyFromVersionQuery(VersionQuery query) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!query(reinterpret_cast<OSVERSIONINFOW*>(&info))) return WinUnknown;
  return ClassifyWindowsVersion(info.dwMajorVersion, info.dwMinorVersion, info.dwPlatformId,
                                info.wProductType);
}

int GetWindowsFamily() { return FamilyFromVersionQuery(&GetVersionExW); }

int IsWin2000OrLater() { return GetWindowsFamily() >= Win2000 ? 1 : 0; }
