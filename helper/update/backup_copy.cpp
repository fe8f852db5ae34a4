#include "helper/update/backup_copy.h"

#include <windows.h>

#include "common/text_format.h"
#include "helper/base/find_files.h"
#include "helper/base/process_state.h"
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

void RemoveBackupFolder() {
  const std::wstring folder = GetBackupFolder();
  std::vector<std::wstring> names;
  // Backup copies keep their sources' attributes: a hidden or system one must go as
  // well, or the folder stays, and a later backup of the same file meets a hidden file
  // that CopyFileW refuses to overwrite.
  FindFiles(folder + L"*.*", names, false, HiddenEntries::Include);
  for (const std::wstring& name : names) {
    const std::wstring path = folder + name;
    if (DeleteFileW(path.c_str())) continue;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    constexpr DWORD kBlocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (attributes & kBlocking)) {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
  }
  removeDirectory(folder.c_str());
}

bool CreateBackupFolder() {
  const std::wstring folder = GetBackupFolder();
  if (CreateDirectoryExW(State().programFolder.c_str(), folder.c_str(), nullptr)) return true;
  const DWORD code = LogLastError(Format(L"::CreateDirectory(%ls", folder.c_str()).c_str());
  return code == ERROR_ALREADY_EXISTS;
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
  for (size_t i = 0; i < state.copyList.size(); ++i) {
    const std::wstring& source = state.copyList.first[i];
    const std::wstring& destination = state.copyList.second[i];
    bool copied = false;
    for (unsigned attempt = 0; attempt < kCopyAttempts && !copied; ++attempt) {
      copied = CopyIntoPlace(family, source, destination) != 0;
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
