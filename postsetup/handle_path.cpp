#include "postsetup/handle_path.h"

#include <vector>

#include "postsetup/path_compare.h"
#include "postsetup/system_calls.h"

namespace {

// Longest path the system names: 32,767 units and the terminating zero.
constexpr DWORD kPathUnits = 32768;

using GetFinalPathNameByHandleWFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

constexpr ULONG kFileNameInformation = 9;

HandleCheck Unchecked(DWORD code) { return HandleCheck{HandlePlace::kUnchecked, code ? code : ERROR_NOT_SUPPORTED}; }
HandleCheck Placed(bool at) { return HandleCheck{at ? HandlePlace::kAtPath : HandlePlace::kElsewhere, 0}; }

HandleCheck ByFinalPath(GetFinalPathNameByHandleWFn finalPathOf, HANDLE handle, const std::wstring& fullPath) {
  std::vector<wchar_t> name(kPathUnits, L'\0');
  const DWORD units = finalPathOf(handle, name.data(), kPathUnits, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (units == 0) return Unchecked(GetLastError());
  if (units >= kPathUnits) return Unchecked(ERROR_FILENAME_EXCED_RANGE);
  return Placed(SamePath(WithoutLongPathPrefix(std::wstring_view(name.data(), units)), fullPath));
}

HandleCheck ByNameBelowVolumeRoot(HANDLE handle, const std::wstring& fullPath, DWORD volumeSerial) {
  const auto query = SystemFunction<NtFileInformationFn>(L"ntdll.dll", "NtQueryInformationFile");
  const auto toDosError = SystemFunction<RtlNtStatusToDosErrorFn>(L"ntdll.dll", "RtlNtStatusToDosError");
  if (!query || !toDosError) return Unchecked(ERROR_PROC_NOT_FOUND);
  // FILE_NAME_INFORMATION: a byte count, then the name (not terminated).
  std::vector<ULONG> buffer(kPathUnits / 2 + 1, 0);
  IoStatusBlock status{};
  const LONG result = query(handle, &status, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(ULONG)),
                            kFileNameInformation);
  if (result < 0) return Unchecked(toDosError(result));
  const ULONG bytes = buffer[0];
  if (bytes > (buffer.size() - 1) * sizeof(ULONG)) return Unchecked(ERROR_FILENAME_EXCED_RANGE);
  const std::wstring_view name(reinterpret_cast<const wchar_t*>(buffer.data() + 1), bytes / sizeof(wchar_t));
  const std::wstring_view below = BelowRoot(fullPath);
  if (below.empty()) return Unchecked(ERROR_BAD_PATHNAME);
  // The same name on another volume (a mount point on the way) is another place.
  const std::wstring root(fullPath.substr(0, fullPath.size() - below.size()) + L"\\");
  DWORD serial = 0;
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
    return Unchecked(GetLastError());
  }
  return Placed(serial == volumeSerial && SamePath(name, below));
}

}  // namespace

HandleCheck CheckHandleIsAt(HANDLE handle, const std::wstring& fullPath, NameRoute route) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return Unchecked(GetLastError());
  // Opened with FILE_FLAG_OPEN_REPARSE_POINT, a link as the last part is the link itself.
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Placed(false);
  const auto finalPathOf =
      SystemFunction<GetFinalPathNameByHandleWFn>(L"kernel32.dll", "GetFinalPathNameByHandleW");
  if (route == NameRoute::kFinalPath || (route == NameRoute::kBest && finalPathOf)) {
    if (!finalPathOf) return Unchecked(ERROR_PROC_NOT_FOUND);
    return ByFinalPath(finalPathOf, handle, fullPath);
  }
  return ByNameBelowVolumeRoot(handle, fullPath, information.dwVolumeSerialNumber);
}

std::optional<std::wstring> FullPathOf(const std::wstring& path) {
  std::vector<wchar_t> full(kPathUnits, L'\0');
  const DWORD units = GetFullPathNameW(path.c_str(), kPathUnits, full.data(), nullptr);
  if (units == 0) return std::nullopt;
  if (units >= kPathUnits) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return std::nullopt;
  }
  return std::wstring(full.data(), units);
}
