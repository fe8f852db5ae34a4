// IdleStandIn: a process that only exists, for as long as asked.
//
//   IdleStandIn [--ready-event NAME] [--ready-file PATH] [--quit-event NAME] [--seconds N]
//               [--lock-token] [--hold-mutex NAME]
//
// Signals the ready event and creates the ready file (once the process is fully loaded,
// so its modules can be listed), then waits until the quit event is signalled or N
// seconds (default 600) pass. --lock-token first sets its token's access list to deny
// everyone everything: another process may then open the token but not read its user,
// so a reader of this process's token and a reader of its own token see different things.
// --hold-mutex creates and owns the named mutex for the process's life (before it reports
// ready): copied under any name, it plays the Windows Installer busy with an installation.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <string>

#include "common/unique_handle.h"

namespace {

bool LockOwnToken() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), READ_CONTROL | WRITE_DAC, token.put())) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;GA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return false;
  }
  const UniqueLocal owned(descriptor);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return false;
  return SetSecurityInfo(token.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                         nullptr) == ERROR_SUCCESS;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring readyEvent, readyFile, quitEvent;
  UniqueHandle heldMutex;
  DWORD seconds = 600;
  for (int i = 1; i < argc; ++i) {
    const std::wstring option = argv[i];
    if (option == L"--lock-token") {
      if (!LockOwnToken()) return 3;
      continue;
    }
    if (i + 1 >= argc) {
      fwprintf(stderr, L"IdleStandIn: %ls needs a value\n", option.c_str());
      return 2;
    }
    ++i;
    if (option == L"--ready-event") {
      readyEvent = argv[i];
    } else if (option == L"--ready-file") {
      readyFile = argv[i];
    } else if (option == L"--quit-event") {
      quitEvent = argv[i];
    } else if (option == L"--hold-mutex") {
      heldMutex.reset(CreateMutexW(nullptr, TRUE, argv[i]));
      if (!heldMutex) return 3;
    } else if (option == L"--seconds") {
      seconds = static_cast<DWORD>(wcstoul(argv[i], nullptr, 10));
    } else {
      fwprintf(stderr, L"IdleStandIn: unknown option %ls\n", option.c_str());
      return 2;
    }
  }
  UniqueHandle quit;
  if (!quitEvent.empty()) quit.reset(CreateEventW(nullptr, TRUE, FALSE, quitEvent.c_str()));
  if (!readyEvent.empty()) {
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyEvent.c_str()));
    if (ready) SetEvent(ready.get());
    // Kept open so that the signalled event outlives this scope.
    ready.release();
  }
  if (!readyFile.empty()) {
    UniqueFile file(CreateFileW(readyFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  const DWORD timeout = seconds * 1000;
  if (quit) {
    WaitForSingleObject(quit.get(), timeout);
  } else {
    Sleep(timeout);
  }
  return 0;
}
