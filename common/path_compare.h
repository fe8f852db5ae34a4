#pragma once
// Pure decisions on the paths compared before acting on a file or folder opened: is the
// object held the one meant? No Windows headers (the comparison of letter case, which
// needs the system's tables, is in path_case.h).
#include <string>
#include <string_view>

// A final path as the system gives it for a handle, in the form of an ordinary full
// path: "\\?\C:\x" becomes "C:\x", "\\?\UNC\server\share\x" becomes "\\server\share\x";
// any other text is kept.
std::wstring WithoutLongPathPrefix(std::wstring_view finalPath);

// The part of a full path below its root: "C:\x\y" gives "\x\y", "\\server\share\x"
// gives "\x"; empty when there is no such root. This is how Windows XP names an open
// file (relative to its volume).
std::wstring_view BelowRoot(std::wstring_view fullPath);

// The path without the separators it ends with; a path that is a separator alone stays.
std::wstring_view WithoutTrailingSeparators(std::wstring_view path);
