// IdleStandIn: a process that only exists, for as long as asked.
//
//   IdleStandIn [--ready-event NAME] [--ready-file PATH] [--quit-event NAME] [--seconds N]
//
// Signals the ready event and creates the ready file (once the process is fully loaded,
// so its modules can be listed), then waits until the quit event is signalled or N
// seconds (default 600) pass.
#include <windows.h>

#include <cwchar>
#include <string>

#include "common/unique_handle.h"

int wmain(int argc, wchar_t** argv) {
  std::wstring readyEvent, readyFile, quitEvent;
  DWORD seconds = 600;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i];
    if (option == L"--ready-event") {
      readyEvent = argv[i + 1];
    } else if (option == L"--ready-file") {
      readyFile = argv[i + 1];
    } else if (option == L"--quit-event") {
      quitEvent = argv[i + 1];
    } else if (option == L"--seconds") {
      seconds = static_cast<DWORD>(wcstoul(argv[i + 1], nullptr, 10));
    } else {
      fwprintf(stderr, L"IdleStandIn: unknown option %ls\n", option.c_str());
      return 2;
    }
  }
  UniqueHandle quit;
  if (!quitEvent.empty()) quit.reset(CreateEventW(nullptr, TRUE, FALSE, quitEvent.c_str()));
  if (!readyEvent.empty()) {
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyEvent.c_str()));
    if (ready) SetEvent(ready.get());
    // Kept open so that the signalled event outlives this scope.
    ready.release();
  }
  if (!readyFile.empty()) {
    UniqueFile file(CreateFileW(readyFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  const DWORD timeout = seconds * 1000;
  if (quit) {
    WaitForSingleObject(quit.get(), timeout);
  } else {
    Sleep(timeout);
  }
  return 0;
}
