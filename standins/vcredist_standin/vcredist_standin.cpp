// Plays the runtime's installer for Helper's tests. Every run appends its argument text
// (the command line after the program's own name, leading blanks removed) as one UTF-8
// line to "vcredist-runs.txt" beside the program, so a test sees how it was started.
//
// The installing variant creates, under %windir%\WinSxS, the runtime's CRT folder with
// msvcp90.dll and msvcr90.dll and its MFC folder with mfc90u.dll (empty files), and
// exits with 0. The other variant installs nothing and exits with 1603, the code a
// failed Windows Installer setup ends with: Helper must not rely on the exit code.
#include <windows.h>

#include <initializer_list>
#include <string>

#include "common/unique_handle.h"

namespace {

// Names the installer uses for the runtime's assemblies (the search lower-cases them).
constexpr const wchar_t* kCrtFolder = L"x86_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.4148_x-ww_standin";
constexpr const wchar_t* kMfcFolder = L"x86_microsoft.vc90.mfc_1fc8b3b9a1e18e3b_9.0.30729.4148_x-ww_standin";

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

// The argument text as a GUI entry point would receive it.
const wchar_t* ArgumentText() {
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

void NoteRun() {
  const std::wstring arguments = ArgumentText();
  std::string line;
  const int n = WideCharToMultiByte(CP_UTF8, 0, arguments.c_str(), static_cast<int>(arguments.size()),
                                    nullptr, 0, nullptr, nullptr);
  line.resize(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, arguments.c_str(), static_cast<int>(arguments.size()), line.data(),
                        n, nullptr, nullptr);
  }
  line += "\n";
  const std::wstring notes = OwnFolder() + L"\\vcredist-runs.txt";
  UniqueFile file(CreateFileW(notes.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file) WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

#ifndef PS_VCREDIST_INSTALLS_NOTHING
bool PutFile(const std::wstring& path) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(file);
}

bool PutAssembly(const std::wstring& sideBySide, const wchar_t* folder,
                 std::initializer_list<const wchar_t*> files) {
  const std::wstring path = sideBySide + folder;
  CreateDirectoryW(path.c_str(), nullptr);
  for (const wchar_t* file : files) {
    if (!PutFile(path + L"\\" + file)) return false;
  }
  return true;
}
#endif

}  // namespace

int wmain() {
  NoteRun();
#ifdef PS_VCREDIST_INSTALLS_NOTHING
  return 1603;
#else
  wchar_t windir[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"windir", windir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1603;
  const std::wstring sideBySide = std::wstring(windir) + L"\\WinSxS\\";
  CreateDirectoryW(sideBySide.c_str(), nullptr);
  const bool ok = PutAssembly(sideBySide, kCrtFolder, {L"msvcp90.dll", L"msvcr90.dll"}) &&
                  PutAssembly(sideBySide, kMfcFolder, {L"mfc90u.dll"});
  return ok ? 0 : 1603;
#endif
}
