#include "common/held_folder.h"

#include "common/system_calls.h"

namespace {

// NtCreateFile's values, as CreateDirectoryW passes them.
constexpr ULONG kCaseInsensitive = 0x40;    // OBJ_CASE_INSENSITIVE: Win32 names ignore case
constexpr ULONG kCreateNew = 2;             // FILE_CREATE: fails when the name exists
constexpr ULONG kDirectoryFile = 0x1;       // FILE_DIRECTORY_FILE
constexpr ULONG kSynchronousIo = 0x20;      // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kForBackupIntent = 0x4000;  // FILE_OPEN_FOR_BACKUP_INTENT

UniqueFile CreateThenOpen(const std::wstring& path, PSECURITY_DESCRIPTOR descriptor, DWORD attributes) {
  SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
  if (!CreateDirectoryW(path.c_str(), descriptor ? &security : nullptr)) return UniqueFile();
  if (attributes) SetFileAttributesW(path.c_str(), attributes);
  UniqueFile held = OpenFolderHeld(path);
  if (!held) {
    // Not left behind unheld: the caller takes the failure for a folder never made.
    const DWORD code = GetLastError();
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(path.c_str());
    SetLastError(code);
  }
  return held;
}

}  // namespace

UniqueFile CreateFolderHeld(const std::wstring& path, PSECURITY_DESCRIPTOR descriptor, DWORD attributes) {
  const auto create = SystemFunction<NtCreateFileFn>(L"ntdll.dll", "NtCreateFile");
  const auto toSystemPath =
      SystemFunction<RtlDosPathNameToNtPathNameFn>(L"ntdll.dll", "RtlDosPathNameToNtPathName_U");
  const auto freeName = SystemFunction<RtlFreeUnicodeStringFn>(L"ntdll.dll", "RtlFreeUnicodeString");
  const auto toDosError = SystemFunction<RtlNtStatusToDosErrorFn>(L"ntdll.dll", "RtlNtStatusToDosError");
  if (!create || !toSystemPath || !freeName || !toDosError) return CreateThenOpen(path, descriptor, attributes);

  CountedName name{};
  if (!toSystemPath(path.c_str(), &name, nullptr, nullptr)) {
    SetLastError(ERROR_PATH_NOT_FOUND);  // what CreateDirectoryW says for a path it cannot take
    return UniqueFile();
  }
  ObjectAttributes object{sizeof(object), nullptr, &name, kCaseInsensitive, descriptor, nullptr};
  IoStatusBlock status{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const LONG result = create(&handle, kHeldFolderAccess, &object, &status, nullptr,
                             attributes ? attributes : FILE_ATTRIBUTE_NORMAL, kHeldFolderSharing, kCreateNew,
                             kDirectoryFile | kSynchronousIo | kForBackupIntent, nullptr, 0);
  freeName(&name);
  if (result < 0) {
    SetLastError(toDosError(result));
    return UniqueFile();
  }
  return UniqueFile(handle);
}

UniqueFile OpenFolderHeld(const std::wstring& path) {
  return UniqueFile(CreateFileW(path.c_str(), kHeldFolderAccess, kHeldFolderSharing, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}
