#include "helper/support/system_library.h"

#include "helper/base/process_state.h"

std::wstring SystemLibraryPath(const wchar_t* name) {
  wchar_t folder[kPathUnits] = {};
  const UINT n = GetSystemDirectoryW(folder, kPathUnits);
  if (n == 0 || n >= kPathUnits) return std::wstring();
  std::wstring path(folder, n);
  if (path.back() != L'\\') path += L'\\';
  return path + name;
}

UniqueModule LoadSystemLibrary(const wchar_t* name) {
  // The search flags exist where kernel32 has AddDllDirectory (Windows 8, and Windows 7
  // and Vista with their loader update); older loaders reject them as invalid.
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel && GetProcAddress(kernel, "AddDllDirectory")) {
    return UniqueModule(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  }
  return LoadSystemLibraryByPath(name);
}

UniqueModule LoadSystemLibraryByPath(const wchar_t* name) {
  const std::wstring path = SystemLibraryPath(name);
  if (path.empty()) return UniqueModule();
  return UniqueModule(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}
