#include "postsetup/uninstall_cleanup.h"

#include <cwchar>
#include <vector>

#include "common/unique_handle.h"
#include "postsetup/app_data_folder.h"
#include "postsetup/environment.h"
#include "common/handle_path.h"
#include "postsetup/handle_remove.h"
#include "postsetup/log_file.h"
#include "postsetup/logon_user.h"
#include "postsetup/windows_version.h"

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

// The longest text read from the registry here: a path of the longest kind.
constexpr DWORD kRegistryTextUnits = 32767;

// A REG_SZ or REG_EXPAND_SZ value as it is stored, cut at the size returned and at its
// first NUL; none when the key or value is missing, of another type, or too long.
std::optional<std::wstring> RegistryText(HKEY root, const std::wstring& keyPath, const wchar_t* name, REGSAM view) {
  UniqueKey key;
  if (RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes > kRegistryTextUnits * sizeof(wchar_t)) return std::nullopt;
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || bytes > (text.size() - 1) * sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring value(text.data(), bytes / sizeof(wchar_t));
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

// The logged-on user's profile folder from the profile list, its system-wide variables
// ("%SystemDrive%") expanded; none when it is unknown. The list is in the machine's own
// view of the registry, which the 32-bit build asks for by name.
std::optional<std::wstring> LogonUserProfileFolder() {
  const std::optional<std::wstring> stored =
      RegistryText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + LogonUserSid,
                   L"ProfileImagePath", KEY_WOW64_64KEY);
  if (!stored) return std::nullopt;
  std::vector<wchar_t> expanded(kRegistryTextUnits + 1, L'\0');
  const DWORD units = ExpandEnvironmentStringsW(stored->c_str(), expanded.data(), kRegistryTextUnits + 1);
  if (units == 0 || units > kRegistryTextUnits + 1) return std::nullopt;
  return std::wstring(expanded.data());
}

// The logged-on user's application-data folder, read from that user's own settings in
// that user's hive (loaded while the user is logged on); none when it is not known.
std::optional<std::wstring> LogonUserAppDataFolder() {
  if (LogonUserSid.empty()) return std::nullopt;
  const std::optional<std::wstring> shellFolder =
      RegistryText(HKEY_USERS, LogonUserSid + L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                   L"AppData", 0);
  const std::optional<std::wstring> profile = LogonUserProfileFolder();
  // The version line belongs to other actions: the version is read here without one.
  const std::optional<OSVERSIONINFOW> version = QueryWindowsVersion();
  const bool vistaOrLater = version && version->dwMajorVersion >= 6;
  return UserAppDataFolder(shellFolder ? std::optional<std::wstring_view>(*shellFolder) : std::nullopt,
                           profile ? std::optional<std::wstring_view>(*profile) : std::nullopt, vistaOrLater);
}

// Reading and resetting a shortcut's attributes.
constexpr DWORD kAttributeRights = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// The shortcut at path, or a folder in its place, opened without following a link at its
// last part; sharing reading and writing, never deletion; and checked to be the file at
// the path, reached through no link. Without a handle, code says why: the open's error,
// ERROR_CANT_ACCESS_FILE for a link on the way, or the reason the check could not be
// made (then checked is true).
struct CheckedShortcut {
  UniqueFile file;
  DWORD code = ERROR_SUCCESS;
  bool checked = false;
};

CheckedShortcut OpenCheckedShortcut(const std::wstring& path, DWORD access) {
  CheckedShortcut shortcut;
  shortcut.file.reset(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!shortcut.file) {
    shortcut.code = GetLastError();
    return shortcut;
  }
  shortcut.checked = true;
  const std::optional<std::wstring> full = FullPathOf(path);
  const HandleCheck check =
      full ? CheckHandleIsAt(shortcut.file.get(), *full) : HandleCheck{HandlePlace::kUnchecked, GetLastError()};
  if (check.place != HandlePlace::kAtPath) {
    shortcut.file.reset();
    shortcut.code = check.place == HandlePlace::kElsewhere ? ERROR_CANT_ACCESS_FILE : check.code;
  }
  return shortcut;
}

// Deletes the checked shortcut through its handle. A folder in its place is no file to
// delete: what deleting a folder as a file gives.
DWORD DeleteShortcutFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return GetLastError();
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
  return DeleteByHandle(file);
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
  CheckedShortcut shortcut = OpenCheckedShortcut(path, kAttributeRights | DELETE);
  if (!shortcut.file && !shortcut.checked && shortcut.code == ERROR_ACCESS_DENIED) {
    // An account may have one of the two rights and not the other: each step is then
    // tried on a handle of its own, as two separate calls would be.
    shortcut = OpenCheckedShortcut(path, kAttributeRights);
    const DWORD attributesCode = shortcut.file ? ResetAttributesByHandle(shortcut.file.get()) : shortcut.code;
    if (attributesCode != ERROR_SUCCESS) LogLine(attributesText, path.c_str(), attributesCode);
    // Closed first: it does not share deletion with the open that asks for it.
    shortcut = CheckedShortcut();
    shortcut = OpenCheckedShortcut(path, FILE_READ_ATTRIBUTES | DELETE);
    deleteCode = shortcut.file ? DeleteShortcutFile(shortcut.file.get()) : shortcut.code;
    if (deleteCode != ERROR_SUCCESS) LogLine(deleteText, path.c_str(), deleteCode);
    return;
  }
  if (!shortcut.file && !shortcut.checked && shortcut.code == ERROR_SHARING_VIOLATION) {
    // Held by another program: it cannot be deleted, but its attributes may be reset.
    deleteCode = ERROR_SHARING_VIOLATION;
    shortcut = OpenCheckedShortcut(path, kAttributeRights);
  }
  if (!shortcut.file) {
    // Not opened, or a link on the way, which would carry the reset and the deletion to
    // a file elsewhere with the uninstaller's rights: neither is made.
    LogLine(attributesText, path.c_str(), shortcut.code);
    LogLine(deleteText, path.c_str(),
            deleteCode != ERROR_SUCCESS && !shortcut.checked ? deleteCode : shortcut.code);
    return;
  }
  // A read-only, hidden or system shortcut must be deletable.
  const DWORD attributesCode = ResetAttributesByHandle(shortcut.file.get());
  if (attributesCode != ERROR_SUCCESS) LogLine(attributesText, path.c_str(), attributesCode);
  if (deleteCode == ERROR_SUCCESS) deleteCode = DeleteShortcutFile(shortcut.file.get());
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
  } else if (const std::optional<std::wstring> folder = LogonUserAppDataFolder()) {
    // Run by the installer as the system account, whose folder does not carry its name
    // ("...\config\systemprofile\..."): the user's folder comes from the user's own
    // settings instead. It is that user's real folder, whatever its name, so the
    // alternate form of the name is not tried.
    RemoveShortcut(*folder + kQuickLaunchEnding, ShortcutKind::kQuickLaunch);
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
