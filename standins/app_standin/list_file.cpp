#include "standins/app_standin/list_file.h"

#include <windows.h>

namespace {

bool IsBlank(std::wstring_view line) {
  return line.find_first_not_of(L" \t") == std::wstring_view::npos;
}

}  // namespace

std::optional<std::vector<ListFileLine>> ListFileLines(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::wstring text;
  if (!bytes.empty()) {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                          static_cast<int>(bytes.size()), nullptr, 0);
    if (units <= 0) return std::nullopt;
    text.resize(static_cast<size_t>(units));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        text.data(), units);
  }
  std::vector<ListFileLine> lines;
  size_t start = 0;
  for (size_t number = 1; start < text.size(); ++number) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    if (!IsBlank(line) && line.front() != L'#') lines.push_back(ListFileLine{number, std::wstring(line)});
    start = end + 1;
  }
  return lines;
}

std::optional<std::vector<std::wstring>> CommandsFromListFile(std::string_view bytes) {
  std::optional<std::vector<ListFileLine>> lines = ListFileLines(bytes);
  if (!lines) return std::nullopt;
  std::vector<std::wstring> commands;
  for (ListFileLine& line : *lines) commands.push_back(std::move(line.text));
  return commands;
}
