#pragma once
// Backup, copy and restore of the copy list.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

inline constexpr wchar_t kBackupFolderName[] = L"PsBckp17\\";
inline constexpr unsigned kCopyAttempts = 2;
inline constexpr unsigned kCopyRetryPauseMs = 100;  // after every failed attempt

// Clears and creates the backup folder and saves a copy of every source into it,
// filling the backup list. Sources that share a file name each get a backup name of
// their own. False (folder removed again) when any of that fails.
bool BackupFiles(const std::wstring& logPath);

// Copies every pair with two attempts (through the update agent on WinVista); pairs
// that still fail go to the pending list, logged, unless the help-file rule excuses
// them. True when the pending list is empty. Sleeps 100 ms after each failed attempt.
bool CopyFiles(const std::wstring& logPath);

// Schedules every pending pair with fileMove; logs each failure and goes on. True when
// all were scheduled.
bool MovePendingFiles(const std::wstring& logPath);

// Copies every backup back onto its destination, once each; failures are logged. Copies
// nothing, with one line, when the folder at the backup path is no longer the one this run
// made and holds.
void RestoreFiles(const std::wstring& logPath);

// Deletes the backup folder's files (read-only ones too) and removes the folder. Logs
// only through removeDirectory, except for a backup folder that is a junction or symbolic
// link: that is never listed or emptied, only the link itself is removed, and one line
// says so. The folder this run made is emptied only while it is still the one at its
// path; otherwise nothing is deleted, and one line says so (once in a run).
void RemoveBackupFolder();

// Creates the backup folder as a real folder of its own (no template that could make it a
// link), open only to the running user, Administrators and SYSTEM on Windows NT and
// later, and holds it for the run from the same call; true when this call made it. A
// folder or link there already is never used: the failure is logged, and for a folder
// that was left (it could not be cleared) one more line says that the update goes on
// without a backup.
bool CreateBackupFolder();

// The access list of a new backup folder, in SDDL: full control for the user of that SID,
// Administrators and SYSTEM, inherited by what it holds, and nothing from its parent.
std::wstring BackupFolderSddl(const std::wstring& userSid);

// The backup folder: data folder (or program folder) + "\PsBckp17\", computed afresh.
std::wstring GetBackupFolder();

// The backup path of a file: the backup folder + the path's file-name part.
std::wstring GetBackupPath(const std::wstring& path);

// The pure rules behind the operations above.

// The text after the last "\" or "/" of a path (Windows takes either as a separator);
// empty when the path has neither, so that such a source backs up onto the backup folder
// itself (and fails).
std::wstring FileNamePart(std::wstring_view path);

// True for a help file whose failed copy does not hold up an update: the path contains
// ".chm" and one of "PS_", "ps_", "Ps_" (case-sensitive, anywhere in the path).
bool IsExcusedHelpFile(std::wstring_view source);

// The name a file is saved under in the backup folder. The first file keeps its own
// name; when an earlier file of the same backup holds that name already (compared
// without case, as the file system does), "(2)", "(3)", ... goes before the extension,
// taking the first number that is still free. An empty name stays empty.
std::wstring UniqueBackupName(const std::wstring& name, const std::vector<std::wstring>& taken);

// The names taken in one backup, compared without case, for UniqueBackupName's rule at
// a constant cost per file: a backup of n files must not compare every name with every
// earlier one.
class BackupNames {
 public:
  void Add(const std::wstring& name);
  bool Taken(const std::wstring& name) const;
  // UniqueBackupName(name, every name added so far).
  std::wstring Unique(const std::wstring& name) const;

 private:
  std::unordered_set<std::wstring> folded_;
};
