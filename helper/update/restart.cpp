#include "helper/update/restart.h"

#include "common/unique_handle.h"
#include "helper/base/windows_family.h"
#include "helper/support/dialogs.h"
#include "helper/support/log.h"
#include "helper/support/texts.h"

namespace {

// The restart needs the shutdown privilege, which a token holds but does not enable.
bool EnableShutdownPrivilege() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
    LogLastError(L"OpenProcessToken");
    return false;
  }
  TOKEN_PRIVILEGES privileges{};
  if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
    LogLastError(L"LookupPrivilegeValue");
    return false;
  }
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // A call that succeeds without assigning the privilege (ERROR_NOT_ALL_ASSIGNED) is let
  // through: ExitWindowsEx then tells whether the restart is allowed.
  if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr)) {
    LogLastError(L"AdjustTokenPrivileges");
    return false;
  }
  return true;
}

}  // namespace

bool PromptRestart(const std::wstring& logPath, HWND progressWindow) {
  SendMessageW(progressWindow, UM_HIDE_PROGRESS, 0, 0);
  if (AskRestart()) {
    SendMessageW(progressWindow, UM_SET_STATUS, kSlotRestart, 0);
    SendMessageW(progressWindow, UM_SHOW_PROGRESS, 0, 0);
    return true;
  }
  // The window stays hidden: the no-restart message follows.
  WriteLog(logPath, L"User didn't restart Windows");
  return false;
}

void RestartWindows(const std::wstring& logPath) {
  if (NeedsShutdownPrivilege() && !EnableShutdownPrivilege()) return;
  // EWX_REBOOT alone: applications may still refuse, nothing is forced.
  if (!ExitWindowsEx(EWX_REBOOT, 0)) {
    LogLastError(L"::ExitWindowsEx(EWX_LOGOFF|EWX_REBOOT, 0)");
    WriteLog(logPath, L"Failed to restart Windows...");
    return;
  }
  WriteLog(logPath, L"Restarting Windows...");
}
