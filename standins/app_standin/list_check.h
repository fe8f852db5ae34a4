#pragma once
// The list checker behind "AppStandIn check": every flaw of a command list that makes
// Helper do other than its author meant, judged with Helper's own reading of each value
// (its reader's size limit, its parser). No system calls here: the caller reads the
// values and gives the file system's answers.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One command value as it lies in the registry, or one line of a list file as it would.
struct ListEntry {
  std::wstring name;                 // the value's name as stored: "q7cmd3", "Q7CMD01"
  std::optional<size_t> line;        // a list file's line the value comes from
  std::optional<long> index;         // N when Helper reads the value by asking for "q7cmdN"
  unsigned long type = 1;            // its registry type (REG_SZ is 1)
  unsigned long bytes = 0;           // the size of its data
  std::optional<std::wstring> text;  // as Helper reads it; none when Helper cannot read it
};

// The file system's answers for the file checks; with either left empty they are skipped.
struct FileProbe {
  std::function<bool(const std::wstring&)> isFile;
  std::function<bool(const std::wstring&)> isFolder;
};

// The registry's name of a value type ("REG_SZ" for 1); none for a type it does not name.
const wchar_t* RegistryTypeName(unsigned long type);

// N for a name Helper asks for, "q7cmdN" in any letter case with N written as Helper
// writes it (decimal, no leading zeros, within a long); none for any other name.
std::optional<long> CommandValueIndex(std::wstring_view name);

// The entry of a list file's line that "set-list --file" writes as q7cmd<index>: REG_SZ
// with its terminator, read as Helper reads that value.
ListEntry ListFileEntry(size_t lineNumber, long index, const std::wstring& text);

// One finding per flaw, "<name>: <what>" ("line <n> (<name>): <what>" for a list file's
// line), in the order in which Helper meets the values
// (then the values it never asks for): a gap in the numbering, a name Helper never asks
// for, a type other than REG_SZ, more data than Helper reads, a text that is not a
// command (an argument over 255 units among them), an unexpanded %NAME%, a path that is
// not a full one, a copy source or a run program that does not exist, a destination
// folder that does not exist, and a second wait or run command. Empty: no flaw found.
std::vector<std::wstring> CheckCommandList(std::vector<ListEntry> entries, const FileProbe& probe);
