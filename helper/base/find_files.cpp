#include "helper/base/find_files.h"

#include <windows.h>

#include "common/unique_handle.h"

bool FindFiles(const std::wstring& pattern, std::vector<std::wstring>& names, bool skipFolders) {
  WIN32_FIND_DATAW data{};
  UniqueFind find(FindFirstFileW(pattern.c_str(), &data));
  if (!find) return false;
  do {
    const DWORD attributes = data.dwFileAttributes;
    if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && skipFolders) continue;
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(name);
  } while (FindNextFileW(find.get(), &data));
  return true;
}
