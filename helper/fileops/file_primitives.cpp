#include "helper/fileops/file_primitives.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <string>

#include "common/staging_path.h"
#include "common/text_format.h"
#include "common/whole_replace.h"
#include "helper/fileops/agent_link.h"
#include "helper/base/windows_family.h"
#include "helper/fileops/wininit_rename.h"
#include "helper/support/log.h"

namespace {

constexpr size_t kContextUnits = 1024;
// Pairs written and flushed together before they are put in place: enough for the flushes
// to be committed together, few enough to bound the handles held open.
constexpr size_t kChunkPairs = 256;
constexpr wchar_t kCopyResetFailed[] = L"fileCopy(src, dst) ::SetFileAttributes(%ls, FILE_ATTRIBUTE_NORMAL)";
constexpr wchar_t kCopyFailed[] = L"fileCopy(src, dst) ::CopyFile(%ls, %ls, FALSE)";

// Logs the failure of the call just made: its error code is taken before the context
// text is built, so that nothing the formatting does can change it. A context longer
// than 1023 units is cut. Returns the code.
DWORD LogFailure(const wchar_t* format, ...) {
  const DWORD code = GetLastError();
  wchar_t context[kContextUnits];
  va_list args;
  va_start(args, format);
  FormatIntoV(context, kContextUnits, format, args);
  va_end(args);
  SetLastError(code);
  return LogLastError(context);
}

}  // namespace

int fileCopy(const wchar_t* source, const wchar_t* destination, int resetAttributes) {
  if (resetAttributes && !SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL)) {
    LogFailure(kCopyResetFailed, destination);
  }
  // A copy into place replaces the file whole, so that a failure halfway (a full disk, a
  // source that cannot be read to its end) leaves its old bytes. The backup copies go into
  // a folder of their own and are copied as they are.
  const BOOL copied = resetAttributes ? ReplaceFileWhole(source, destination) : CopyFileW(source, destination, FALSE);
  if (copied) return 1;
  LogFailure(kCopyFailed, source, destination);
  return 0;
}

int fileMove(const wchar_t* source, const wchar_t* destination, int resetAttributes) {
  // Usually fails because the destination does not exist yet; the route decides.
  if (resetAttributes && !SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL)) {
    LogFailure(L"fileMove() ::SetFileAttributes(%ls, FILE_ATTRIBUTE_NORMAL)", destination);
  }
  const int family = GetWindowsFamily();
  if (family == Win95 || family == Win98 || family == WinME) {
    return AddWinInitRename(source, destination) ? 1 : 0;
  }
  if (family >= WinVista) return fileMove1(source, destination) ? 1 : 0;

  // Every other system: a copy beside the destination, renamed over it when Windows
  // next starts. Nothing is replaced now.
  // The staging copy is made whole as well: a staging copy cut short would be renamed over
  // the file at the next start. One whose copy failed is removed, so that no older staging
  // copy is renamed in its place either.
  const std::wstring staging = StagingPath(destination);
  if (!ReplaceFileWhole(source, staging.c_str())) {
    const DWORD code = GetLastError();
    DeleteFileW(staging.c_str());
    SetLastError(code);
    LogFailure(L"fileMove() ::CopyFile(%ls, %ls, FALSE", source, staging.c_str());
    return 0;
  }
  if (!MoveFileExW(staging.c_str(), destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
    LogFailure(L"fileMove() ::MoveFileEx(%ls, %ls, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)",
               staging.c_str(), destination);
    return 0;
  }
  return 1;
}

int fileDelete(const wchar_t* path) {
  if (!SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) {
    LogFailure(L"fileDelete() ::SetFileAttributes(%ls, FILE_ATTRIBUTE_NORMAL)", path);
  }
  if (DeleteFileW(path)) return 1;
  LogFailure(L"fileDelete() ::DeleteFile(%ls)", path);
  return 0;
}

int removeDirectory(const wchar_t* path) {
  if (!SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) {
    LogFailure(L"removeDirectory() ::SetFileAttributes(%ls, FILE_ATTRIBUTE_NORMAL)", path);
  }
  if (RemoveDirectoryW(path)) return 1;
  // A folder that is not there counts as removed; a missing parent (3) does not.
  const DWORD code = LogFailure(L"removeDirectory() ::RemoveDirectory(%ls)", path);
  return code == ERROR_FILE_NOT_FOUND ? 1 : 0;
}

int fileCopy1(const wchar_t* source, const wchar_t* destination) {
  if (!IsWin2000OrLater()) return fileCopy(source, destination, 1);
  if (LaunchUpdate(source, destination, UPDATE_COPY) == 1) return 1;
  LogFailure(L"fileCopy1(src, dst) LaunchUpdate(%ls, %ls, UPDATE_COPY)", source, destination);
  return 0;
}

int fileMove1(const wchar_t* source, const wchar_t* destination) {
  if (LaunchUpdate(source, destination, UPDATE_MOVE) == 1) return 1;
  LogFailure(L"fileMove1 LaunchUpdate(%ls, %ls, UPDATE_MOVE)", source, destination);
  return 0;
}

ChunkedCopies::ChunkedCopies(const std::vector<std::wstring>& sources, const std::vector<std::wstring>& destinations)
    : sources_(sources), destinations_(destinations) {}

void ChunkedCopies::PrepareFrom(size_t first) {
  chunk_.clear();
  first_ = first;
  const size_t end = std::min(sources_.size(), first + kChunkPairs);
  chunk_.resize(end - first);
  // Each destination folder, once a run: what a run cut short left there goes first.
  for (size_t i = first; i < end; ++i) {
    const std::wstring& destination = destinations_[i];
    const size_t separator = destination.find_last_of(L"\\/");
    if (separator == std::wstring::npos) continue;
    std::wstring folder = destination.substr(0, separator + 1);
    CharUpperBuffW(folder.data(), static_cast<DWORD>(folder.size()));
    if (swept_.insert(folder).second) ClearLeftoversIn(destination.substr(0, separator + 1));
  }
  // The files about to be replaced: a later pair that copies from one of them must copy
  // the bytes it will hold, so it is copied in its turn.
  std::vector<FileIdentity> pending;
  std::vector<WholeReplacement*> written;
  for (size_t i = first; i < end; ++i) {
    Prepared& prepared = chunk_[i - first];
    const wchar_t* destination = destinations_[i].c_str();
    prepared.resetError = SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL) ? ERROR_SUCCESS : GetLastError();
    if (!prepared.replacement.Write(sources_[i].c_str(), destination, pending)) continue;
    if (prepared.replacement.destinationExisted()) pending.push_back(prepared.replacement.destinationIdentity());
    written.push_back(&prepared.replacement);
  }
  FlushTogether(written.data(), written.size());
}

int ChunkedCopies::Copy(size_t index) {
  if (index < first_ || index >= first_ + chunk_.size()) PrepareFrom(index);
  Prepared& prepared = chunk_[index - first_];
  const wchar_t* source = sources_[index].c_str();
  const wchar_t* destination = destinations_[index].c_str();
  if (!prepared.replacement.written()) return fileCopy(source, destination, 1);
  if (prepared.resetError != ERROR_SUCCESS) {
    SetLastError(prepared.resetError);
    LogFailure(kCopyResetFailed, destination);
  }
  if (prepared.replacement.Commit()) return 1;
  LogFailure(kCopyFailed, source, destination);
  return 0;
}
