#pragma once
// The Windows version tests of PostSetup.
#include <windows.h>

#include <optional>

// The size the version query is told: the whole OSVERSIONINFOW record.
inline constexpr DWORD kVersionInfoBytes = 276;

// GetVersionExW on a zeroed record; none when the query fails.
std::optional<OSVERSIONINFOW> QueryWindowsVersion();

// Windows 98 (4.10) or Windows ME (4.90).
bool IsWindows98OrMe(DWORD major, DWORD minor);

// True for major version 6 and later. Logs exactly one line per call: the major version
// with "Vista or higher" or "pre Vista", or the failed query.
bool IsVistaOrLater();
