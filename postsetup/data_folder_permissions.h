#pragma once
// Opens the product's shared data folder to every user of the machine.
#include <string>

// "ALLUSERSPROFILE" followed by "\Orvane\Parcel Studio2". The folder is not created.
std::wstring DataFolderPath();

// Logs the version line, then grants Everyone (Vista and later) or Users (before Vista,
// and when the version is unknown) full control of the data folder.
void SetDataFolderPermissions();

// Sets a DACL whose only explicit entry gives Everyone (S-1-1-0) full control, inherited
// by sub-folders and files; the parent's inherited entries stay. True when it was set.
// Logs every failure except a refusal of access.
bool GrantEveryoneAccess(const std::wstring& path);

// The same with the built-in Users group (S-1-5-32-545) granted. Logs nothing.
bool GrantUsersAccess(const std::wstring& path);
