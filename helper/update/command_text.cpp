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

// The quoted argument whose opening quote is the first '"' at or after from. On success
// sets end to the position after its closing quote.
template <typename Unit>
bool ExtractQuoted(std::basic_string_view<Unit> text, size_t from, std::basic_string<Unit>& argument,
                   size_t& end) {
  const Unit quote = static_cast<Unit>('"');
  const size_t open = text.find(quote, from);
  if (open == std::basic_string_view<Unit>::npos) return false;
  const size_t close = text.find(quote, open + 1);
  if (close == std::basic_string_view<Unit>::npos) return false;
  const size_t length = close - open - 1;
  if (length > kArgumentUnits - 1) return false;
  argument.assign(text.substr(open + 1, length));
  end = close + 1;
  return true;
}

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
  code = kCommandNone;
  for (const Keyword& keyword : kKeywords) {
    if (!StartsWith(text, keyword.text)) continue;
    code = keyword.code;
    if (code == kCommandCopy || code == kCommandRename) return ParseTwoArgumentsText(text, first, second);
    return ParseOneArgumentText(text, first);
  }
  return false;
}

template bool ParseCommandText<wchar_t>(std::wstring_view, int&, std::wstring&, std::wstring&);
template bool ParseCommandText<char16_t>(std::u16string_view, int&, std::u16string&, std::u16string&);
template bool ParseOneArgumentText<wchar_t>(std::wstring_view, std::wstring&);
template bool ParseOneArgumentText<char16_t>(std::u16string_view, std::u16string&);
template bool ParseTwoArgumentsText<wchar_t>(std::wstring_view, std::wstring&, std::wstring&);
template bool ParseTwoArgumentsText<char16_t>(std::u16string_view, std::u16string&, std::u16string&);
