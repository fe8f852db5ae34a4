#pragma once
// Opens the product's shared data folder to every user of the machine.
#include <string>

#include "common/unique_handle.h"

// "ALLUSERSPROFILE" followed by "\Orvane\Parcel Studio2". The folder is not created.
std::wstring DataFolderPath();

// Logs the version line, then grants Everyone (Vista and later) or Users (before Vista,
// and when the version is unknown) full control of the data folder. Grants nothing, and
// logs why, when a folder on the way is a link (LinkOnTheWay).
void SetDataFolderPermissions();

// The first of "<ALLUSERSPROFILE>\Orvane" and the data folder itself that is a reparse
// point (a junction or symbolic link), or empty when neither is. Any user may create
// folders under ALLUSERSPROFILE: a link planted there would carry the grant onto
// whatever folder it leads to.
std::wstring LinkOnTheWay();

// The two access lists the grants set, built as the grants build them (freed with
// LocalFree); null when they cannot be built.
UniqueLocal EveryoneAccessList();
UniqueLocal UsersAccessList();

// Sets a DACL whose only explicit entry gives Everyone (S-1-1-0) full control, inherited
// by sub-folders and files; the parent's inherited entries stay. True when it was set.
// Logs every failure except a refusal of access.
bool GrantEveryoneAccess(const std::wstring& path);

// The same with the built-in Users group (S-1-5-32-545) granted. Logs nothing.
bool GrantUsersAccess(const std::wstring& path);
