#include "helper/update/wait_run.h"

#include <optional>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "helper/support/dialogs.h"
#include "helper/support/log.h"
#include "helper/update/command_list.h"

void DoWaitCommand(HKEY updateKey, HWND progressWindow, const std::wstring& logPath) {
  const std::optional<std::wstring> name = FindFirstCommand(updateKey, kCommandWait);
  if (!name) return;
  WaitOnProgram(progressWindow, *name);
  WriteLog(logPath, Format(L"Successfully waited on program handle: %ls.", name->c_str()));
}

bool MutexHeldElsewhere(DWORD createMutexError) {
  return createMutexError == ERROR_ALREADY_EXISTS || createMutexError == ERROR_ACCESS_DENIED;
}

void WaitOnProgram(HWND progressWindow, const std::wstring& name) {
  for (;;) {
    Sleep(kWaitPollMs);
    // The existence test creates the mutex when it is gone; closing it at once means
    // Helper never keeps the program's mutex alive between polls.
    UniqueHandle probe(CreateMutexW(nullptr, FALSE, name.c_str()));
    const DWORD code = GetLastError();
    probe.reset();
    if (!MutexHeldElsewhere(code)) break;
    const bool windowOpen = FindWindowExW(nullptr, nullptr, name.c_str(), nullptr) != nullptr;
    SendMessageW(progressWindow, windowOpen ? UM_HIDE_PROGRESS : UM_SHOW_PROGRESS, 0, 0);
  }
  SendMessageW(progressWindow, UM_SHOW_PROGRESS, 0, 0);
}

void DoRunCommand(HKEY updateKey, const std::wstring& logPath) {
  const std::optional<std::wstring> path = FindFirstCommand(updateKey, kCommandRun);
  if (!path) return;
  if (RunProgram(*path)) {
    WriteLog(logPath, Format(L"Successfully ran program: %ls.", path->c_str()));
  } else {
    WriteLog(logPath, Format(L"Unable to run program: %ls.", path->c_str()));
  }
}

BOOL RunProgram(const std::wstring& path) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info);
  if (!started) return FALSE;
  // Helper does not wait for the program: its handles are of no further use.
  const UniqueProcessInfo owned(info);
  return started;
}
