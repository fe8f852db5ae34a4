#include "postsetup/data_folder_permissions.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/unique_handle.h"
#include "postsetup/environment.h"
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
// folder inherits from its parent stays in force.
DWORD SetFolderDacl(const std::wstring& path, PACL acl) {
  std::wstring name = path;
  return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                               nullptr, acl, nullptr);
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

}  // namespace

std::wstring DataFolderPath() { return EnvironmentValue(L"ALLUSERSPROFILE") + L"\\Orvane\\Parcel Studio2"; }

std::wstring LinkOnTheWay() {
  const std::wstring maker = EnvironmentValue(L"ALLUSERSPROFILE") + L"\\Orvane";
  if (IsReparsePoint(maker)) return maker;
  const std::wstring folder = DataFolderPath();
  if (IsReparsePoint(folder)) return folder;
  return std::wstring();
}

void SetDataFolderPermissions() {
  const std::wstring path = DataFolderPath();
  const bool vista = IsVistaOrLater();
  // The grant goes to whatever a link leads to, and is inherited below it: a system
  // folder must never be opened to every user that way.
  const std::wstring link = LinkOnTheWay();
  if (!link.empty()) {
    LogLine(L"Shared data folder permissions not set: %ls is a junction or symbolic link.\n", link.c_str());
    return;
  }
  if (vista) {
    GrantEveryoneAccess(path);
  } else {
    GrantUsersAccess(path);
  }
}

UniqueLocal EveryoneAccessList() { return std::move(BuildEveryoneList().acl); }
UniqueLocal UsersAccessList() { return BuildUsersList(); }

bool GrantEveryoneAccess(const std::wstring& path) {
  const BuiltList list = BuildEveryoneList();
  if (list.step == ListStep::SidFailed) {
    LogLine(L"AllocateAndInitializeSid (Everyone) error %u\n", static_cast<unsigned>(list.code));
    return false;
  }
  if (list.step == ListStep::ListFailed) {
    LogLine(L"Failed SetEntriesInAcl\n");
    return false;
  }
  const DWORD result = SetFolderDacl(path, static_cast<PACL>(list.acl.get()));
  if (result == ERROR_SUCCESS) return true;
  if (result != ERROR_ACCESS_DENIED) {
    LogLine(L"First SetNamedSecurityInfo call failed: %u\n", static_cast<unsigned>(result));
  }
  return false;
}

bool GrantUsersAccess(const std::wstring& path) {
  const UniqueLocal acl = BuildUsersList();
  if (!acl) return false;
  return SetFolderDacl(path, static_cast<PACL>(acl.get())) == ERROR_SUCCESS;
}
