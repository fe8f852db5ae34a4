// UserStandIn: answers a dialog as a user would, from another process.
//
//   UserStandIn click --control ID [--caption TEXT] [--seconds N]
//       waits (up to N seconds, default 60) for a visible top-level window that has a
//       child control ID (and the caption TEXT, when given), then presses that button
//       (BM_CLICK). Exit code 0 when pressed, 1 when no such window came.
//   UserStandIn wait-window --class NAME [--seconds N]
//       waits (up to N seconds, default 60) until a top-level window of that class
//       exists: a script's way to know that a program it started is up. Exit code 0
//       when it came, 1 otherwise.
//   UserStandIn close-window --class NAME [--seconds N]
//       closes the top-level window of that class (WM_CLOSE), as a user closing the
//       program, and waits (up to N seconds, default 60) until its program has ended
//       and so let go of everything it held. Exit code 0 when it ended, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "common/unique_handle.h"

namespace {

struct Search {
  int control = 0;
  const wchar_t* caption = nullptr;
  HWND found = nullptr;
};

BOOL CALLBACK Visit(HWND window, LPARAM lParam) {
  Search& search = *reinterpret_cast<Search*>(lParam);
  if (!IsWindowVisible(window)) return TRUE;
  if (!GetDlgItem(window, search.control)) return TRUE;
  if (search.caption) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    if (wcscmp(text, search.caption) != 0) return TRUE;
  }
  search.found = window;
  return FALSE;
}

int Usage() {
  fwprintf(stderr,
           L"usage: UserStandIn click --control ID [--caption TEXT] [--seconds N]\n"
           L"       UserStandIn wait-window --class NAME [--seconds N]\n"
           L"       UserStandIn close-window --class NAME [--seconds N]\n");
  return 2;
}

// --class NAME [--seconds N]
bool ParseClassOptions(int argc, wchar_t** argv, const wchar_t*& windowClass, DWORD& seconds) {
  windowClass = nullptr;
  seconds = 60;
  for (int i = 0; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i];
    if (option == L"--class") {
      windowClass = argv[i + 1];
    } else if (option == L"--seconds") {
      seconds = static_cast<DWORD>(wcstoul(argv[i + 1], nullptr, 10));
    } else {
      return false;
    }
  }
  return windowClass != nullptr;
}

int CloseWindow(int argc, wchar_t** argv) {
  const wchar_t* windowClass = nullptr;
  DWORD seconds = 60;
  if (!ParseClassOptions(argc, argv, windowClass, seconds)) return Usage();
  const HWND window = FindWindowW(windowClass, nullptr);
  if (!window) {
    fwprintf(stderr, L"UserStandIn: no window of class %ls\n", windowClass);
    return 1;
  }
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
  PostMessageW(window, WM_CLOSE, 0, 0);
  // Waiting on the process, not just the window: its handles (open files, mutexes) are
  // gone only once the process has ended.
  if (!process || WaitForSingleObject(process.get(), seconds * 1000) != WAIT_OBJECT_0) {
    fwprintf(stderr, L"UserStandIn: the program of %ls did not end\n", windowClass);
    return 1;
  }
  return 0;
}

int WaitWindow(int argc, wchar_t** argv) {
  const wchar_t* windowClass = nullptr;
  DWORD seconds = 60;
  if (!ParseClassOptions(argc, argv, windowClass, seconds)) return Usage();
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000ULL;
  while (GetTickCount64() < deadline) {
    if (FindWindowW(windowClass, nullptr)) return 0;
    Sleep(50);
  }
  fwprintf(stderr, L"UserStandIn: no window of class %ls appeared\n", windowClass);
  return 1;
}

int Click(int argc, wchar_t** argv) {
  Search search;
  DWORD seconds = 60;
  for (int i = 0; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i];
    if (option == L"--control") {
      search.control = static_cast<int>(wcstol(argv[i + 1], nullptr, 10));
    } else if (option == L"--caption") {
      search.caption = argv[i + 1];
    } else if (option == L"--seconds") {
      seconds = static_cast<DWORD>(wcstoul(argv[i + 1], nullptr, 10));
    } else {
      return Usage();
    }
  }
  if (search.control == 0) return Usage();
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000ULL;
  while (GetTickCount64() < deadline) {
    search.found = nullptr;
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      SendMessageW(GetDlgItem(search.found, search.control), BM_CLICK, 0, 0);
      wprintf(L"UserStandIn: pressed control %d\n", search.control);
      return 0;
    }
    Sleep(50);
  }
  fwprintf(stderr, L"UserStandIn: no dialog with control %d appeared\n", search.control);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"click") return Click(argc - 2, argv + 2);
  if (argc >= 2 && std::wstring(argv[1]) == L"wait-window") return WaitWindow(argc - 2, argv + 2);
  if (argc >= 2 && std::wstring(argv[1]) == L"close-window") return CloseWindow(argc - 2, argv + 2);
  return Usage();
}
