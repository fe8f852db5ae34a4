#pragma once
#include <windows.h>

// Code of the running Windows version. Callers compare the numbers, so they are fixed.
enum WindowsFamily : int {
  WinUnknown = -1,
  WinNT3 = 0,
  Win95 = 1,
  WinNT4 = 2,
  Win98 = 3,
  WinME = 4,
  Win2000 = 5,
  WinXP = 6,
  WinServer2003 = 7,
  WinVista = 8,
  Win7 = 9,
  WinServer2008 = 10,
  WinServer2008R2 = 11,
  WinNewer = 12,
};

using VersionQuery = BOOL(WINAPI*)(LPOSVERSIONINFOW);

// Asks the system on every call (GetVersionExW with the extended record); -1 when the
// query fails. Never cached: callers may run under a changed version emulation.
int GetWindowsFamily();

// 1 when GetWindowsFamily() is 5 or more, else 0 (WinUnknown counts as older).
int IsWin2000OrLater();

// Whether a restart must enable the shutdown privilege first: on Windows 2000 and later,
// and also on the NT systems that report 6.2 or later. Those are WinUnknown above, yet
// they refuse a restart to a process that has not enabled the privilege, like every NT.
bool NeedsShutdownPrivilege();
bool NeedsShutdownPrivilegeFromVersionQuery(VersionQuery query);

// The classification table on its own: the first row that matches decides. The platform
// id matters only for 4.0, the product type only for 6.0 and 6.1.
int ClassifyWindowsVersion(DWORD major, DWORD minor, DWORD platformId, BYTE productType);

// GetWindowsFamily with the version query given: the record handed to query is zeroed
// with its size field set to the extended record's size. -1 when query returns FALSE.
int FamilyFromVersionQuery(VersionQuery query);
