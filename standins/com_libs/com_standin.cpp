// One of the application's COM libraries as far as PostSetup can tell: a library whose
// DllRegisterServer gives the result this build was made for.
#include <windows.h>

// STANDIN_MODE, from the build: which library this is.
#define STANDIN_WRITE_KEY 1
#define STANDIN_RETURN_FALSE 2
#define STANDIN_RETURN_FAILURE 3
#define STANDIN_NO_EXPORT 4

namespace {
HINSTANCE self = nullptr;

#if STANDIN_MODE == STANDIN_WRITE_KEY
// A registration the test can see: HKCR\ParcelStudioStandIn.<file name> = the full path.
HRESULT WriteRegistration() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p) {
    if (*p == L'\\' || *p == L'/') name = p + 1;
  }
  wchar_t keyPath[MAX_PATH + 32] = L"ParcelStudioStandIn.";
  lstrcatW(keyPath, name);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return E_FAIL;
  }
  const LSTATUS s = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                                   (n + 1) * sizeof(wchar_t));
  RegCloseKey(key);
  return s == ERROR_SUCCESS ? S_OK : E_FAIL;
}
#endif
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}

#if STANDIN_MODE != STANDIN_NO_EXPORT
extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
#if STANDIN_MODE == STANDIN_WRITE_KEY
  return WriteRegistration();
#elif STANDIN_MODE == STANDIN_RETURN_FALSE
  return S_FALSE;
#else
  return E_FAIL;
#endif
}
#endif
