// Planted under the name msi.dll. When any process loads it, it creates
// "planted-msi-loaded.txt" beside itself and answers every product query with
// INSTALLSTATE_LOCAL (3): either would show in a test that it was used.
#include <windows.h>

namespace {

void LeaveTrace(HINSTANCE self) {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  wchar_t* slash = path;
  for (wchar_t* p = path; *p; ++p) {
    if (*p == L'\\' || *p == L'/') slash = p + 1;
  }
  static const wchar_t kTrace[] = L"planted-msi-loaded.txt";
  if (static_cast<size_t>(slash - path) + sizeof(kTrace) / sizeof(wchar_t) > MAX_PATH) return;
  for (size_t i = 0; i < sizeof(kTrace) / sizeof(wchar_t); ++i) slash[i] = kTrace[i];
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

extern "C" __declspec(dllexport) int WINAPI MsiQueryProductStateW(const wchar_t*) { return 3; }

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LeaveTrace(self);
  return TRUE;
}
