#include "helper/update/backup_copy.h"

#include "helper/base/process_state.h"

// Placeholders until backup and copy land: nothing is saved, copies "succeed" only for
// an empty list.
bool BackupFiles(const std::wstring&) { return false; }
bool CopyFiles(const std::wstring&) { return State().copyList.empty(); }
bool MovePendingFiles(const std::wstring&) { return false; }
void RestoreFiles(const std::wstring&) {}
void RemoveBackupFolder() {}
bool CreateBackupFolder() { return false; }
std::wstring GetBackupFolder() { return std::wstring(); }
std::wstring GetBackupPath(const std::wstring&) { return std::wstring(); }
