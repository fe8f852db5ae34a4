#include "postsetup/uninstall_cleanup.h"

#include "common/unique_handle.h"
#include "postsetup/environment.h"
#include "common/handle_path.h"
#include "postsetup/handle_remove.h"
#include "postsetup/log_file.h"
#include "postsetup/logon_user.h"

namespace {

constexpr wchar_t kQuickLaunchEnding[] =
    L"\\MicroSoft\\Internet Explorer\\Quick Launch\\Orvane Parcel Studio 2.lnk";
constexpr wchar_t kDesktopEnding[] = L"\\DeskTop\\Orvane Parcel Studio 2.lnk";
constexpr wchar_t kStartMenuFolder[] = L"\\MicroSoft\\Windows\\Start Menu\\Programs\\Orvane";

std::optional<std::wstring> ComputerName() {
  wchar_t name[kNameUnits] = {};
  DWORD units = kNameUnits;
  if (!GetComputerNameW(name, &units)) return std::nullopt;
  name[kNameUnits - 1] = L'\0';
  return std::wstring(name);
}

// The account this process runs under; empty when it cannot be read.
std::wstring RunningAccountName() {
  wchar_t name[kNameUnits] = {};
  DWORD units = kNameUnits;
  if (!GetUserNameW(name, &units) || units == 0 || units > kNameUnits) return std::wstring();
  // The count includes the terminating zero.
  return std::wstring(name, units - 1);
}

// The shortcut at path, or a folder in its place, opened without following a link at its
// last part; sharing reading and writing, never deletion. Invalid with the last error
// set when it cannot be opened.
UniqueFile OpenShortcut(const std::wstring& path, DWORD access) {
  return UniqueFile(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

std::optional<std::wstring> ReplaceAccountName(std::wstring_view appData, std::wstring_view accountName,
                                               std::wstring_view replacement) {
  if (accountName.empty()) return std::nullopt;
  const size_t at = appData.find(accountName);
  if (at == std::wstring_view::npos) return std::nullopt;
  std::wstring result(appData.substr(0, at));
  result += replacement;
  result += appData.substr(at + accountName.size());
  return result;
}

void RemoveShortcut(const std::wstring& path, ShortcutKind kind) {
  const wchar_t* attributesText = nullptr;
  const wchar_t* deleteText = nullptr;
  switch (kind) {
    case ShortcutKind::kQuickLaunch:
      attributesText = L"SetFileAttributes for quick launch icon %ls failed error %lu.\n";
      deleteText = L"Delete quick launch icon %ls failed error %lu.\n";
      break;
    case ShortcutKind::kDesktop:
      attributesText = L"SetFileAttributes for DeskTop icon %ls failed error %lu.\n";
      deleteText = L"Delete DeskTop icon %ls failed error %lu.\n";
      break;
    case ShortcutKind::kStartMenu:
      attributesText = L"SetFileAttributes for Start Menu icon %ls failed error %lu.\n";
      deleteText = L"Delete Start Menu icon %ls failed error %lu.\n";
      break;
  }
  // Run with the uninstaller's rights on folders other users own: the shortcut is opened
  // once, without following a link at its last part, and held without sharing deletion
  // so that it cannot be renamed or swapped meanwhile; both changes go through that
  // handle once it shows it is the file at the path, reached through no link.
  DWORD deleteCode = ERROR_SUCCESS;
  UniqueFile file = OpenShortcut(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE);
  if (!file && GetLastError() == ERROR_SHARING_VIOLATION) {
    // Held by another program: it cannot be deleted, but its attributes may be reset.
    deleteCode = ERROR_SHARING_VIOLATION;
    file = OpenShortcut(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  }
  if (!file) {
    const DWORD code = GetLastError();
    LogLine(attributesText, path.c_str(), code);
    LogLine(deleteText, path.c_str(), deleteCode != ERROR_SUCCESS ? deleteCode : code);
    return;
  }
  const std::optional<std::wstring> full = FullPathOf(path);
  const HandleCheck check =
      full ? CheckHandleIsAt(file.get(), *full) : HandleCheck{HandlePlace::kUnchecked, GetLastError()};
  if (check.place != HandlePlace::kAtPath) {
    // A link on the way would carry the reset and the deletion to a file elsewhere,
    // with the uninstaller's rights: neither is made.
    const DWORD code = check.place == HandlePlace::kElsewhere ? ERROR_CANT_ACCESS_FILE : check.code;
    LogLine(attributesText, path.c_str(), code);
    LogLine(deleteText, path.c_str(), code);
    return;
  }
  // A read-only, hidden or system shortcut must be deletable.
  const DWORD attributesCode = ResetAttributesByHandle(file.get());
  if (attributesCode != ERROR_SUCCESS) LogLine(attributesText, path.c_str(), attributesCode);
  if (deleteCode == ERROR_SUCCESS) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information)) {
      deleteCode = GetLastError();
    } else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // No file to delete: what deleting a folder as a file gives.
      deleteCode = ERROR_ACCESS_DENIED;
    } else {
      deleteCode = DeleteByHandle(file.get());
    }
  }
  if (deleteCode != ERROR_SUCCESS) LogLine(deleteText, path.c_str(), deleteCode);
}

void RemoveShortcuts() {
  const std::optional<std::wstring> computer = ComputerName();
  const std::wstring alternateName = LogonUserName + L"." + computer.value_or(L"");

  // The running account's profile folder in APPDATA stands for the logged-on user's.
  const std::wstring appData = EnvironmentValue(L"APPDATA");
  const std::wstring account = RunningAccountName();
  if (std::optional<std::wstring> own = ReplaceAccountName(appData, account, LogonUserName)) {
    RemoveShortcut(*own + kQuickLaunchEnding, ShortcutKind::kQuickLaunch);
    if (computer) {
      const std::wstring alternate = *ReplaceAccountName(appData, account, alternateName);
      RemoveShortcut(alternate + kQuickLaunchEnding, ShortcutKind::kQuickLaunch);
    }
  } else {
    LogLine(L"Quick launch icons skipped: account name %ls not found in APPDATA %ls.\n", account.c_str(),
            appData.c_str());
  }

  RemoveShortcut(L"\\Users\\" + LogonUserName + kDesktopEnding, ShortcutKind::kDesktop);
  if (computer) RemoveShortcut(L"\\Users\\" + alternateName + kDesktopEnding, ShortcutKind::kDesktop);

  const std::wstring startMenu = EnvironmentValue(L"ALLUSERSPROFILE") + kStartMenuFolder;
  RemoveShortcut(startMenu + L"\\Orvane Parcel Studio 2.lnk", ShortcutKind::kStartMenu);
  RemoveShortcut(startMenu + L"\\Uninstall Parcel Studio 2.lnk", ShortcutKind::kStartMenu);
}

void RemoveUserRegistryKeys() {
  for (const wchar_t* key : {L"\\Software\\Orvane\\Parcel Studio2\\Update", L"\\Software\\Orvane\\Parcel Studio2"}) {
    const std::wstring path = LogonUserSid + key;
    const LSTATUS result = RegDeleteKeyW(HKEY_USERS, path.c_str());
    if (result != ERROR_SUCCESS) LogLine(L"RegDeleteKey %ls failed error %ld.\n", path.c_str(), static_cast<long>(result));
  }
}
