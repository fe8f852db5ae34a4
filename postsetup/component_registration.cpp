#include "postsetup/component_registration.h"

#include <windows.h>

#include "common/unique_handle.h"
#include "postsetup/log_file.h"

namespace {
using DllRegisterServerFunction = HRESULT(WINAPI*)();
}  // namespace

void RegisterComponents() {
  for (const wchar_t* library : kComponentLibraries) RegisterComponent(library);
}

void RegisterComponent(const wchar_t* fileName) {
  // An empty DLL directory takes the current folder out of the search: a library of
  // that name planted where the installer happens to run must not be loaded.
  SetDllDirectoryW(L"");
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
