#include "postsetup/component_registration.h"

#include <windows.h>

#include "common/unique_handle.h"
#include "postsetup/log_file.h"

#include <string>
#include <vector>

namespace {

using DllRegisterServerFunction = HRESULT(WINAPI*)();

// The folder of PostSetup.exe; empty when its path cannot be read whole.
std::wstring ProgramFolder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      const std::wstring module(path.data(), n);
      const size_t last = module.find_last_of(L"\\/");
      return last == std::wstring::npos ? std::wstring() : module.substr(0, last);
    }
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
}

// A DLL directory takes the current folder's place in the search, so that a library of
// that name planted where the installer happens to run is never loaded. The program's
// own folder (searched first anyway) serves as that directory: Wine ignores an empty
// one and would keep searching the current folder.
void KeepCurrentFolderOutOfDllSearch() {
  const std::wstring folder = ProgramFolder();
  if (folder.empty() || !SetDllDirectoryW(folder.c_str())) SetDllDirectoryW(L"");
}

}  // namespace

void RegisterComponents() {
  for (const wchar_t* library : kComponentLibraries) RegisterComponent(library);
}

void RegisterComponent(const wchar_t* fileName) {
  KeepCurrentFolderOutOfDllSearch();
  UniqueModule library(LoadLibraryW(fileName));
  if (!library) {
    LogLine(L"LoadLibrary(%ls) failed.\n", fileName);
    return;
  }
  const FARPROC entry = GetProcAddress(library.get(), "DllRegisterServer");
  if (!entry) {
    LogLine(L"GetProcAddress(DllRegisterServer) failed.\n");
    return;
  }
  const auto registerServer =
      reinterpret_cast<DllRegisterServerFunction>(reinterpret_cast<void (*)()>(entry));
  if (FAILED(registerServer())) {
    LogLine(L"Registered %ls failed.\n", fileName);
  } else {
    LogLine(L"Registered %ls successful.\n", fileName);
  }
}
