#include "postsetup/dhtml_edit.h"

#include <shellapi.h>

#include "common/unique_handle.h"
#include "postsetup/console.h"
#include "postsetup/log_file.h"
#include "postsetup/logon_user.h"
#include "postsetup/windows_version.h"

namespace {

// Whether the Windows Installer is carrying out an installation: it holds this mutex
// meanwhile. It exists when it can be opened, and also when opening it is refused.
bool InstallerMutexExists() {
  const UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, kInstallerBusyMutex));
  return mutex || GetLastError() == ERROR_ACCESS_DENIED;
}

// Windows Installer carries out one installation at a time. Two and more "msiexec.exe"
// mean another installation is busy; one may be the service or a client. The service
// runs as SYSTEM, whose process this program may not be allowed to name (so it may not
// be counted at all): the mutex the service holds while it installs shows it instead.
void WaitForOtherInstallations() {
  for (int pauses = 0;;) {
    int running = 0;
    FindProcess(L"msiexec.exe", &running);
    if (running <= 1 && !InstallerMutexExists()) return;
    Sleep(kInstallerWaitStepMs);
    if (++pauses > kInstallerWaitMaxPauses) return;
  }
}

// PostSetup's current folder, without a backslash at its end (but for a drive's root,
// which keeps it); empty when it cannot be read.
std::wstring CurrentFolder() {
  const DWORD units = GetCurrentDirectoryW(0, nullptr);
  if (units == 0) return std::wstring();
  std::wstring folder(units, L'\0');
  const DWORD written = GetCurrentDirectoryW(units, folder.data());
  if (written == 0 || written >= units) return std::wstring();
  folder.resize(written);
  return folder;
}

}  // namespace

std::wstring DhtmlEditInstallParameters(const std::wstring& folder) {
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\') base += L'\\';
  return L"/i \"" + base + L"DhtmlEd.msi\" /qn /le \"" + base + L"dhtmled.log\" ALLUSERS=1";
}

bool IsDhtmlEditInstalled() {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kDhtmlEditClassKey, 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS) {
    LogLine(L"DHTMLEdit was installed before.\n");
    return true;
  }
  LogLine(L"DHTMLEdit was not installed before.\n");
  return false;
}

std::wstring InstallerProgramPath() {
  wchar_t folder[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::wstring();
  return std::wstring(folder, n) + L"\\msiexec.exe";
}

void InstallDhtmlEdit() {
  if (!IsVistaOrLater()) return;
  ConsoleLine("Checking for DHTML Editing Component...\n");
  if (IsDhtmlEditInstalled()) return;
  if (IsLogFileOpen()) {
    ConsoleLine("DHTML Editing Component installation starting...\n");
    LogLine(L"Vista DhtmlEd.msi installation is launched.\n");
  }
  Sleep(kFirstPauseMs);
  WaitForOtherInstallations();
  // The installer by its full path: a search would look in the current folder first,
  // where the package lies and where anything named msiexec.exe could lie beside it.
  const std::wstring installer = InstallerProgramPath();
  // An elevated start need not keep this process's current folder: it is handed over as
  // the working folder, and the package and the log are named by full paths in it.
  const std::wstring folder = CurrentFolder();
  INT_PTR result = 0;  // "out of resources": the program was not started
  if (!installer.empty()) {
    // A current folder that cannot be read leaves the names relative, as the only choice.
    const std::wstring parameters = DhtmlEditInstallParameters(folder);
    result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"runas", installer.c_str(), parameters.c_str(),
                                                     folder.empty() ? nullptr : folder.c_str(), SW_HIDE));
  }
  if (IsLogFileOpen()) {
    ConsoleLine("DHTML Editing Component installation complete\n");
    LogLine(L"Vista DhtmlEd.msi installation return code %d.\n", static_cast<int>(result));
  }
}
