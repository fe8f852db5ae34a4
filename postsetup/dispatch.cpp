#include "postsetup/dispatch.h"

#include <optional>

#include "postsetup/component_registration.h"
#include "postsetup/console.h"
#include "postsetup/data_folder_permissions.h"
#include "postsetup/dhtml_edit.h"
#include "postsetup/log_file.h"
#include "postsetup/logon_user.h"
#include "postsetup/uninstall_cleanup.h"
#include "postsetup/windows_version.h"

PostSetupAction ChooseAction(int argc, const wchar_t* const* argv) {
  if (argc != 2) return PostSetupAction::kRegisterComponents;
  switch (argv[1][0]) {
    case L'U':
    case L'u':
      return PostSetupAction::kUninstall;
    case L'D':
      return PostSetupAction::kDhtmlEdit;
    case L'I':
    case L'i':
      return PostSetupAction::kInstall;
    case L'P':
    case L'p':
      return PostSetupAction::kPermissions;
    default:
      return PostSetupAction::kNothing;
  }
}

int RunPostSetup(int argc, wchar_t** argv) {
  OpenLogFile();
  const PostSetupAction action = ChooseAction(argc, argv);
  if (action == PostSetupAction::kRegisterComponents) {
    RegisterComponents();
    return 0;
  }
  LogLine(L"argv[0] = %ls, argv[1] = %ls\n", argv[0], argv[1]);
  if (const std::optional<OSVERSIONINFOW> version = QueryWindowsVersion()) {
    if (IsWindows98OrMe(version->dwMajorVersion, version->dwMinorVersion)) return 0;
  }
  switch (action) {
    case PostSetupAction::kUninstall:
      LogLine(L"Uninstall is called.\n");
      GetLogonUser();
      RemoveShortcuts();
      RemoveUserRegistryKeys();
      break;
    case PostSetupAction::kDhtmlEdit:
      InstallDhtmlEdit();
      break;
    case PostSetupAction::kInstall:
      ConsoleLine("Please wait, Parcel Studio post installation process is in progress...\n");
      RemoveConsoleCloseCommand();
      ConsoleLine("Updating shared data files...\n");
      SetDataFolderPermissions();
      // Only to record who is logged on.
      GetLogonUser();
      break;
    case PostSetupAction::kPermissions:
      SetDataFolderPermissions();
      break;
    case PostSetupAction::kRegisterComponents:
    case PostSetupAction::kNothing:
      break;
  }
  return 0;
}
