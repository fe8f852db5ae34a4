#pragma once
#include <string>
#include <string_view>

// Adds "destination=source" (short paths) at the top of the [Rename] section of
// %windir%\WinInit.Ini, creating the file or the section when missing. 1 on success.
int AddWinInitRename(const wchar_t* source, const wchar_t* destination);
