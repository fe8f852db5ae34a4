#pragma once
// An independent model of how Helper reads its command list: the value read (1559-byte
// limit, text cut at its first NUL) and the grammar (keyword prefix, double-quoted
// arguments of at most 255 units). Written apart from the product's parser, as a
// character-by-character scan, so that the two can be checked against each other.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reltest {

struct ModelCommand {
  bool parsable = false;
  int code = 0;  // the keyword's code, also when the arguments are incomplete
  std::wstring first;
  std::wstring second;
};

inline constexpr size_t kModelMaxArgument = 255;
inline constexpr size_t kModelValueBytes = 1559;

// The first `wanted` double-quoted arguments of a text, or none when the text ends
// before they are complete or one is longer than 255 units.
inline std::optional<std::vector<std::wstring>> ModelArguments(std::wstring_view text, int wanted) {
  // Outside a quote, every unit but '"' is skipped; inside, every unit but '"' is kept.
  std::vector<std::wstring> arguments;
  bool inside = false;
  std::wstring current;
  for (wchar_t unit : text) {
    if (static_cast<int>(arguments.size()) == wanted) break;
    if (!inside) {
      if (unit == L'"') inside = true;
      continue;
    }
    if (unit == L'"') {
      arguments.push_back(current);
      current.clear();
      inside = false;
    } else {
      current.push_back(unit);
    }
  }
  if (static_cast<int>(arguments.size()) < wanted) return std::nullopt;
  for (const std::wstring& argument : arguments) {
    if (argument.size() > kModelMaxArgument) return std::nullopt;
  }
  return arguments;
}

// The command a text stands for. The text is taken as given: a NUL is a unit like any
// other here (the reader is what ends a text at its first NUL).
inline ModelCommand ModelParse(std::wstring_view text) {
  struct Entry {
    const wchar_t* keyword;
    int code;
    int arguments;
  };
  // "runandwait" before "run": the longer keyword wins where both match.
  static const Entry kTable[] = {{L"copy", 1, 2},  {L"rename", 3, 2},     {L"delete", 2, 1},
                                 {L"wait", 4, 1},  {L"runandwait", 6, 1}, {L"run", 5, 1}};
  ModelCommand result;
  int wanted = 0;
  for (const Entry& entry : kTable) {
    const std::wstring_view keyword(entry.keyword);
    if (text.size() >= keyword.size() && std::equal(keyword.begin(), keyword.end(), text.begin())) {
      result.code = entry.code;
      wanted = entry.arguments;
      break;
    }
  }
  if (wanted == 0) return result;

  const std::optional<std::vector<std::wstring>> arguments = ModelArguments(text, wanted);
  if (!arguments) return result;
  result.parsable = true;
  result.first = (*arguments)[0];
  if (wanted == 2) result.second = (*arguments)[1];
  return result;
}

// What reading a value of these raw bytes gives: none when the data does not fit the
// 1559 bytes of a read, else its units up to the first NUL (an odd last byte dropped).
inline std::optional<std::wstring> ModelRead(const std::string& bytes) {
  if (bytes.size() > kModelValueBytes) return std::nullopt;
  std::wstring text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const wchar_t unit = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == L'\0') break;
    text.push_back(unit);
  }
  return text;
}

// One command value as the application leaves it: raw data and a registry type.
struct ModelValue {
  std::string bytes;
  DWORD type = REG_SZ;
};

// What a run makes of a whole list (values q7cmd0, q7cmd1, ... in order; a missing
// value is a gap): the copy pairs, the first wait and run arguments, and how many
// values the clean-up deletes (the run up to the first unreadable one).
struct ModelList {
  std::vector<std::pair<std::wstring, std::wstring>> copies;
  std::optional<std::wstring> wait;
  std::optional<std::wstring> run;
  size_t deleted = 0;
};

inline ModelList ModelRun(const std::vector<std::optional<ModelValue>>& values) {
  ModelList list;
  bool reading = true;  // the copy list and both scans stop at the first unparsable text
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) break;
    const std::optional<std::wstring> text = ModelRead(values[i]->bytes);
    if (!text) break;
    list.deleted = i + 1;
    if (!reading) continue;
    const ModelCommand command = ModelParse(*text);
    if (!command.parsable) {
      reading = false;
      continue;
    }
    if (command.code == 1) list.copies.emplace_back(command.first, command.second);
    if (command.code == 4 && !list.wait) list.wait = command.first;
    if (command.code == 5 && !list.run) list.run = command.first;
  }
  return list;
}

}  // namespace reltest
