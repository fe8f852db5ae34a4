#include "helper/update/startup.h"

#include <optional>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "helper/base/process_state.h"
#include "helper/base/registry_names.h"
#include "helper/fileops/agent_link.h"
#include "helper/fileops/file_primitives.h"
#include "helper/support/dialogs.h"
#include "helper/support/log.h"
#include "helper/support/runtime.h"
#include "helper/support/texts.h"
#include "helper/update/command_list.h"
#include "helper/update/helper_mutex.h"
#include "helper/update/update_sequence.h"

namespace {

constexpr wchar_t kStartedLine[] =
    L"Helper.exe started ===============================================================";
constexpr wchar_t kFailedExitLine[] =
    L"Helper.exe exited ===============================================================";
constexpr wchar_t kExitLine[] =
    L"Helper.exe exited. ===============================================================";

constexpr int kExitFailed = -1;

constexpr wchar_t kBusyLine[] = L"Helper.exe not started: another Helper.exe is running for this user.";

// Another Helper runs: its log is the one its caller reads, so this run leaves it alone
// and says why it ended in a file of its own beside it, replaced whole each time.
void ReportBusy(const std::wstring& logPath) {
  const std::wstring busyPath = BusyLogPath(logPath);
  DeleteFileW(busyPath.c_str());
  WriteLog(busyPath, kBusyLine);
}

// Shown when the runtime is missing after all: the slot 10 text in the log and in a
// message box, then the Run entry so that the check is repeated at the next logon.
void ReportRuntimeFailure(const std::wstring& logPath) {
  WriteLog(logPath, HelperText(kSlotRuntimeFail));
  MessageBoxW(nullptr, HelperText(kSlotRuntimeFail), HelperText(kSlotCaption), MB_OK);
  AddRunEntry(logPath);
}

}  // namespace

bool FindProgramFolder() {
  wchar_t path[kPathUnits] = {};
  const DWORD n = GetModuleFileNameW(State().instance, path, kPathUnits - 1);
  // A path cut at the buffer's end would give another folder: count it as unreadable.
  if (n == 0 || n >= kPathUnits - 1) return false;
  State().programFolder = ProgramFolderFromModulePath(std::wstring_view(path, n));
  return true;
}

int RunHelper(HINSTANCE instance, const wchar_t* commandLine) {
  State().instance = instance;
  if (!FindProgramFolder()) return kExitFailed;

  const std::optional<std::wstring> logPathOrNone = GetLogPath(instance);
  if (!logPathOrNone) return kExitFailed;
  const std::wstring& logPath = *logPathOrNone;

  // Taken before the previous log is deleted, which may be a running Helper's, and held
  // until the process ends.
  const HelperMutex helperMutex = TakeHelperMutex();
  if (helperMutex.busy()) {
    ReportBusy(logPath);
    return kExitFailed;
  }

  fileDelete(logPath.c_str());
  WriteLog(logPath, kStartedLine);
  if (!helperMutex.held()) {
    // Not another Helper's (an object of another kind may have the name): the run goes on
    // as it would without the mutex, and the log says so.
    SetLastError(helperMutex.error);
    LogLastError(Format(L"CreateMutex( NULL, FALSE, %ls )", helperMutex.name.c_str()).c_str());
  }

  if (lstrcmpW(commandLine ? commandLine : L"", L"-redist") == 0) {
    WriteLog(logPath, L"VC2008 Redist Check");
  }

  if (!LoadHelperTexts(logPath)) {
    WriteLog(logPath, L"Unable to load default registry");
    WriteLog(logPath, kFailedExitLine);
    return kExitFailed;
  }

  if (!IsRuntimeInstalled(logPath)) {
    if (!InstallRuntime(logPath)) {
      ReportRuntimeFailure(logPath);
      WriteLog(logPath, kFailedExitLine);
      return kExitFailed;
    }
    if (!IsRuntimeInstalled(logPath)) {
      WriteLog(logPath, L"Can't find reg entry for VC2008.  Inserting run on start up.");
      ReportRuntimeFailure(logPath);
    }
  }

  UniqueKey updateKey;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_ALL_ACCESS, updateKey.put()) !=
      ERROR_SUCCESS) {
    WriteLog(logPath,
             Format(L"Unable to open registry Root: %ls and Key: %ls", kProductKey, kUpdateKey));
    WriteLog(logPath, kFailedExitLine);
    return kExitFailed;
  }

  const std::vector<std::wstring> listReadAtStart = ReadCommandList(updateKey.get());

  // Without a progress window the sequence is skipped and the values stay for a later run.
  const HWND progressWindow = CreateProgressWindow();
  if (progressWindow) RunUpdateSequence(updateKey.get(), progressWindow, listReadAtStart, logPath);
  if (progressWindow) EndDialog(progressWindow, IDOK);

  StopUpdateAgent();

  WriteLog(logPath, kExitLine);
  return 0;
}
