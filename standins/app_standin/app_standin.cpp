// AppStandIn: plays the application's part for Helper, from the command line.
//
//   AppStandIn set-list <command text>...   replace the command list (q7cmd0, q7cmd1, ...)
//   AppStandIn show-list                    print the command values in order
//   AppStandIn clear-list                   delete every q7cmdN value
//   AppStandIn set-datadir <folder>         write DataDir
//   AppStandIn set-site <number>            write DefaultSiteId (REG_DWORD)
//   AppStandIn hold [--mutex NAME]... [--window CLASS] [--lock FILE]...
//                   [--ready-event NAME] [--seconds N]
//       holds the named mutexes, a top-level window of that class and files opened
//       without sharing until the window is closed (WM_CLOSE), N seconds pass, or the
//       process is ended. Signals the ready event once everything is held.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"

namespace {

constexpr wchar_t kProductKey[] = L"Software\\Orvane\\Parcel Studio2";
constexpr wchar_t kUpdateKey[] = L"Software\\Orvane\\Parcel Studio2\\Update";

int Fail(const wchar_t* what, DWORD code) {
  fwprintf(stderr, L"AppStandIn: %ls failed (error %lu)\n", what, code);
  return 2;
}

int ClearList(HKEY key) {
  for (long i = 0;; ++i) {
    const std::wstring name = Format(L"q7cmd%ld", i);
    if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      return 0;
    }
    const LSTATUS s = RegDeleteValueW(key, name.c_str());
    if (s != ERROR_SUCCESS) return Fail(L"RegDeleteValueW", static_cast<DWORD>(s));
  }
}

UniqueKey CreateKey(const wchar_t* path) {
  UniqueKey key;
  RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                  nullptr);
  return key;
}

int SetList(int argc, wchar_t** argv) {
  UniqueKey key = CreateKey(kUpdateKey);
  if (!key) return Fail(L"RegCreateKeyExW", GetLastError());
  if (int rc = ClearList(key.get())) return rc;
  for (int i = 0; i < argc; ++i) {
    const std::wstring name = Format(L"q7cmd%ld", static_cast<long>(i));
    const DWORD bytes = static_cast<DWORD>((wcslen(argv[i]) + 1) * sizeof(wchar_t));
    const LSTATUS s = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(argv[i]), bytes);
    if (s != ERROR_SUCCESS) return Fail(L"RegSetValueExW", static_cast<DWORD>(s));
  }
  return 0;
}

int ShowList() {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
    wprintf(L"(no update key)\n");
    return 1;
  }
  for (long i = 0;; ++i) {
    const std::wstring name = Format(L"q7cmd%ld", i);
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS) {
      return 0;
    }
    wprintf(L"%ls = %ls\n", name.c_str(), TextFromBytes(data.data(), size).c_str());
  }
}

LRESULT CALLBACK HoldWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int Hold(int argc, wchar_t** argv) {
  std::vector<UniqueHandle> mutexes;
  std::vector<UniqueFile> files;
  std::wstring windowClass, readyEvent;
  DWORD seconds = 0;
  for (int i = 0; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i];
    const wchar_t* value = argv[i + 1];
    if (option == L"--mutex") {
      UniqueHandle m(CreateMutexW(nullptr, FALSE, value));
      if (!m) return Fail(L"CreateMutexW", GetLastError());
      mutexes.push_back(std::move(m));
    } else if (option == L"--lock") {
      UniqueFile f(CreateFileW(value, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!f) return Fail(L"CreateFileW", GetLastError());
      files.push_back(std::move(f));
    } else if (option == L"--window") {
      windowClass = value;
    } else if (option == L"--ready-event") {
      readyEvent = value;
    } else if (option == L"--seconds") {
      seconds = static_cast<DWORD>(wcstoul(value, nullptr, 10));
    } else {
      fwprintf(stderr, L"AppStandIn: unknown option %ls\n", option.c_str());
      return 2;
    }
  }
  HWND window = nullptr;
  if (!windowClass.empty()) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = HoldWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = windowClass.c_str();
    if (!RegisterClassW(&wc)) return Fail(L"RegisterClassW", GetLastError());
    window = CreateWindowExW(0, windowClass.c_str(), L"Parcel Studio", WS_OVERLAPPEDWINDOW, 0, 0,
                             200, 100, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return Fail(L"CreateWindowExW", GetLastError());
  }
  if (!readyEvent.empty()) {
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyEvent.c_str()));
    if (ready) SetEvent(ready.get());
    // Kept open so that the signalled event outlives this call.
    ready.release();
  }
  const DWORD deadline = seconds ? GetTickCount() + seconds * 1000 : 0;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return 0;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (deadline && static_cast<LONG>(GetTickCount() - deadline) >= 0) return 0;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

int SetValue(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
  UniqueKey key = CreateKey(kProductKey);
  if (!key) return Fail(L"RegCreateKeyExW", GetLastError());
  const LSTATUS s = RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), bytes);
  return s == ERROR_SUCCESS ? 0 : Fail(L"RegSetValueExW", static_cast<DWORD>(s));
}

int Usage() {
  fwprintf(stderr,
           L"usage: AppStandIn set-list <command>... | show-list | clear-list |\n"
           L"       set-datadir <folder> | set-site <number> |\n"
           L"       hold [--mutex NAME]... [--window CLASS] [--lock FILE]... "
           L"[--ready-event NAME] [--seconds N]\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring verb = argv[1];
  if (verb == L"set-list") return SetList(argc - 2, argv + 2);
  if (verb == L"show-list") return ShowList();
  if (verb == L"clear-list") {
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) return 0;
    return ClearList(key.get());
  }
  if (verb == L"set-datadir" && argc == 3) {
    return SetValue(L"DataDir", REG_SZ, argv[2], static_cast<DWORD>((wcslen(argv[2]) + 1) * 2));
  }
  if (verb == L"set-site" && argc == 3) {
    const DWORD site = static_cast<DWORD>(wcstol(argv[2], nullptr, 10));
    return SetValue(L"DefaultSiteId", REG_DWORD, &site, sizeof(site));
  }
  if (verb == L"hold") return Hold(argc - 2, argv + 2);
  return Usage();
}
