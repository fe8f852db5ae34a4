#pragma once
// Backup, copy and restore of the copy list.
#include <string>

// Clears and creates the backup folder and saves a copy of every source into it,
// filling the backup list. False (folder removed again) when any of that fails.
bool BackupFiles(const std::wstring& logPath);

// Copies every pair with two attempts; failures go to the pending list. True when the
// pending list is empty.
bool CopyFiles(const std::wstring& logPath);

// Schedules every pending pair with fileMove. True when all were scheduled.
bool MovePendingFiles(const std::wstring& logPath);

// Copies every backup back onto its destination, once each; failures are logged.
void RestoreFiles(const std::wstring& logPath);

// Deletes the backup folder's files and removes the folder.
void RemoveBackupFolder();

// Creates the backup folder; true when it exists afterwards.
bool CreateBackupFolder();

// The backup folder: data folder (or program folder) + "\PsBckp17\".
std::wstring GetBackupFolder();

// The backup path of a file: the backup folder + the path's file-name part.
std::wstring GetBackupPath(const std::wstring& path);
