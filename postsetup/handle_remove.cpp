#include "postsetup/handle_remove.h"

#include "common/system_calls.h"

namespace {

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

DWORD SetInformation(HANDLE handle, void* information, ULONG bytes, ULONG kind) {
  const auto set = SystemFunction<NtFileInformationFn>(L"ntdll.dll", "NtSetInformationFile");
  const auto toDosError = SystemFunction<RtlNtStatusToDosErrorFn>(L"ntdll.dll", "RtlNtStatusToDosError");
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
