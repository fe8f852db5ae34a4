#pragma once
// The command list: the values "q7cmd0", "q7cmd1", ... under the update key, one command
// text each, read until the first value that cannot be read.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/update/command_text.h"

inline constexpr DWORD kCommandValueBytes = 1559;  // the data size given to every read

// True when the text begins with a keyword and its arguments are complete. first and
// second are written only on true (second only for copy and rename). An argument longer
// than 255 units makes the text unparsable: a cut path would name another file.
bool ParseCommand(std::wstring_view text, int& code, std::wstring& first, std::wstring& second);
bool ParseOneArgument(std::wstring_view text, std::wstring& argument);
bool ParseTwoArguments(std::wstring_view text, std::wstring& first, std::wstring& second);

// The text of value "q7cmd<index>", or none when it cannot be read (missing, larger than
// 1559 bytes, any error). The text ends at its first NUL or at the end of the data.
std::optional<std::wstring> ReadCommandValue(HKEY updateKey, long index);
std::wstring CommandValueName(long index);

// The first argument of the first command with the wanted code, scanning from q7cmd0
// and stopping at the first value that cannot be read or parsed.
std::optional<std::wstring> FindFirstCommand(HKEY updateKey, int wantedCode);

// The texts of q7cmd0, q7cmd1, ... up to the first value that cannot be read, parsable
// or not.
std::vector<std::wstring> ReadCommandTexts(HKEY updateKey);

// Reads the list once: appends every copy command, up to the first unreadable or
// unparsable value, to the copy list, and returns every text read (ReadCommandTexts), for
// DeleteCommandValues to know the list this run carries out.
std::vector<std::wstring> ReadCommandList(HKEY updateKey);

// When the list reads as readAtStart, value for value: deletes q7cmd0, q7cmd1, ... the
// last one first (an interrupted deletion leaves a list that still starts at q7cmd0);
// logs each failure, in index order, and, when none failed, "All of the registry keys
// were deleted.". Any other list was written during the run: nothing is deleted and
// "The command list changed during the run: it is left for the next run." is logged.
void DeleteCommandValues(HKEY updateKey, const std::vector<std::wstring>& readAtStart,
                         const std::wstring& logPath);
