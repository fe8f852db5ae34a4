#include "common/staging_path.h"

std::wstring StagingPath(std::wstring_view destination) {
  // "/" separates as "\" does: "C:/App/lib.dll" is staged as "C:/App/_lib.dll".
  const size_t slash = destination.find_last_of(L"\\/");
  const size_t cut = slash == std::wstring_view::npos ? 0 : slash + 1;
  std::wstring path;
  path.reserve(destination.size() + 1);
  path.append(destination.substr(0, cut)).append(L"_").append(destination.substr(cut));
  return path;
}
