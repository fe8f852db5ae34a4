#pragma once
// Command list files: UTF-8 text, one command text per line, read by "set-list --file".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Largest list file accepted; a command list is a few dozen lines.
inline constexpr size_t kMaxListFileBytes = 1024 * 1024;

// A command text of a list file and the number of its line (from 1).
struct ListFileLine {
  size_t number;
  std::wstring text;
};

// The command texts of a list file's bytes, in order: a UTF-8 byte-order mark is
// skipped, lines end with LF or CR LF, and empty lines, lines of blanks only and lines
// whose first character is "#" are left out. Everything else on a line is the command
// text, unchanged (leading and trailing blanks included). None when the bytes are not
// valid UTF-8.
std::optional<std::vector<ListFileLine>> ListFileLines(std::string_view bytes);

// The same texts without their line numbers.
std::optional<std::vector<std::wstring>> CommandsFromListFile(std::string_view bytes);
