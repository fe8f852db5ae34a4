#pragma once
// Opens the product's shared data folder to every user of the machine.
#include <string>

#include "common/unique_handle.h"

// "ALLUSERSPROFILE" followed by "\Orvane\Parcel Studio2". The folder is not created.
std::wstring DataFolderPath();

// Logs the version line, then grants Everyone (Vista and later) or Users (before Vista,
// and when the version is unknown) full control of the data folder.
void SetDataFolderPermissions();

// The folder, opened once for its access list and held: no other program may rename it
// or put something else in its place while it is. Null when nothing may be granted: the
// folder could not be opened (openError says why), or it is not the folder at the path,
// or that could not be checked (both logged here, on any Windows: a link seen on the way
// is named as "a junction or symbolic link", another final name as "not at its path").
struct GrantTarget {
  UniqueFile folder;
  DWORD openError = 0;
};
GrantTarget OpenGrantTarget(const std::wstring& path);

// The two access lists the grants set, built as the grants build them (freed with
// LocalFree); null when they cannot be built.
UniqueLocal EveryoneAccessList();
UniqueLocal UsersAccessList();

// Sets a DACL whose only explicit entry gives Everyone (S-1-1-0) full control, inherited
// by sub-folders and files; the parent's inherited entries stay. True when it was set.
// The folder is opened once, not following a link at its last part, and the list is set
// on that handle; nothing is granted, and the refusal logged (on any Windows), when the
// handle is a link or is not the folder at the path (a link on the way), or when that
// cannot be checked. Logs every other failure except a refusal of access.
bool GrantEveryoneAccess(const std::wstring& path);

// The same with the built-in Users group (S-1-5-32-545) granted. Logs nothing but the
// refusals for a link.
bool GrantUsersAccess(const std::wstring& path);
