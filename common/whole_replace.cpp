#include "common/whole_replace.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "common/system_calls.h"

namespace {

constexpr DWORD kChunkBytes = 256 * 1024;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Enough flushes in flight for a file system to commit them together; more only wait.
constexpr size_t kFlushThreads = 8;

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

constexpr ULONG kFileBasicInformation = 4;
constexpr ULONG kFileStandardInformation = 5;
constexpr ULONG kFileInternalInformation = 6;
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileDispositionInformation = 13;
constexpr ULONG kFileAllocationInformation = 19;

// ntdll's file calls, which every Windows NT has (Windows 95, 98 and ME have none); looked
// up once, since a run makes several for each file.
struct NtCalls {
  NtFileInformationFn setInformation = nullptr;
  NtFileInformationFn queryInformation = nullptr;
  RtlNtStatusToDosErrorFn toDosError = nullptr;
  RtlDosPathNameToNtPathNameFn toNtPath = nullptr;
  RtlFreeUnicodeStringFn freeName = nullptr;
  bool ok() const { return setInformation && toDosError && toNtPath && freeName; }
};

const NtCalls& Nt() {
  static const NtCalls calls = [] {
    NtCalls found;
    found.setInformation = SystemFunction<NtFileInformationFn>(L"ntdll.dll", "NtSetInformationFile");
    found.queryInformation = SystemFunction<NtFileInformationFn>(L"ntdll.dll", "NtQueryInformationFile");
    found.toDosError = SystemFunction<RtlNtStatusToDosErrorFn>(L"ntdll.dll", "RtlNtStatusToDosError");
    found.toNtPath = SystemFunction<RtlDosPathNameToNtPathNameFn>(L"ntdll.dll", "RtlDosPathNameToNtPathName_U");
    found.freeName = SystemFunction<RtlFreeUnicodeStringFn>(L"ntdll.dll", "RtlFreeUnicodeString");
    return found;
  }();
  return calls;
}

// Win32 error of setting information on a handle; ERROR_PROC_NOT_FOUND without ntdll.
DWORD SetInformation(HANDLE handle, void* information, ULONG bytes, ULONG kind) {
  const NtCalls& nt = Nt();
  if (!nt.ok()) return ERROR_PROC_NOT_FOUND;
  IoStatusBlock status{};
  const LONG result = nt.setInformation(handle, &status, information, bytes, kind);
  return result < 0 ? nt.toDosError(result) : ERROR_SUCCESS;
}

DWORD QueryInformation(HANDLE handle, void* information, ULONG bytes, ULONG kind) {
  const NtCalls& nt = Nt();
  if (!nt.queryInformation || !nt.toDosError) return ERROR_PROC_NOT_FOUND;
  IoStatusBlock status{};
  const LONG result = nt.queryInformation(handle, &status, information, bytes, kind);
  return result < 0 ? nt.toDosError(result) : ERROR_SUCCESS;
}

// What a copy needs to know of an open file. Asked of ntdll piece by piece where it can
// be: GetFileInformationByHandle also asks for the volume's serial number, which costs
// Wine more than the rest of a copy of a small file.
struct FileFacts {
  DWORD attributes = 0;
  LONGLONG size = 0;
  FILETIME lastWrite{};
  FileIdentity identity;
};

bool QueryFacts(HANDLE file, FileFacts& facts, bool identityOnly) {
  struct {
    LARGE_INTEGER creation, lastAccess, lastWrite, change;
    ULONG attributes;
  } basic{};
  struct {
    LARGE_INTEGER allocation, endOfFile;
    ULONG links;
    BOOLEAN deletePending, directory;
  } standard{};
  LARGE_INTEGER internal{};
  DWORD code = QueryInformation(file, &internal, sizeof internal, kFileInternalInformation);
  if (code == ERROR_SUCCESS && !identityOnly) {
    code = QueryInformation(file, &basic, sizeof basic, kFileBasicInformation);
    if (code == ERROR_SUCCESS) code = QueryInformation(file, &standard, sizeof standard, kFileStandardInformation);
  }
  if (code == ERROR_SUCCESS) {
    facts.identity.index = internal.QuadPart;
    facts.attributes = basic.attributes;
    if (standard.directory) facts.attributes |= FILE_ATTRIBUTE_DIRECTORY;
    facts.size = standard.endOfFile.QuadPart;
    facts.lastWrite.dwLowDateTime = basic.lastWrite.LowPart;
    facts.lastWrite.dwHighDateTime = static_cast<DWORD>(basic.lastWrite.HighPart);
    return true;
  }
  if (code != ERROR_PROC_NOT_FOUND && code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
      code != ERROR_INVALID_FUNCTION) {
    SetLastError(code);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  facts.attributes = info.dwFileAttributes;
  facts.size = (static_cast<LONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.lastWrite = info.ftLastWriteTime;
  facts.identity.index = (static_cast<LONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Renames the file open as handle over destination: the file renamed is the one written
// through the handle, whatever has happened to its name meanwhile. Win32 error code.
DWORD RenameByHandle(HANDLE handle, const std::wstring& destination) {
  const NtCalls& nt = Nt();
  if (!nt.ok()) return ERROR_PROC_NOT_FOUND;
  CountedName ntPath{};
  if (!nt.toNtPath(destination.c_str(), &ntPath, nullptr, nullptr)) return ERROR_INVALID_NAME;
  struct RenameHeader {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
  };
  const size_t bytes = offsetof(RenameHeader, fileName) + ntPath.length;
  std::vector<unsigned char> buffer(std::max(bytes, sizeof(RenameHeader)), 0);
  RenameHeader* rename = reinterpret_cast<RenameHeader*>(buffer.data());
  rename->replaceIfExists = TRUE;
  rename->rootDirectory = nullptr;
  rename->fileNameLength = ntPath.length;
  memcpy(rename->fileName, ntPath.buffer, ntPath.length);
  nt.freeName(&ntPath);
  return SetInformation(handle, rename, static_cast<ULONG>(bytes), kFileRenameInformation);
}

// A file of ours that a replacement cut short may have left, read-only at worst. Deleting
// a link removes the link, never what it points to. False with the error when it stays:
// ERROR_SHARING_VIOLATION when a replacement in another process has it open.
bool ClearLeftover(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path.c_str()) != FALSE;
}

// Whether two names are equal, ASCII letters folded as the file system folds them.
bool SameNameAscii(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x - L'A' + L'a');
    if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y - L'A' + L'a');
    if (x != y) return false;
  }
  return true;
}

// Windows 95, 98 and ME (the high bit of GetVersion) rename only onto a free name, and
// only by name.
bool HasReplacingRename() { return (GetVersion() & 0x80000000u) == 0; }

// The destination held for writing and replacing while the source is opened, or none when
// it is not there (or its folder is missing: the copy itself meets that and says so). A
// destination that another program holds open so that it cannot be replaced, but lets
// others write it, is held for writing only (shared: the copy then goes into it). False,
// as CopyFileW would fail, when it can be neither: nothing is copied for a file in use.
bool HoldDestination(const wchar_t* destination, UniqueFile& held, bool& putBack) {
  held.reset(CreateFileW(destination, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (held) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND && !putBack && PutBackSetAside(destination)) {
    putBack = true;
    return HoldDestination(destination, held, putBack);
  }
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    SetLastError(code);
    return true;
  }
  if (code != ERROR_SHARING_VIOLATION) return false;
  held.reset(CreateFileW(destination, GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(held);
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

bool SeekTo(HANDLE file, LONGLONG offset) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != FALSE;
}

bool EndAt(HANDLE file, LONGLONG offset) { return SeekTo(file, offset) && SetEndOfFile(file) != FALSE; }

// Copies from in (from where it stands) to out; the bytes copied in copied.
bool CopyBytes(HANDLE in, HANDLE out, LONGLONG& copied) {
  std::string buffer(kChunkBytes, '\0');
  copied = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), kChunkBytes, &got, nullptr)) return false;
    if (got == 0) return true;
    if (!WriteAll(out, buffer.data(), got)) return false;
    copied += got;
  }
}

// Room for size bytes in file before any byte of it is changed: its allocation grown where
// the system can (so that a full disk says so now, not halfway through), else its end.
bool ReserveRoom(HANDLE file, LONGLONG size) {
  LARGE_INTEGER current{};
  if (!GetFileSizeEx(file, &current)) return false;
  if (size <= current.QuadPart) return true;
  LARGE_INTEGER allocation;
  allocation.QuadPart = size;
  const DWORD code = SetInformation(file, &allocation, sizeof allocation, kFileAllocationInformation);
  if (code != ERROR_SUCCESS && code != ERROR_PROC_NOT_FOUND && code != ERROR_INVALID_PARAMETER &&
      code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_FUNCTION) {
    SetLastError(code);
    return false;
  }
  if (EndAt(file, size)) return true;
  KeepLastError keep;
  EndAt(file, current.QuadPart);
  return false;
}

DWORD WINAPI FlushWorker(void* parameter);

struct FlushWork {
  WholeReplacement* const* items;
  size_t count;
  volatile LONG next;
};

void FlushSome(FlushWork& work) {
  for (;;) {
    const LONG index = InterlockedIncrement(&work.next) - 1;
    if (index < 0 || static_cast<size_t>(index) >= work.count) return;
    if (work.items[index]) work.items[index]->Flush();
  }
}

DWORD WINAPI FlushWorker(void* parameter) {
  FlushSome(*static_cast<FlushWork*>(parameter));
  return 0;
}

}  // namespace

bool PutBackSetAside(const wchar_t* destination) {
  const std::wstring aside = SetAsidePathFor(destination);
  return MoveFileW(aside.c_str(), destination) != FALSE;
}

void ClearLeftoversIn(const std::wstring& folder) {
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
  for (const wchar_t* suffix : {L".~psnew", L".~psold"}) {
    const std::wstring_view wanted(suffix);
    WIN32_FIND_DATAW data{};
    UniqueFind find(FindFirstFileW((base + L"*" + suffix).c_str(), &data));
    if (!find) continue;
    do {
      const std::wstring name = data.cFileName;
      // The pattern also matches short names; only a long name with the suffix is ours.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name.size() <= wanted.size() ||
          !SameNameAscii(std::wstring_view(name).substr(name.size() - wanted.size()), wanted)) {
        continue;
      }
      const std::wstring path = base + name;
      if (wanted == L".~psnew") {
        ClearLeftover(path);
        continue;
      }
      const std::wstring destination = base + name.substr(0, name.size() - wanted.size());
      if (SetAsidePathFor(destination) != path) continue;
      if (GetFileAttributesW(destination.c_str()) == INVALID_FILE_ATTRIBUTES &&
          GetLastError() == ERROR_FILE_NOT_FOUND) {
        MoveFileW(path.c_str(), destination.c_str());
      } else {
        ClearLeftover(path);
      }
    } while (FindNextFileW(find.get(), &data));
  }
}

bool ReplaceByTwoRenames(const wchar_t* temporary, const wchar_t* destination) {
  const std::wstring aside = SetAsidePathFor(destination);
  bool hadOld = MoveFileW(destination, aside.c_str()) != FALSE;
  if (!hadOld) {
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      // The destination is there, so the set-aside file is the old bytes of a
      // replacement that had put its new file in place: no longer needed.
      if (!ClearLeftover(aside)) return false;
      hadOld = MoveFileW(destination, aside.c_str()) != FALSE;
      code = GetLastError();
    } else if (code == ERROR_FILE_NOT_FOUND && PutBackSetAside(destination)) {
      hadOld = MoveFileW(destination, aside.c_str()) != FALSE;
      code = GetLastError();
    }
    if (!hadOld && code != ERROR_FILE_NOT_FOUND) {
      SetLastError(code);
      return false;
    }
  }
  if (!MoveFileW(temporary, destination)) {
    KeepLastError keep;
    if (hadOld) MoveFileW(aside.c_str(), destination);
    return false;
  }
  if (hadOld) ClearLeftover(aside);
  return true;
}

WholeReplacement::~WholeReplacement() { Discard(); }

WholeReplacement::WholeReplacement(WholeReplacement&& other) noexcept { *this = std::move(other); }

WholeReplacement& WholeReplacement::operator=(WholeReplacement&& other) noexcept {
  if (this == &other) return *this;
  Discard();
  destination_ = std::move(other.destination_);
  temporary_ = std::move(other.temporary_);
  out_ = std::move(other.out_);
  sourceAttributes_ = other.sourceAttributes_;
  sourceWriteTime_ = other.sourceWriteTime_;
  destinationExisted_ = other.destinationExisted_;
  destinationIdentity_ = other.destinationIdentity_;
  flushed_ = other.flushed_;
  flushError_ = other.flushError_;
  return *this;
}

// Deletes the temporary file through its handle where the system can, so that no other
// file of that name is ever deleted; by name otherwise. Nothing without a handle.
void WholeReplacement::Discard() {
  if (!out_) return;
  KeepLastError keep;
  BOOLEAN deleteFile = TRUE;
  const bool deleted = SetInformation(out_.get(), &deleteFile, sizeof deleteFile, kFileDispositionInformation) ==
                       ERROR_SUCCESS;
  out_.reset();
  if (!deleted) ClearLeftover(temporary_);
}

// The temporary file gone: through its handle while that is open; by name once a rename
// by name (which needs it closed) has left it there.
void WholeReplacement::RemoveTemporary() {
  if (out_) {
    Discard();
  } else {
    KeepLastError keep;
    ClearLeftover(temporary_);
  }
}

bool WholeReplacement::OpenTemporary(DWORD attributes) {
  // Created, never opened: a file or a link planted under the name is never written
  // through. Shared with no one, so that no one can change, rename or delete it until it
  // is in place.
  for (int attempt = 0; attempt < 2; ++attempt) {
    out_.reset(CreateFileW(temporary_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           attributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (out_) return true;
    const DWORD code = GetLastError();
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt > 0) return false;
    // Left by a replacement of this file that was cut short; or one under way in another
    // process, whose handle shares nothing: the file is in use, as CopyFileW would say.
    if (!ClearLeftover(temporary_)) return false;
  }
  return false;
}

bool WholeReplacement::Write(const wchar_t* source, const wchar_t* destination,
                             const std::vector<FileIdentity>& notFrom) {
  Discard();
  destination_ = destination;
  flushed_ = false;
  flushError_ = ERROR_SUCCESS;
  destinationExisted_ = false;
  destinationIdentity_ = FileIdentity();

  UniqueFile held;
  bool putBack = false;
  if (!HoldDestination(destination, held, putBack)) return false;
  if (held) {
    FileFacts heldFacts;
    if (!QueryFacts(held.get(), heldFacts, true)) return false;
    destinationExisted_ = true;
    destinationIdentity_ = heldFacts.identity;
  }
  // Opened while the destination is held for writing: a source that is the destination
  // itself is refused with the sharing violation a copy onto itself gets from CopyFileW.
  UniqueFile in(CreateFileW(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return false;
  held.reset();
  FileFacts info;
  if (!QueryFacts(in.get(), info, false)) return false;
  if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (std::find(notFrom.begin(), notFrom.end(), info.identity) != notFrom.end()) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }

  constexpr DWORD kNotOnCreate = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                 FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_SPARSE_FILE;
  DWORD attributes = info.attributes & ~kNotOnCreate;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  temporary_ = TemporaryPathFor(destination);
  if (!OpenTemporary(attributes)) return false;
  sourceAttributes_ = info.attributes;
  sourceWriteTime_ = info.lastWrite;

  // The whole size first: a disk that cannot hold the file says so before any byte is
  // written, and the file is not left to grow piece by piece.
  LONGLONG written = 0;
  const bool ok = (info.size == 0 || (EndAt(out_.get(), info.size) && SeekTo(out_.get(), 0))) &&
                  CopyBytes(in.get(), out_.get(), written) &&
                  // A source that changed size while it was read gives a file of the bytes read.
                  (written == info.size || EndAt(out_.get(), written)) &&
                  SetFileTime(out_.get(), nullptr, nullptr, &info.lastWrite);
  if (!ok) {
    Discard();
    return false;
  }
  return true;
}

bool WholeReplacement::Flush() {
  if (!out_) {
    flushError_ = ERROR_INVALID_HANDLE;
  } else if (!FlushFileBuffers(out_.get())) {
    flushError_ = GetLastError();
  } else {
    flushError_ = ERROR_SUCCESS;
    flushed_ = true;
  }
  SetLastError(flushError_);
  return flushError_ == ERROR_SUCCESS;
}

bool WholeReplacement::Commit() {
  if (!out_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The bytes are on the disk before the rename can be: a rename that outlives a power
  // failure never puts a file whose bytes did not.
  if (!flushed_ && (flushError_ != ERROR_SUCCESS || !Flush())) {
    const DWORD code = flushError_;
    Discard();
    SetLastError(code);
    return false;
  }
  DWORD code = ERROR_SUCCESS;
  if (HasReplacingRename()) {
    code = RenameByHandle(out_.get(), destination_);
    if (code == ERROR_PROC_NOT_FOUND) {
      // No rename by handle: by name, with the handle closed.
      out_.reset();
      code = MoveFileExW(temporary_.c_str(), destination_.c_str(), MOVEFILE_REPLACE_EXISTING) ? ERROR_SUCCESS
                                                                                               : GetLastError();
    }
  } else {
    out_.reset();
    code = ReplaceByTwoRenames(temporary_.c_str(), destination_.c_str()) ? ERROR_SUCCESS : GetLastError();
  }
  if (code != ERROR_SUCCESS) {
    // A rename refused where the destination is there: another program has it open, which
    // a plain copy would not have minded as long as that program lets others write it.
    if (destinationExisted_ && (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)) {
      return CopyIntoDestination(code);
    }
    RemoveTemporary();
    SetLastError(code);
    return false;
  }
  out_.reset();
  // Read-only last: the bytes are in place whatever happens to the attribute.
  if (sourceAttributes_ & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(destination_.c_str(),
                       sourceAttributes_ & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool WholeReplacement::CopyIntoDestination(DWORD renameError) {
  // Never through a link: a destination that is one is replaced or left, not written.
  UniqueFile target(CreateFileW(destination_.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  FileFacts targetFacts;
  DWORD code = ERROR_SUCCESS;
  if (!target) {
    code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) code = renameError;
  } else if (!QueryFacts(target.get(), targetFacts, false)) {
    code = GetLastError();
  } else if (targetFacts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    code = renameError;
  }
  // The new bytes, from the file that holds them: on Windows 95, 98 and ME it was closed
  // for the renames.
  UniqueFile reopened;
  HANDLE from = out_.get();
  if (code == ERROR_SUCCESS && !out_) {
    reopened.reset(CreateFileW(temporary_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    from = reopened.get();
    if (!reopened) code = GetLastError();
  }
  LARGE_INTEGER size{};
  LONGLONG copied = 0;
  if (code == ERROR_SUCCESS &&
      !(GetFileSizeEx(from, &size) && ReserveRoom(target.get(), size.QuadPart) && SeekTo(from, 0) &&
        SeekTo(target.get(), 0) && CopyBytes(from, target.get(), copied) && EndAt(target.get(), copied) &&
        SetFileTime(target.get(), nullptr, nullptr, &sourceWriteTime_) && FlushFileBuffers(target.get()))) {
    code = GetLastError();
  }
  target.reset();
  reopened.reset();
  RemoveTemporary();
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    return false;
  }
  // The attributes a copy gives: the source's.
  constexpr DWORD kNotSet = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_COMPRESSED |
                            FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_SPARSE_FILE;
  const DWORD attributes = sourceAttributes_ & ~kNotSet;
  SetFileAttributesW(destination_.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
  SetLastError(ERROR_SUCCESS);
  return true;
}

void FlushTogether(WholeReplacement* const* replacements, size_t count) {
  FlushWork work{replacements, count, 0};
  HANDLE threads[kFlushThreads - 1];
  size_t started = 0;
  const size_t wanted = std::min(kFlushThreads, count);
  while (started + 1 < wanted) {
    const HANDLE thread = CreateThread(nullptr, 0, FlushWorker, &work, 0, nullptr);
    if (!thread) break;  // the threads there are, this one among them, do the rest
    threads[started++] = thread;
  }
  FlushSome(work);
  if (started > 0) WaitForMultipleObjects(static_cast<DWORD>(started), threads, TRUE, INFINITE);
  for (size_t i = 0; i < started; ++i) CloseHandle(threads[i]);
}

bool ReplaceFileWhole(const wchar_t* source, const wchar_t* destination) {
  WholeReplacement replacement;
  return replacement.Write(source, destination) && replacement.Flush() && replacement.Commit();
}
