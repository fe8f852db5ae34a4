#include "helper/fileops/windows_family.h"

int ClassifyWindowsVersion(DWORD major, DWORD minor, DWORD platformId, BYTE productType) {
  (void)productType;
  (void)platformId;
  // Placeholder until the family table lands: everything is treated as unknown.
  (void)major;
  (void)minor;
  return WinUnknown;
}

int GetWindowsFamily() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return WinUnknown;
  return ClassifyWindowsVersion(info.dwMajorVersion, info.dwMinorVersion, info.dwPlatformId,
                                info.wProductType);
}

int IsWin2000OrLater() { return GetWindowsFamily() >= Win2000 ? 1 : 0; }
