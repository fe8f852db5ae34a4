#include "common/whole_replace.h"

#include "common/unique_handle.h"

namespace {

constexpr wchar_t kTemporaryName[] = L"~psnew.tmp";
constexpr wchar_t kSetAsideName[] = L"~psold.tmp";
constexpr DWORD kChunkBytes = 256 * 1024;

std::wstring BesidePath(std::wstring_view destination, const wchar_t* name) {
  const size_t separator = destination.find_last_of(L"\\/");
  const size_t cut = separator == std::wstring_view::npos ? 0 : separator + 1;
  std::wstring path(destination.substr(0, cut));
  path.append(name);
  return path;
}

// Restores the last error of the step that failed once the clean-up calls are done.
class KeepLastError {
 public:
  KeepLastError() : code_(GetLastError()) {}
  ~KeepLastError() { SetLastError(code_); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  DWORD code_;
};

// A file of ours that a run cut short may have left, read-only at worst. Deleting a link
// removes the link, never what it points to.
void ClearLeftover(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return;
  if (GetLastError() != ERROR_ACCESS_DENIED) return;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

void RemoveTemporary(const std::wstring& path) {
  KeepLastError keep;
  ClearLeftover(path);
}

// Windows 95, 98 and ME (the high bit of GetVersion) rename only onto a free name.
bool HasReplacingRename() { return (GetVersion() & 0x80000000u) == 0; }

// The destination held for writing and replacing, or none when it is not there yet (or
// its folder is missing: the copy itself meets that and says so). False, as CopyFileW
// would fail, when another program holds it so that it cannot be written or replaced:
// nothing is copied for a file that is in use.
bool HoldDestination(const wchar_t* destination, UniqueFile& held) {
  held.reset(CreateFileW(destination, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (held) return true;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// A write that the system takes only in part (Wine does so when the disk fills) is
// carried on; one that takes nothing means the disk is full, as Windows says it.
bool WriteAll(HANDLE file, const char* bytes, DWORD count) {
  while (count > 0) {
    DWORD put = 0;
    if (!WriteFile(file, bytes, count, &put, nullptr)) return false;
    if (put == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    bytes += put;
    count -= put;
  }
  return true;
}

// Writes the source's bytes into a new file at temporary (never an existing one, so never
// through a link planted there) and flushes them, so that what the rename puts in place
// is on the disk. The new file has the source's last-write time.
bool WriteCopy(HANDLE in, const BY_HANDLE_FILE_INFORMATION& info, const std::wstring& temporary) {
  constexpr DWORD kNotOnCreate = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                                 FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_COMPRESSED |
                                 FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_SPARSE_FILE;
  DWORD attributes = info.dwFileAttributes & ~kNotOnCreate;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  UniqueFile out(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             attributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!out) return false;
  // The whole size first: a disk that cannot hold the file says so before any byte is
  // written, and the file is not left to grow piece by piece.
  LARGE_INTEGER size;
  size.LowPart = info.nFileSizeLow;
  size.HighPart = static_cast<LONG>(info.nFileSizeHigh);
  if (size.QuadPart > 0) {
    if (!SetFilePointerEx(out.get(), size, nullptr, FILE_BEGIN) || !SetEndOfFile(out.get())) return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(out.get(), start, nullptr, FILE_BEGIN)) return false;
  }
  std::string buffer(kChunkBytes, '\0');
  LONGLONG written = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), kChunkBytes, &got, nullptr)) return false;
    if (got == 0) break;
    if (!WriteAll(out.get(), buffer.data(), got)) return false;
    written += got;
  }
  // A source that changed size while it was read gives a file of the bytes read.
  if (written != size.QuadPart) {
    LARGE_INTEGER end;
    end.QuadPart = written;
    if (!SetFilePointerEx(out.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(out.get())) return false;
  }
  if (!SetFileTime(out.get(), nullptr, nullptr, &info.ftLastWriteTime)) return false;
  return FlushFileBuffers(out.get()) != FALSE;
}

}  // namespace

std::wstring TemporaryPathFor(std::wstring_view destination) {
  return BesidePath(destination, kTemporaryName);
}

std::wstring SetAsidePathFor(std::wstring_view destination) {
  return BesidePath(destination, kSetAsideName);
}

bool ReplaceByTwoRenames(const wchar_t* temporary, const wchar_t* destination) {
  const std::wstring aside = SetAsidePathFor(destination);
  ClearLeftover(aside);
  const bool hadOld = MoveFileW(destination, aside.c_str()) != FALSE;
  if (!hadOld && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  if (!MoveFileW(temporary, destination)) {
    KeepLastError keep;
    if (hadOld) MoveFileW(aside.c_str(), destination);
    return false;
  }
  if (hadOld) ClearLeftover(aside);
  return true;
}

bool ReplaceFileWhole(const wchar_t* source, const wchar_t* destination) {
  UniqueFile held;
  if (!HoldDestination(destination, held)) return false;
  // Opened while the destination is held for writing: a source that is the destination
  // itself is refused with the sharing violation a copy onto itself gets from CopyFileW.
  UniqueFile in(CreateFileW(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return false;
  held.reset();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(in.get(), &info)) return false;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }

  const std::wstring temporary = TemporaryPathFor(destination);
  ClearLeftover(temporary);
  if (!WriteCopy(in.get(), info, temporary)) {
    RemoveTemporary(temporary);
    return false;
  }
  in.reset();
  const bool replaced =
      HasReplacingRename()
          ? MoveFileExW(temporary.c_str(), destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE
          : ReplaceByTwoRenames(temporary.c_str(), destination);
  if (!replaced) {
    RemoveTemporary(temporary);
    return false;
  }
  // Read-only last: the bytes are in place whatever happens to the attribute.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    KeepLastError keep;
    SetFileAttributesW(destination, info.dwFileAttributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  }
  return true;
}
