#include "common/handle_path.h"

#include <cstddef>
#include <vector>

#include "common/unique_handle.h"
#include "common/path_case.h"
#include "common/path_compare.h"
#include "common/system_calls.h"

namespace {

// Longest path the system names: 32,767 units and the terminating zero.
constexpr DWORD kPathUnits = 32768;

using GetFinalPathNameByHandleWFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

constexpr ULONG kFileNameInformation = 9;
constexpr ULONG kFileIdBothDirectoryInformation = 37;

// One entry of a folder's listing in the form with the file's identity
// (FILE_ID_BOTH_DIR_INFORMATION), the name following the fixed part.
struct DirectoryEntryWithId {
  ULONG nextEntryOffset;
  ULONG fileIndex;
  LARGE_INTEGER times[4];
  LARGE_INTEGER endOfFile;
  LARGE_INTEGER allocationSize;
  ULONG fileAttributes;
  ULONG fileNameLength;
  ULONG eaSize;
  CCHAR shortNameLength;
  WCHAR shortName[12];
  LARGE_INTEGER fileId;
  WCHAR fileName[1];
};

using NtQueryDirectoryFileFn = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, IoStatusBlock*, PVOID, ULONG, ULONG,
                                            BOOLEAN, CountedName*, BOOLEAN);

HandleCheck Unchecked(DWORD code) { return HandleCheck{HandlePlace::kUnchecked, code ? code : ERROR_NOT_SUPPORTED, false}; }
HandleCheck Placed(bool at) { return HandleCheck{at ? HandlePlace::kAtPath : HandlePlace::kElsewhere, 0, false}; }
HandleCheck AReparsePoint() { return HandleCheck{HandlePlace::kElsewhere, 0, true}; }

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

struct VolumeFacts {
  bool read = false;
  bool keepsNoLinks = false;
  DWORD serial = 0;
};

// FAT and exFAT keep no links of any kind, and their file identities are positions in a
// folder, not kept by a file: there the entry has nothing to add.
VolumeFacts FactsOfVolume(const std::wstring& root) {
  VolumeFacts facts;
  wchar_t fileSystem[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &facts.serial, nullptr, nullptr, fileSystem, MAX_PATH + 1)) {
    return facts;
  }
  facts.read = true;
  facts.keepsNoLinks =
      SamePath(fileSystem, L"FAT") || SamePath(fileSystem, L"FAT32") || SamePath(fileSystem, L"exFAT");
  return facts;
}

enum class EntryVolume { kPathRoot, kListingFolder };

// The entry of the path's last part in its folder, read without following it, must be the
// object the handle holds. A system that follows a link even when asked to open the link
// itself (Wine does), and that works the final path out by looking the name up again, can
// be beaten by a link swapped in for the open and out again for the lookup; the entry
// names what is at the path now, a link as a link, and its identity is the handle's only
// when the handle holds that very folder or file. volumeOf says which volume the entry's
// identity belongs to: the path's root (no mount point on the way), or the volume of the
// folder that lists it (links on the way allowed).
HandleCheck ByEntryInParent(const BY_HANDLE_FILE_INFORMATION& information, const std::wstring& fullPath,
                            EntryVolume volumeOf) {
  const size_t separator = fullPath.find_last_of(L'\\');
  const std::wstring_view below = BelowRoot(fullPath);
  if (separator == std::wstring::npos || below.empty() || below.size() < 2) return Unchecked(ERROR_BAD_PATHNAME);
  const std::wstring root(fullPath.substr(0, fullPath.size() - below.size()) + L"\\");
  const VolumeFacts volume = FactsOfVolume(root);
  if (!volume.read) return Unchecked(GetLastError());
  // There the handle's own name, checked before, is the only witness.
  if (volume.keepsNoLinks) return volumeOf == EntryVolume::kPathRoot ? Placed(true) : Unchecked(ERROR_NOT_SUPPORTED);
  std::wstring name = fullPath.substr(separator + 1);
  // Without wildcards the listing returns that one name (or none).
  if (name.empty() || name.find_first_of(L"*?<>\"") != std::wstring::npos ||
      name.size() * sizeof(wchar_t) > 0xFFFF) {
    return Unchecked(ERROR_BAD_PATHNAME);
  }
  const std::wstring parentPath = separator + 1 == root.size() ? root : fullPath.substr(0, separator);
  const auto list = SystemFunction<NtQueryDirectoryFileFn>(L"ntdll.dll", "NtQueryDirectoryFile");
  const auto toDosError = SystemFunction<RtlNtStatusToDosErrorFn>(L"ntdll.dll", "RtlNtStatusToDosError");
  if (!list || !toDosError) return Unchecked(ERROR_PROC_NOT_FOUND);
  const UniqueFile parent(CreateFileW(parentPath.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parent) return Unchecked(GetLastError());
  // Room for the entry and the longest name a folder holds.
  std::vector<ULONGLONG> buffer((sizeof(DirectoryEntryWithId) + 256 * sizeof(wchar_t)) / sizeof(ULONGLONG) + 1, 0);
  CountedName mask{static_cast<USHORT>(name.size() * sizeof(wchar_t)), static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                   name.data()};
  IoStatusBlock status{};
  const LONG result = list(parent.get(), nullptr, nullptr, nullptr, &status, buffer.data(),
                           static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG)), kFileIdBothDirectoryInformation,
                           TRUE, &mask, TRUE);
  if (result < 0) return Unchecked(toDosError(result));
  const auto* entry = reinterpret_cast<const DirectoryEntryWithId*>(buffer.data());
  const size_t nameRoom = buffer.size() * sizeof(ULONGLONG) - offsetof(DirectoryEntryWithId, fileName);
  if (entry->fileNameLength > nameRoom) return Unchecked(ERROR_FILENAME_EXCED_RANGE);
  const std::wstring_view listed(entry->fileName, entry->fileNameLength / sizeof(wchar_t));
  if (!SamePath(listed, name)) return Placed(false);
  if (entry->fileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return AReparsePoint();
  const ULONGLONG handleId = (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  const ULONGLONG entryId = static_cast<ULONGLONG>(entry->fileId.QuadPart);
  // A file system that gives no identity cannot be checked this way.
  if (entryId == 0 || entryId == ~0ULL) return Unchecked(ERROR_NOT_SUPPORTED);
  DWORD entrySerial = volume.serial;
  if (volumeOf == EntryVolume::kListingFolder) {
    BY_HANDLE_FILE_INFORMATION folder{};
    if (!GetFileInformationByHandle(parent.get(), &folder)) return Unchecked(GetLastError());
    entrySerial = folder.dwVolumeSerialNumber;
  }
  return Placed(entryId == handleId && entrySerial == information.dwVolumeSerialNumber);
}

}  // namespace

HandleCheck CheckHandleIsAt(HANDLE handle, const std::wstring& fullPath, NameRoute route) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return Unchecked(GetLastError());
  // Opened with FILE_FLAG_OPEN_REPARSE_POINT, a link as the last part is the link itself.
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return AReparsePoint();
  const auto finalPathOf =
      SystemFunction<GetFinalPathNameByHandleWFn>(L"kernel32.dll", "GetFinalPathNameByHandleW");
  HandleCheck byName;
  if (route == NameRoute::kFinalPath || (route == NameRoute::kBest && finalPathOf)) {
    byName = finalPathOf ? ByFinalPath(finalPathOf, handle, fullPath) : Unchecked(ERROR_PROC_NOT_FOUND);
  } else {
    byName = ByNameBelowVolumeRoot(handle, fullPath, information.dwVolumeSerialNumber);
  }
  if (byName.place != HandlePlace::kAtPath) return byName;
  return ByEntryInParent(information, fullPath, EntryVolume::kPathRoot);
}

HandleCheck CheckHandleIsNamedBy(HANDLE handle, const std::wstring& fullPath) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return Unchecked(GetLastError());
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Placed(false);
  const HandleCheck byEntry = ByEntryInParent(information, fullPath, EntryVolume::kListingFolder);
  // Without identities to compare, on a volume that keeps no links either (FAT, exFAT),
  // the handle's own name is the only witness.
  if (byEntry.place == HandlePlace::kUnchecked && byEntry.code == ERROR_NOT_SUPPORTED) {
    return CheckHandleIsAt(handle, fullPath);
  }
  return byEntry;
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
