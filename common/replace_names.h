#pragma once
// The names a whole replacement gives its files beside a destination: the new bytes are
// written under a temporary name, and where Windows has no replacing rename the old file
// is set aside under a name of its own for a moment. Each name belongs to one destination
// (two replacements in one folder never share one) and follows from the destination's
// path alone, so that what a run cut short left is found again from the destination.
#include <string>
#include <string_view>

// File names (one path component) are at most this many UTF-16 units on Windows' file
// systems, and at most this many UTF-8 bytes on the Unix ones a share may sit on.
inline constexpr size_t kMaxNameUnits = 255;
inline constexpr size_t kMaxNameBytes = 255;

// "C:\App\lib.dll" -> "C:\App\lib.dll.~psnew" ("\" and "/" both separate folders; a path
// without a separator keeps its name in its own, current, folder). A name that would pass
// either limit above keeps as much of its start as fits, then "~" and eight hex digits of
// a hash of the whole name (ASCII letters folded, as the file system folds them), so that
// it still says which file it belongs to.
std::wstring TemporaryPathFor(std::wstring_view destination);

// The same, with ".~psold": where the old file is kept while the new one takes its place
// on Windows 95, 98 and ME.
std::wstring SetAsidePathFor(std::wstring_view destination);

// The file name the two above give a file named name, with suffix (".~psnew", ".~psold").
std::wstring BesideName(std::wstring_view name, std::wstring_view suffix);
