#pragma once
// The byte-level edit of WinInit.Ini: one entry line put at the top of the first
// [Rename] section. No system calls here, so the edit builds on any host.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char kRenameHeader[] = "[Rename]\r\n";
inline constexpr size_t kRenameHeaderBytes = sizeof(kRenameHeader) - 1;  // 10
// Room an insertion may need beyond the old content and the entry line: a CR LF that
// ends an unfinished last line, then the section header.
inline constexpr size_t kWinInitSpareBytes = 2 + kRenameHeaderBytes;

// The edit, in place. buffer holds the old content in [0, oldSize) and has room for
// oldSize + kWinInitSpareBytes + line.size() bytes. The line goes directly under the
// first "[Rename]" CR LF found before the first NUL byte; without one, a header is
// appended (on a line of its own) with the line under it. Returns the new size.
size_t InsertWinInitEntryInPlace(char* buffer, size_t oldSize, std::string_view line);

// The same edit on a copy: the new content of a file that held old.
std::string InsertWinInitEntry(std::string_view old, std::string_view line);
