#pragma once
// The interactive user, taken from the desktop shell's process, and the process scan
// that finds it.
#include <windows.h>

#include <string>

#include "common/unique_handle.h"

// The shell user's account name (no domain) and the string form of its SID. Empty at
// start; set by ReadTokenUser, and left empty when the shell is not found.
extern std::wstring LogonUserName;
extern std::wstring LogonUserSid;

inline constexpr DWORD kProcessIdCount = 1024;     // 4096 bytes of process ids
inline constexpr DWORD kModuleNameUnits = 260;
// The process image's full name, in the system's device form, where the module list is
// refused (a 64-bit process seen from a 32-bit one).
inline constexpr DWORD kImageNameUnits = 1024;
inline constexpr DWORD kAccountNameUnits = 1024;   // account and domain name each

// Scans the running processes (the first kProcessIdCount ids) for executables whose base
// name equals baseName exactly (case-sensitive). The name is the first module's; where
// the module list is refused, as for a 64-bit process seen from the 32-bit build, it is
// the last part of the process's image file name. Both modes see processes of either
// width.
// - counter null: returns the first match, opened for query and VM read; none if no
//   process matches.
// - counter given: adds one to *counter per match and returns none. A process that
//   refuses query and VM read is named by its image name, opened with the least access
//   that serves (limited query information, or query information where that is unknown).
// Logs "EnumProcesses failed." when the process list cannot be read (counter unchanged).
UniqueHandle FindProcess(const wchar_t* baseName, int* counter = nullptr);

// Reads the user of the process's token into LogonUserName and LogonUserSid and logs
// "Logon user is DOMAIN\name". Logs a failure to open the token; other failures leave
// both texts as they were, silently.
void ReadTokenUser(HANDLE process);

// FindProcess("Explorer.EXE") and, when found, ReadTokenUser on it.
void GetLogonUser();
