#include "helper/update/backup_copy.h"

#include <windows.h>
#include <sddl.h>

#include "common/handle_path.h"
#include "common/held_folder.h"
#include "common/text_format.h"
#include "helper/base/process_state.h"
#include "helper/base/running_user.h"
#include "helper/fileops/file_primitives.h"
#include "helper/base/windows_family.h"
#include "helper/support/log.h"

namespace {

// Upper-cased copy for comparing file names the way the file system does.
std::wstring FoldCase(const std::wstring& text) {
  std::wstring folded = text;
  if (!folded.empty()) CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  return folded;
}

// The backup folder's own path, without the separator that ends GetBackupFolder().
std::wstring BareFolder(const std::wstring& folder) {
  return folder.empty() ? folder : folder.substr(0, folder.size() - 1);
}

// A junction or symbolic link where the backup folder should be. The handle shows it on
// Windows; the name's attributes as well, for systems (Wine) whose handle shows the
// target. When neither can be read, it counts as a link: nothing is done through it.
bool IsLink(const std::wstring& bare, HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder, &info)) return true;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  const DWORD byName = GetFileAttributesW(bare.c_str());
  return byName == INVALID_FILE_ATTRIBUTES || (byName & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void LogLine(const std::wstring& text) {
  const std::optional<std::wstring> logPath = GetLogPath(State().instance);
  if (logPath) WriteLog(*logPath, text);
}

// Whether the backup folder this run made is still the folder at its path: the same folder,
// by its identity, not one put in its place (from outside Windows, or through a parent
// renamed away) nor one that cannot be told apart. Said once; from then on it is never
// the folder at its path, so nothing is restored from or deleted in whatever is there.
bool HeldFolderStillAtItsPath() {
  HeldBackupFolder& held = State().backupFolder;
  if (held.replaced) return false;
  const std::wstring bare = BareFolder(held.path);
  if (held.handle) {
    const std::optional<std::wstring> full = FullPathOf(bare);
    if (full && CheckHandleIsNamedBy(held.handle.get(), *full).place == HandlePlace::kAtPath) return true;
  }
  held.replaced = true;
  LogLine(Format(L"Backup folder %ls is no longer the one this run made: nothing is restored from it or deleted in it.",
                 bare.c_str()));
  return false;
}

// Removes the link itself (RemoveDirectoryW takes a folder link away, never its target)
// and says so in one line.
bool RemoveLinkInsteadOfFolder(const std::wstring& bare) {
  const bool removed = RemoveDirectoryW(bare.c_str()) != FALSE;
  LogLine(removed ? Format(L"Backup folder %ls was a junction or symbolic link: the link was removed, "
                           L"its target left alone.",
                           bare.c_str())
                  : Format(L"Backup folder %ls is a junction or symbolic link that cannot be removed: "
                           L"the update goes on without a backup.",
                           bare.c_str()));
  return removed;
}

// Deletes the files of the (pinned) backup folder. An entry that is a link is removed as a
// link: a folder link is left like any folder inside, a file link deleted (DeleteFileW
// removes the link, not its target), and neither is listed or changed through.
void DeleteBackupEntries(const std::wstring& folder) {
  WIN32_FIND_DATAW data{};
  UniqueFind find(FindFirstFileW((folder + L"*.*").c_str(), &data));
  if (!find) return;
  do {
    const std::wstring name = data.cFileName;
    const DWORD attributes = data.dwFileAttributes;
    if (name == L"." || name == L".." || (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const std::wstring path = folder + name;
    if (DeleteFileW(path.c_str()) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // Backup copies keep their sources' attributes: a read-only, hidden or system one must
    // go as well, or the folder stays, and a later backup of the same file meets a hidden
    // file that CopyFileW refuses to overwrite.
    constexpr DWORD kBlocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (attributes & kBlocking) {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(find.get(), &data));
}

// Windows 95, 98 and ME keep no access lists.
bool KeepsAccessLists() { return (GetVersion() & 0x80000000u) == 0; }

// The new folder's security descriptor, or none where there is no user to name or no
// access lists to keep (the folder then gets what it inherits, as before).
UniqueLocal BackupFolderDescriptor() {
  if (!KeepsAccessLists()) return UniqueLocal();
  const std::optional<std::wstring> sid = RunningUserSid();
  if (!sid) return UniqueLocal();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(BackupFolderSddl(*sid).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return UniqueLocal();
  }
  return UniqueLocal(descriptor);
}

// One copy into place: on WinVista the update agent does it.
int CopyIntoPlace(int family, const std::wstring& source, const std::wstring& destination) {
  if (family == WinVista) return fileCopy1(source.c_str(), destination.c_str());
  return fileCopy(source.c_str(), destination.c_str(), 1);
}

}  // namespace

std::wstring FileNamePart(std::wstring_view path) {
  // Windows takes "/" for "\" in a path: "C:/NewFiles/b.dll" names b.dll as well.
  const size_t last = path.find_last_of(L"\\/");
  if (last == std::wstring_view::npos) return std::wstring();
  return std::wstring(path.substr(last + 1));
}

bool IsExcusedHelpFile(std::wstring_view source) {
  if (source.find(L".chm") == std::wstring_view::npos) return false;
  return source.find(L"PS_") != std::wstring_view::npos ||
         source.find(L"ps_") != std::wstring_view::npos ||
         source.find(L"Ps_") != std::wstring_view::npos;
}

std::wstring UniqueBackupName(const std::wstring& name, const std::vector<std::wstring>& taken) {
  BackupNames names;
  for (const std::wstring& earlier : taken) names.Add(earlier);
  return names.Unique(name);
}

void BackupNames::Add(const std::wstring& name) { folded_.insert(FoldCase(name)); }

bool BackupNames::Taken(const std::wstring& name) const { return folded_.count(FoldCase(name)) != 0; }

std::wstring BackupNames::Unique(const std::wstring& name) const {
  if (name.empty() || !Taken(name)) return name;
  // "(n)" goes before the extension so that the saved file keeps its type; a leading dot
  // alone (".config") is no extension.
  const size_t dot = name.rfind(L'.');
  const bool hasExtension = dot != std::wstring::npos && dot > 0;
  const std::wstring stem = hasExtension ? name.substr(0, dot) : name;
  const std::wstring extension = hasExtension ? name.substr(dot) : std::wstring();
  for (unsigned number = 2;; ++number) {
    std::wstring candidate = Format(L"%ls(%u)%ls", stem.c_str(), number, extension.c_str());
    if (!Taken(candidate)) return candidate;
  }
}

std::wstring GetBackupFolder() {
  const ProcessState& state = State();
  const std::wstring& base = state.dataFolder.empty() ? state.programFolder : state.dataFolder;
  return base + L"\\" + kBackupFolderName;
}

std::wstring GetBackupPath(const std::wstring& path) { return GetBackupFolder() + FileNamePart(path); }

std::wstring BackupFolderSddl(const std::wstring& userSid) {
  return L"D:P(A;OICI;FA;;;" + userSid + L")(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
}

void RemoveBackupFolder() {
  HeldBackupFolder& held = State().backupFolder;
  if (held.handle || held.replaced) {
    // The folder this run made, emptied while it is held and still the one at its path;
    // the hold ends only for its removal, which our own handle would refuse.
    const bool ours = HeldFolderStillAtItsPath();
    const std::wstring folder = held.path;
    UniqueFile handle = std::move(held.handle);
    held = HeldBackupFolder();
    if (!ours) return;
    DeleteBackupEntries(folder);
    handle.reset();
    removeDirectory(folder.c_str());
    return;
  }
  // What an earlier run left: held while it is emptied, so that it cannot be swapped for
  // another folder or a link between the check and the deletions.
  const std::wstring folder = GetBackupFolder();
  const std::wstring bare = BareFolder(folder);
  UniqueFile pin = OpenFolderHeld(bare);
  if (pin && IsLink(bare, pin.get())) {
    pin.reset();
    RemoveLinkInsteadOfFolder(bare);
    return;
  }
  if (pin) DeleteBackupEntries(folder);
  pin.reset();
  removeDirectory(folder.c_str());
}

bool CreateBackupFolder() {
  const std::wstring folder = GetBackupFolder();
  const std::wstring bare = BareFolder(folder);
  // No template folder: CreateDirectoryExW makes the new folder a junction when its
  // template is one. The plain attributes the template would have given are set as it is
  // made.
  const DWORD templateAttributes = GetFileAttributesW(State().programFolder.c_str());
  constexpr DWORD kCopied = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = templateAttributes == INVALID_FILE_ATTRIBUTES ? 0 : templateAttributes & kCopied;
  // Made and held in one call: the folder held for the run is the one made, with the access
  // list set here, never one put in its place before it could be opened.
  const UniqueLocal descriptor = BackupFolderDescriptor();
  UniqueFile made = CreateFolderHeld(bare, descriptor.get(), attributes);
  if (!made) {
    const DWORD code = LogLastError(Format(L"::CreateDirectory(%ls", folder.c_str()).c_str());
    // A folder there already keeps its maker's owner and access list: its maker could
    // change the saved files before a restore. Only a folder this run made is used. A link
    // left there has been reported by the clear-out before.
    const DWORD byName = GetFileAttributesW(bare.c_str());
    const bool link = byName != INVALID_FILE_ATTRIBUTES && (byName & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (code == ERROR_ALREADY_EXISTS && !link) {
      LogLine(Format(L"Backup folder %ls was there already and could not be cleared: the update goes on without a "
                     L"backup.",
                     bare.c_str()));
    }
    return false;
  }
  HeldBackupFolder& held = State().backupFolder;
  held.handle = std::move(made);
  held.path = folder;
  held.replaced = false;
  return true;
}

bool BackupFiles(const std::wstring&) {
  RemoveBackupFolder();
  if (!CreateBackupFolder()) return false;

  ProcessState& state = State();
  const std::wstring folder = GetBackupFolder();
  // Sources from different folders may share a file name: each gets a backup name of
  // its own, or a restore would put one file's content onto the other's destination.
  BackupNames taken;
  for (size_t i = 0; i < state.copyList.size(); ++i) {
    const std::wstring& source = state.copyList.first[i];
    const std::wstring name = taken.Unique(FileNamePart(source));
    const std::wstring backupPath = folder + name;
    if (!fileCopy(source.c_str(), backupPath.c_str(), 0)) {
      RemoveBackupFolder();
      return false;
    }
    taken.Add(name);
    state.backupList.Append(backupPath, state.copyList.second[i]);
  }
  return true;
}

bool CopyFiles(const std::wstring& logPath) {
  const int family = GetWindowsFamily();
  ProcessState& state = State();
  // The first attempts of the direct copies are made a chunk at a time, with their new
  // files flushed together: the same calls, results and lines as one copy after another.
  ChunkedCopies direct(state.copyList.first, state.copyList.second);
  for (size_t i = 0; i < state.copyList.size(); ++i) {
    const std::wstring& source = state.copyList.first[i];
    const std::wstring& destination = state.copyList.second[i];
    bool copied = false;
    for (unsigned attempt = 0; attempt < kCopyAttempts && !copied; ++attempt) {
      copied = (attempt == 0 && family != WinVista ? direct.Copy(i) : CopyIntoPlace(family, source, destination)) != 0;
      if (!copied) Sleep(kCopyRetryPauseMs);
    }
    if (copied || IsExcusedHelpFile(source)) continue;
    state.pendingList.Append(source, destination);
    WriteLog(logPath, Format(L"Unable to copy file: %ls to %ls", source.c_str(), destination.c_str()));
  }
  return state.pendingList.empty();
}

bool MovePendingFiles(const std::wstring& logPath) {
  bool allScheduled = true;
  const PairList& pending = State().pendingList;
  for (size_t i = 0; i < pending.size(); ++i) {
    const std::wstring& source = pending.first[i];
    const std::wstring& destination = pending.second[i];
    if (fileMove(source.c_str(), destination.c_str(), 1)) continue;
    WriteLog(logPath, Format(L"Unable to move file: %ls to %ls", source.c_str(), destination.c_str()));
    allScheduled = false;
  }
  return allScheduled;
}

void RestoreFiles(const std::wstring& logPath) {
  // Saved files go back only from the folder this run made and holds: whatever else is at
  // its path now could hold anyone's files.
  if (!HeldFolderStillAtItsPath()) return;
  const int family = GetWindowsFamily();
  const PairList& backups = State().backupList;
  for (size_t i = 0; i < backups.size(); ++i) {
    const std::wstring& backupPath = backups.first[i];
    const std::wstring& destination = backups.second[i];
    if (CopyIntoPlace(family, backupPath, destination)) continue;
    WriteLog(logPath,
             Format(L"Unable to restore file: %ls to %ls", backupPath.c_str(), destination.c_str()));
  }
}
