#include "helper/update/command_text.h"

namespace {

struct Keyword {
  std::string_view text;  // ASCII: each byte is one UTF-16 unit
  int code;
};

// Tested in this order: "runandwait" must come before "run".
constexpr Keyword kKeywords[] = {
    {"copy", kCommandCopy},  {"rename", kCommandRename},         {"delete", kCommandDelete},
    {"wait", kCommandWait},  {"runandwait", kCommandRunAndWait}, {"run", kCommandRun},
};

template <typename Unit>
bool StartsWith(std::basic_string_view<Unit> text, std::string_view keyword) {
  if (text.size() < keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    if (text[i] != static_cast<Unit>(keyword[i])) return false;
  }
  return true;
}

enum class Quoted { kFound, kMissingQuote, kTooLong };

// The quoted argument whose opening quote is the first '"' at or after from. When found,
// sets end to the position after its closing quote; length is set whenever both quotes
// are there.
template <typename Unit>
Quoted ScanQuoted(std::basic_string_view<Unit> text, size_t from, std::basic_string<Unit>& argument,
                  size_t& end, size_t& length) {
  const Unit quote = static_cast<Unit>('"');
  const size_t open = text.find(quote, from);
  if (open == std::basic_string_view<Unit>::npos) return Quoted::kMissingQuote;
  const size_t close = text.find(quote, open + 1);
  if (close == std::basic_string_view<Unit>::npos) return Quoted::kMissingQuote;
  length = close - open - 1;
  if (length > kArgumentUnits - 1) return Quoted::kTooLong;
  argument.assign(text.substr(open + 1, length));
  end = close + 1;
  return Quoted::kFound;
}

template <typename Unit>
bool ExtractQuoted(std::basic_string_view<Unit> text, size_t from, std::basic_string<Unit>& argument,
                   size_t& end) {
  size_t length = 0;
  return ScanQuoted(text, from, argument, end, length) == Quoted::kFound;
}

// The keyword the text begins with, tried in kKeywords' order; kCommandNone when none.
template <typename Unit>
int KeywordCode(std::basic_string_view<Unit> text) {
  for (const Keyword& keyword : kKeywords) {
    if (StartsWith(text, keyword.text)) return keyword.code;
  }
  return kCommandNone;
}

bool TakesTwoArguments(int code) { return code == kCommandCopy || code == kCommandRename; }

}  // namespace

template <typename Unit>
bool ParseOneArgumentText(std::basic_string_view<Unit> text, std::basic_string<Unit>& argument) {
  std::basic_string<Unit> value;
  size_t end = 0;
  if (!ExtractQuoted(text, 0, value, end)) return false;
  argument = std::move(value);
  return true;
}

template <typename Unit>
bool ParseTwoArgumentsText(std::basic_string_view<Unit> text, std::basic_string<Unit>& first,
                           std::basic_string<Unit>& second) {
  std::basic_string<Unit> a, b;
  size_t end = 0;
  if (!ExtractQuoted(text, 0, a, end)) return false;
  if (!ExtractQuoted(text, end, b, end)) return false;
  first = std::move(a);
  second = std::move(b);
  return true;
}

template <typename Unit>
bool ParseCommandText(std::basic_string_view<Unit> text, int& code, std::basic_string<Unit>& first,
                      std::basic_string<Unit>& second) {
  code = KeywordCode(text);
  if (code == kCommandNone) return false;
  if (TakesTwoArguments(code)) return ParseTwoArgumentsText(text, first, second);
  return ParseOneArgumentText(text, first);
}

template <typename Unit>
CommandTextVerdict JudgeCommandText(std::basic_string_view<Unit> text) {
  CommandTextVerdict verdict;
  verdict.code = KeywordCode(text);
  if (verdict.code == kCommandNone) {
    verdict.fault = CommandTextFault::kNoKeyword;
    return verdict;
  }
  const int arguments = TakesTwoArguments(verdict.code) ? 2 : 1;
  size_t from = 0;
  for (int argument = 1; argument <= arguments; ++argument) {
    std::basic_string<Unit> value;
    size_t length = 0;
    const Quoted found = ScanQuoted(text, from, value, from, length);
    if (found == Quoted::kFound) continue;
    const bool tooLong = found == Quoted::kTooLong;
    verdict.fault = tooLong ? CommandTextFault::kArgumentTooLong : CommandTextFault::kMissingQuote;
    verdict.argument = argument;
    verdict.units = tooLong ? length : 0;
    return verdict;
  }
  return verdict;
}

template bool ParseCommandText<wchar_t>(std::wstring_view, int&, std::wstring&, std::wstring&);
template bool ParseCommandText<char16_t>(std::u16string_view, int&, std::u16string&, std::u16string&);
template bool ParseOneArgumentText<wchar_t>(std::wstring_view, std::wstring&);
template bool ParseOneArgumentText<char16_t>(std::u16string_view, std::u16string&);
template bool ParseTwoArgumentsText<wchar_t>(std::wstring_view, std::wstring&, std::wstring&);
template bool ParseTwoArgumentsText<char16_t>(std::u16string_view, std::u16string&, std::u16string&);
template CommandTextVerdict JudgeCommandText<wchar_t>(std::wstring_view);
template CommandTextVerdict JudgeCommandText<char16_t>(std::u16string_view);
