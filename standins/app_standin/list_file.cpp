#include "standins/app_standin/list_file.h"

#include <windows.h>

namespace {

bool IsBlank(std::wstring_view line) {
  return line.find_first_not_of(L" \t") == std::wstring_view::npos;
}

}  // namespace

std::optional<std::vector<std::wstring>> CommandsFromListFile(std::string_view bytes) {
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
  std::vector<std::wstring> commands;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    if (!IsBlank(line) && line.front() != L'#') commands.emplace_back(line);
    start = end + 1;
  }
  return commands;
}
