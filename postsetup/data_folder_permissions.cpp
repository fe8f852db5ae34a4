#include "postsetup/data_folder_permissions.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <iterator>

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

}  // namespace

std::wstring DataFolderPath() { return EnvironmentValue(L"ALLUSERSPROFILE") + L"\\Orvane\\Parcel Studio2"; }

void SetDataFolderPermissions() {
  const std::wstring path = DataFolderPath();
  if (IsVistaOrLater()) {
    GrantEveryoneAccess(path);
  } else {
    GrantUsersAccess(path);
  }
}

bool GrantEveryoneAccess(const std::wstring& path) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  UniqueAllocatedSid everyone;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone.put())) {
    LogLine(L"AllocateAndInitializeSid (Everyone) error %u\n", static_cast<unsigned>(GetLastError()));
    return false;
  }
  EXPLICIT_ACCESS_W entry = AccessEntry(SET_ACCESS, TRUSTEE_IS_SID, everyone.get());
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &entry, nullptr, &acl) != ERROR_SUCCESS) {
    LocalFree(acl);
    LogLine(L"Failed SetEntriesInAcl\n");
    return false;
  }
  UniqueLocal ownedAcl(acl);
  const DWORD result = SetFolderDacl(path, acl);
  if (result == ERROR_SUCCESS) return true;
  if (result != ERROR_ACCESS_DENIED) {
    LogLine(L"First SetNamedSecurityInfo call failed: %u\n", static_cast<unsigned>(result));
  }
  return false;
}

bool GrantUsersAccess(const std::wstring& path) {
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
  const DWORD listResult = SetEntriesInAclW(1, &entry, nullptr, &acl);
  UniqueLocal ownedAcl(acl);
  if (listResult != ERROR_SUCCESS) return false;
  return SetFolderDacl(path, acl) == ERROR_SUCCESS;
}
