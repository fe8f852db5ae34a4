#include "postsetup/handle_remove.h"

namespace {

// ntdll's declarations are not in the headers the programs use.
struct IoStatusBlock {
  union {
    LONG Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using NtSetInformationFileFn = LONG(NTAPI*)(HANDLE, IoStatusBlock*, PVOID, ULONG, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);

constexpr ULONG kFileBasicInformation = 4;
constexpr ULONG kFileDispositionInformation = 13;

struct FileBasicInformation {
  LARGE_INTEGER creationTime;  // 0 leaves each time as it is
  LARGE_INTEGER lastAccessTime;
  LARGE_INTEGER lastWriteTime;
  LARGE_INTEGER changeTime;
  ULONG fileAttributes;
};

struct FileDispositionInformation {
  BOOLEAN deleteFile;
};

template <typename Fn>
Fn NtdllFunction(const char* name) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
}

DWORD SetInformation(HANDLE handle, void* information, ULONG bytes, ULONG kind) {
  const auto set = NtdllFunction<NtSetInformationFileFn>("NtSetInformationFile");
  const auto toDosError = NtdllFunction<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
  if (!set || !toDosError) return ERROR_PROC_NOT_FOUND;
  IoStatusBlock status{};
  const LONG result = set(handle, &status, information, bytes, kind);
  return result < 0 ? toDosError(result) : ERROR_SUCCESS;
}

}  // namespace

DWORD ResetAttributesByHandle(HANDLE handle) {
  FileBasicInformation basic{};
  basic.fileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetInformation(handle, &basic, sizeof basic, kFileBasicInformation);
}

DWORD DeleteByHandle(HANDLE handle) {
  FileDispositionInformation disposition{};
  disposition.deleteFile = TRUE;
  return SetInformation(handle, &disposition, sizeof disposition, kFileDispositionInformation);
}
