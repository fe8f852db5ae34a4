#pragma once
// Pure decisions on the paths compared before acting on a file or folder opened: is the
// object held the one meant? No Windows headers.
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

// Whether two paths name the same place: letter case aside (as the C library's towupper
// knows it: A to Z at least; a name that differs only in the case of other letters
// counts as another place, which refuses rather than grants), and a trailing "\" aside.
bool SamePath(std::wstring_view a, std::wstring_view b);
