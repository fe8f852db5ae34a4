#pragma once
// A restart of Windows inside the test's prefix: what Windows does at its next start to
// files scheduled for replacement.
#include <windows.h>

#include <string>
#include <vector>

namespace pstest {

// Runs C:\windows\system32\wineboot.exe -r and waits for it: it carries out the
// delayed renames (PendingFileRenameOperations) and the [Rename] section of
// %windir%\WinInit.Ini (which it renames to wininit.bak). Running processes go on.
// Returns wineboot's exit code; fails the test when it cannot be run.
DWORD SimulateRestart();

// The delayed renames now scheduled, as pairs (from, to) in order; "to" is empty for a
// deletion. Paths as Windows keeps them ("\??\C:\...").
std::vector<std::pair<std::wstring, std::wstring>> PendingFileRenames();

// %windir%\WinInit.Ini.
std::wstring WinInitPath();

}  // namespace pstest
