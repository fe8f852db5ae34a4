#pragma once
// The boot-time rename file of Windows 95, 98 and ME: %windir%\WinInit.Ini, whose
// [Rename] section Windows carries out at its next start ("destination=source" lines of
// short paths, ANSI, CR LF).
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "helper/fileops/wininit_edit.h"

// Adds "destination=source" (short paths) at the top of the first [Rename] section of
// %windir%\WinInit.Ini, creating the file or the section when missing. 1 on success.
// Logs "GetShortPathName" when a short path cannot be had (or does not fit 259 units);
// other failures return 0 without a log line and leave the file as it was.
int AddWinInitRename(const wchar_t* source, const wchar_t* destination);

// The entry line: "%ls=%ls\r\n" with the destination's and the source's short paths,
// in the ANSI code page.
std::string WinInitEntryLine(std::wstring_view shortDestination, std::wstring_view shortSource);

// Edits an open file (read and write access) through one mapping sized for the largest
// result, then sets its end. False, content and length unchanged, when the file is too
// large or the mapping or its view cannot be made.
bool InsertWinInitEntryInFile(HANDLE file, std::string_view line);
