#include "postsetup/logon_user.h"

#include <psapi.h>
#include <sddl.h>

#include <cwchar>
#include <string_view>
#include <vector>

#include "postsetup/log_file.h"

std::wstring LogonUserName;
std::wstring LogonUserSid;

namespace {

// Only the process's first module is asked for: it is the executable.
bool ModuleBaseName(HANDLE process, wchar_t (&name)[kModuleNameUnits]) {
  HMODULE module = nullptr;
  DWORD needed = 0;
  if (!EnumProcessModules(process, &module, sizeof(module), &needed)) return false;
  return GetModuleBaseNameW(process, module, name, kModuleNameUnits) != 0;
}

// The last part of the process's image file name. A 32-bit program on 64-bit Windows may
// not list the modules of a 64-bit process (the 64-bit shell, the 64-bit Windows
// Installer), but the system names its image all the same, spelt as it was started, as
// the module name is.
bool ImageBaseName(HANDLE process, wchar_t (&name)[kModuleNameUnits]) {
  wchar_t image[kImageNameUnits] = {};
  const DWORD units = GetProcessImageFileNameW(process, image, kImageNameUnits);
  if (units == 0 || units >= kImageNameUnits) return false;
  const std::wstring_view path(image, units);
  const std::wstring_view base = path.substr(path.find_last_of(L'\\') + 1);
  if (base.empty() || base.size() >= kModuleNameUnits) return false;
  base.copy(name, base.size());
  name[base.size()] = L'\0';
  return true;
}

// PROCESS_QUERY_LIMITED_INFORMATION: Vista and later grant it where they refuse more
// (processes of other users and of services). Windows XP knows no such access right and
// refuses it; PROCESS_QUERY_INFORMATION is what serves there.
constexpr DWORD kQueryLimitedInformation = 0x1000;

// A handle that serves for the image name only, with the least access that does.
UniqueHandle OpenForImageName(DWORD id) {
  UniqueHandle process(OpenProcess(kQueryLimitedInformation, FALSE, id));
  if (process) return process;
  const DWORD error = GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_ACCESS_DENIED) return process;
  return UniqueHandle(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id));
}

bool ExecutableBaseName(HANDLE process, wchar_t (&name)[kModuleNameUnits]) {
  return ModuleBaseName(process, name) || ImageBaseName(process, name);
}

}  // namespace

UniqueHandle FindProcess(const wchar_t* baseName, int* counter) {
  DWORD ids[kProcessIdCount] = {};
  static_assert(sizeof(ids) == 4096);
  DWORD bytes = 0;
  if (!EnumProcesses(ids, sizeof(ids), &bytes)) {
    LogLine(L"EnumProcesses failed.\n");
    return UniqueHandle();
  }
  const DWORD count = bytes / sizeof(DWORD);
  for (DWORD i = 0; i < count && i < kProcessIdCount; ++i) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
    wchar_t name[kModuleNameUnits] = {};
    if (process) {
      if (!ExecutableBaseName(process.get(), name)) continue;
    } else if (counter) {
      // Counting needs only the image name.
      UniqueHandle limited = OpenForImageName(ids[i]);
      if (!limited || !ImageBaseName(limited.get(), name)) continue;
    } else {
      continue;
    }
    if (wcscmp(name, baseName) != 0) continue;
    if (!counter) return process;
    ++*counter;
  }
  return UniqueHandle();
}

void ReadTokenUser(HANDLE process) {
  UniqueHandle token;
  if (!OpenProcessToken(process, MAXIMUM_ALLOWED, token.put())) {
    LogLine(L"OpenProcessToken for explorer failed.\n");
    return;
  }
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size < sizeof(TOKEN_USER)) return;
  std::vector<BYTE> information(size, 0);
  if (!GetTokenInformation(token.get(), TokenUser, information.data(), size, &size)) return;
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(information.data())->User.Sid;

  wchar_t account[kAccountNameUnits] = {};
  wchar_t domain[kAccountNameUnits] = {};
  DWORD accountUnits = kAccountNameUnits;
  DWORD domainUnits = kAccountNameUnits;
  SID_NAME_USE use = SidTypeUnknown;
  if (!LookupAccountSidW(nullptr, sid, account, &accountUnits, domain, &domainUnits, &use)) {
    // A failed lookup may leave partial text behind; the names count as unknown.
    account[0] = L'\0';
    domain[0] = L'\0';
  }
  account[kAccountNameUnits - 1] = L'\0';
  domain[kAccountNameUnits - 1] = L'\0';
  LogLine(L"Logon user is %ls\\%ls\n", domain, account);
  LogonUserName = account;

  wchar_t* sidText = nullptr;
  if (ConvertSidToStringSidW(sid, &sidText)) {
    UniqueLocal ownedText(sidText);
    LogonUserSid = sidText;
  } else {
    LogonUserSid.clear();
  }
}

void GetLogonUser() {
  UniqueHandle shell = FindProcess(L"Explorer.EXE");
  if (shell) ReadTokenUser(shell.get());
}
