#include "postsetup/data_folder_permissions.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "common/unique_handle.h"
#include "postsetup/environment.h"
#include "common/handle_path.h"
#include "postsetup/log_file.h"
#include "postsetup/windows_version.h"

namespace {

struct AllocatedSidTraits {
  using Type = PSID;
  static Type Invalid() { return nullptr; }
  static void Close(Type sid) { FreeSid(sid); }
};
using UniqueAllocatedSid = UniqueResource<AllocatedSidTraits>;

constexpr wchar_t kUsersSidText[] = L"S-1-5-32-545";
constexpr size_t kUsersSidUnits = sizeof(kUsersSidText) / sizeof(wchar_t);

EXPLICIT_ACCESS_W AccessEntry(ACCESS_MODE mode, TRUSTEE_FORM form, void* trustee) {
  EXPLICIT_ACCESS_W entry{};
  entry.grfAccessPermissions = GENERIC_ALL;
  entry.grfAccessMode = mode;
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  entry.Trustee.pMultipleTrustee = nullptr;
  entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  entry.Trustee.TrusteeForm = form;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(trustee);
  return entry;
}

// The new list replaces the folder's own entries; no protection flag, so what the
// folder inherits from its parent stays in force. Set on the folder that was opened and
// checked, never on its name again, which may lead elsewhere by now.
DWORD SetFolderDacl(HANDLE folder, PACL acl) {
  return SetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
}

enum class ListStep { Built, SidFailed, ListFailed };
struct BuiltList {
  ListStep step = ListStep::Built;
  DWORD code = 0;  // the last error of a failed SID
  UniqueLocal acl;
};

BuiltList BuildEveryoneList() {
  BuiltList list;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  UniqueAllocatedSid everyone;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone.put())) {
    list.code = GetLastError();
    list.step = ListStep::SidFailed;
    return list;
  }
  EXPLICIT_ACCESS_W entry = AccessEntry(SET_ACCESS, TRUSTEE_IS_SID, everyone.get());
  PACL acl = nullptr;
  const DWORD result = SetEntriesInAclW(1, &entry, nullptr, &acl);
  list.acl.reset(acl);
  if (result != ERROR_SUCCESS) {
    list.acl.reset();
    list.step = ListStep::ListFailed;
  }
  return list;
}

UniqueLocal BuildUsersList() {
  PSID converted = nullptr;
  UniqueLocal usersSid;
  // The trustee's name field is not const: a copy of the text for the fallback.
  wchar_t usersName[kUsersSidUnits];
  std::copy(std::begin(kUsersSidText), std::end(kUsersSidText), usersName);
  EXPLICIT_ACCESS_W entry{};
  if (ConvertStringSidToSidW(kUsersSidText, &converted)) {
    usersSid.reset(converted);
    entry = AccessEntry(GRANT_ACCESS, TRUSTEE_IS_SID, converted);
  } else {
    // The trustee can still be named by the SID's text.
    SetLastError(ERROR_SUCCESS);
    entry = AccessEntry(GRANT_ACCESS, TRUSTEE_IS_NAME, usersName);
  }
  PACL acl = nullptr;
  const DWORD result = SetEntriesInAclW(1, &entry, nullptr, &acl);
  UniqueLocal owned(acl);
  if (result != ERROR_SUCCESS) owned.reset();
  return owned;
}

bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The first folder of the path, from its root down, that is a link now: the one the
// refusal names. None when none is one (any more: it may have been swapped back).
std::optional<std::wstring> LinkOnPath(const std::wstring& fullPath) {
  for (size_t at = fullPath.find(L'\\', 3); at != std::wstring::npos; at = fullPath.find(L'\\', at + 1)) {
    const std::wstring part = fullPath.substr(0, at);
    if (IsReparsePoint(part)) return part;
  }
  if (IsReparsePoint(fullPath)) return fullPath;
  return std::nullopt;
}

// What setting the access list needs. An open with no more takes no part in sharing: the
// listing right is asked as well where it is given, for the hold below.
constexpr DWORD kGrantAccess = READ_CONTROL | WRITE_DAC;

}  // namespace

GrantTarget OpenGrantTarget(const std::wstring& path) {
  GrantTarget target;
  // A link as the folder's last part is opened as the link itself, not followed; the
  // sharing (no deletion) keeps other programs from renaming the folder while it is held,
  // which the listing right makes count. An owner who may change the folder's list but
  // not list it, or a program that holds it for deletion, still has it granted, only
  // without that hold: the list goes through the checked handle all the same.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  target.folder.reset(CreateFileW(path.c_str(), kGrantAccess | FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, flags, nullptr));
  if (!target.folder && (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION)) {
    target.folder.reset(CreateFileW(path.c_str(), kGrantAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, flags, nullptr));
  }
  if (!target.folder) {
    target.openError = GetLastError();
    return target;
  }
  const std::optional<std::wstring> full = FullPathOf(path);
  const HandleCheck check =
      full ? CheckHandleIsAt(target.folder.get(), *full) : HandleCheck{HandlePlace::kUnchecked, GetLastError()};
  if (check.place == HandlePlace::kAtPath) return target;
  target.folder.reset();
  if (check.place == HandlePlace::kElsewhere) {
    // The grant would go to whatever a link leads to, and be inherited below it: a
    // system folder must never be opened to every user that way. A folder whose final
    // name is another than its path's, with no link seen (a short 8.3 name, say), is
    // refused as well, but not called a link.
    const std::optional<std::wstring> link = LinkOnPath(*full);
    if (check.reparsePoint || link) {
      LogLine(L"Shared data folder permissions not set: %ls is a junction or symbolic link.\n",
              link.value_or(*full).c_str());
    } else {
      LogLine(L"Shared data folder permissions not set: %ls is not at its path.\n", full->c_str());
    }
  } else {
    LogLine(L"Shared data folder permissions not set: %ls could not be checked for links, error %lu.\n", path.c_str(),
            static_cast<unsigned long>(check.code));
  }
  return target;
}

std::wstring DataFolderPath() { return EnvironmentValue(L"ALLUSERSPROFILE") + L"\\Orvane\\Parcel Studio2"; }

void SetDataFolderPermissions() {
  const std::wstring path = DataFolderPath();
  if (IsVistaOrLater()) {
    GrantEveryoneAccess(path);
  } else {
    GrantUsersAccess(path);
  }
}

UniqueLocal EveryoneAccessList() { return std::move(BuildEveryoneList().acl); }
UniqueLocal UsersAccessList() { return BuildUsersList(); }

bool GrantEveryoneAccess(const std::wstring& path) {
  const GrantTarget target = OpenGrantTarget(path);
  if (!target.folder && target.openError == 0) return false;
  const BuiltList list = BuildEveryoneList();
  if (list.step == ListStep::SidFailed) {
    LogLine(L"AllocateAndInitializeSid (Everyone) error %u\n", static_cast<unsigned>(list.code));
    return false;
  }
  if (list.step == ListStep::ListFailed) {
    LogLine(L"Failed SetEntriesInAcl\n");
    return false;
  }
  // The folder that cannot be opened for its access list fails as setting the list would.
  const DWORD result = target.folder ? SetFolderDacl(target.folder.get(), static_cast<PACL>(list.acl.get()))
                                     : target.openError;
  if (result == ERROR_SUCCESS) return true;
  if (result != ERROR_ACCESS_DENIED) {
    LogLine(L"First SetNamedSecurityInfo call failed: %u\n", static_cast<unsigned>(result));
  }
  return false;
}

bool GrantUsersAccess(const std::wstring& path) {
  const GrantTarget target = OpenGrantTarget(path);
  if (!target.folder) return false;
  const UniqueLocal acl = BuildUsersList();
  if (!acl) return false;
  return SetFolderDacl(target.folder.get(), static_cast<PACL>(acl.get())) == ERROR_SUCCESS;
}
