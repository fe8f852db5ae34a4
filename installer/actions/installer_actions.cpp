// InstallerActions.dll: the package's own custom actions, which Windows Installer loads
// from the package's Binary table (installer/parcel_studio.wxs, custom_actions.idt).
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include "common/unique_handle.h"
#include "helper/support/runtime.h"
#include "helper/update/update_sequence.h"

namespace {

// The Error table's entry that says the application is running (errors.idt).
constexpr int kApplicationRunningError = 25001;

// Whether the application's mutex exists in this session. A mutex whose access list
// refuses us (the application running elevated, or as another user) is there as well;
// any other failure does not stop the uninstall: a product must stay removable.
bool ApplicationRunning() {
  UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, kApplicationMutex));
  return mutex || GetLastError() == ERROR_ACCESS_DENIED;
}

// A line in the installation's log (verbose logs only): the fixed text, in which "[1]"
// stands for the number.
void LogInfo(MSIHANDLE install, const wchar_t* text, int number = 0) {
  const MSIHANDLE record = MsiCreateRecord(1);
  if (!record) return;
  MsiRecordSetStringW(record, 0, text);
  MsiRecordSetInteger(record, 1, number);
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

}  // namespace

// Immediate, before the installation script, when the uninstall removes the application:
// the application holds its mutex for as long as it runs (and Helper while it replaces the
// application's files). Removing the product under it would delete the keys the running
// application uses and leave its locked programs to a restart, so the uninstall ends with
// 1603 before anything has changed, with the message of kApplicationRunningError (a box
// with a user interface; the log in every case).
extern "C" __declspec(dllexport) UINT __stdcall CheckApplicationClosed(MSIHANDLE install) {
  if (!ApplicationRunning()) return ERROR_SUCCESS;
  const MSIHANDLE record = MsiCreateRecord(1);
  if (record) {
    MsiRecordSetInteger(record, 1, kApplicationRunningError);
    MsiProcessMessage(install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), record);
    MsiCloseHandle(record);
  }
  return ERROR_INSTALL_FAILURE;
}

// Deferred, without impersonation, when Helper.exe is removed: deletes the Run value with
// which Helper asks to be started again at logon (written when the runtime could not be
// installed), which would otherwise start a deleted program at every logon. Helper is a
// 32-bit program: its value is in the 32-bit view. A value that is not there is the usual
// case; no outcome fails the uninstall.
extern "C" __declspec(dllexport) UINT __stdcall RemoveHelperRunEntry(MSIHANDLE install) {
  UniqueKey run;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, run.put());
  if (status == ERROR_SUCCESS) status = RegDeleteValueW(run.get(), kRunValueName);
  if (status == ERROR_SUCCESS) {
    LogInfo(install, L"RemoveHelperRunEntry: the Run value of Helper was deleted.");
  } else if (status == ERROR_FILE_NOT_FOUND) {
    LogInfo(install, L"RemoveHelperRunEntry: there is no Run value of Helper.");
  } else {
    LogInfo(install, L"RemoveHelperRunEntry: the Run value of Helper cannot be deleted, error [1].", status);
  }
  return ERROR_SUCCESS;
}
