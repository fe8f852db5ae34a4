#pragma once
// One command text of the command list: a keyword at its very start, then one or two
// quoted arguments. No system calls here, so the parser builds on any host; Unit is a
// UTF-16 unit type (wchar_t in the programs, char16_t where wchar_t is wider).
#include <cstddef>
#include <string>
#include <string_view>

enum CommandCode : int {
  kCommandNone = 0,
  kCommandCopy = 1,
  kCommandDelete = 2,
  kCommandRename = 3,
  kCommandWait = 4,
  kCommandRun = 5,
  kCommandRunAndWait = 6,
};

inline constexpr size_t kArgumentUnits = 256;  // 255 units and the terminator

// Why a text is or is not a command, as ParseCommandText decides it: the first fault met
// while reading it from its start.
enum class CommandTextFault : int {
  kNone = 0,         // a command
  kNoKeyword,        // it begins with none of the keywords
  kMissingQuote,     // an argument lacks its opening or its closing quote
  kArgumentTooLong,  // an argument holds more than 255 units
};

struct CommandTextVerdict {
  CommandTextFault fault = CommandTextFault::kNone;
  int code = kCommandNone;  // as ParseCommandText sets it
  int argument = 0;         // 1 or 2: the argument at fault; 0 when none is
  size_t units = 0;         // kArgumentTooLong: that argument's length
};

// The forms behind ParseCommand, ParseOneArgument and ParseTwoArguments (command_list.h),
// with the same contract.
template <typename Unit>
bool ParseCommandText(std::basic_string_view<Unit> text, int& code, std::basic_string<Unit>& first,
                      std::basic_string<Unit>& second);
template <typename Unit>
bool ParseOneArgumentText(std::basic_string_view<Unit> text, std::basic_string<Unit>& argument);
template <typename Unit>
bool ParseTwoArgumentsText(std::basic_string_view<Unit> text, std::basic_string<Unit>& first,
                           std::basic_string<Unit>& second);

// The reading behind ParseCommandText, with the reason when the text is not a command:
// fault is kNone exactly when ParseCommandText returns true, and code is the same.
template <typename Unit>
CommandTextVerdict JudgeCommandText(std::basic_string_view<Unit> text);

extern template bool ParseCommandText<wchar_t>(std::wstring_view, int&, std::wstring&, std::wstring&);
extern template bool ParseCommandText<char16_t>(std::u16string_view, int&, std::u16string&, std::u16string&);
extern template bool ParseOneArgumentText<wchar_t>(std::wstring_view, std::wstring&);
extern template bool ParseOneArgumentText<char16_t>(std::u16string_view, std::u16string&);
extern template bool ParseTwoArgumentsText<wchar_t>(std::wstring_view, std::wstring&, std::wstring&);
extern template bool ParseTwoArgumentsText<char16_t>(std::u16string_view, std::u16string&, std::u16string&);
extern template CommandTextVerdict JudgeCommandText<wchar_t>(std::wstring_view);
extern template CommandTextVerdict JudgeCommandText<char16_t>(std::u16string_view);
