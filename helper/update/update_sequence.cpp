#include "helper/update/update_sequence.h"

#include "common/unique_handle.h"
#include "helper/support/dialogs.h"
#include "helper/support/log.h"
#include "helper/support/texts.h"
#include "helper/update/backup_copy.h"
#include "helper/update/command_list.h"
#include "helper/update/restart.h"
#include "helper/update/wait_run.h"

void RunUpdateSequence(HKEY updateKey, HWND progressWindow, const std::vector<std::wstring>& listReadAtStart,
                       const std::wstring& logPath) {
  SendMessageW(progressWindow, UM_SET_STATUS, kSlotWaiting, 0);
  DoWaitCommand(updateKey, progressWindow, logPath);

  // Held to the end of the sequence so that the application cannot start meanwhile;
  // only its existence test is used, never its ownership.
  UniqueHandle applicationMutex(CreateMutexW(nullptr, FALSE, kApplicationMutex));
  const DWORD code = LogLastError(L"CreateMutex( NULL, FALSE, Q7_APPLICATION_CLASS )");
  if (MutexHeldElsewhere(code)) return;  // the application runs: values stay for later

  SendMessageW(progressWindow, UM_SET_STATUS, kSlotCopying, 0);
  const bool backupMade = BackupFiles(logPath);

  if (CopyFiles(logPath)) {
    WriteLog(logPath, L"Succeeded to update new file...");
    DoRunCommand(updateKey, logPath);
  } else if (MovePendingFiles(logPath)) {
    if (PromptRestart(logPath, progressWindow)) {
      RestartWindows(logPath);
    } else {
      ShowNoRestartMessage();
    }
  } else if (backupMade) {
    RestoreFiles(logPath);
  }

  DeleteCommandValues(updateKey, listReadAtStart, logPath);
  if (backupMade) RemoveBackupFolder();
}
