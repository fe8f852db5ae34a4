#include "common/path_compare.h"

namespace {

bool StartsWith(std::wstring_view text, std::wstring_view start) {
  return text.size() >= start.size() && text.substr(0, start.size()) == start;
}

}  // namespace

std::wstring WithoutLongPathPrefix(std::wstring_view finalPath) {
  if (StartsWith(finalPath, L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(finalPath.substr(8));
  if (StartsWith(finalPath, L"\\\\?\\")) return std::wstring(finalPath.substr(4));
  return std::wstring(finalPath);
}

std::wstring_view BelowRoot(std::wstring_view fullPath) {
  if (fullPath.size() >= 2 && fullPath[1] == L':') return fullPath.substr(2);
  if (StartsWith(fullPath, L"\\\\")) {
    // \\server\share: the root ends at the separator after the share's name.
    const size_t server = fullPath.find(L'\\', 2);
    if (server == std::wstring_view::npos) return std::wstring_view();
    const size_t share = fullPath.find(L'\\', server + 1);
    if (share == std::wstring_view::npos) return std::wstring_view();
    return fullPath.substr(share);
  }
  return std::wstring_view();
}

std::wstring_view WithoutTrailingSeparators(std::wstring_view path) {
  while (path.size() > 1 && path.back() == L'\\') path.remove_suffix(1);
  return path;
}
