#pragma once
// A folder held open so that it stays the folder it was while a run relies on it. The
// handle lists the folder, which makes it take part in sharing (a handle that only reads
// attributes does not, on Windows as under Wine), and it does not share deletion: no
// program can rename, delete or replace the folder while the handle is open, and files
// inside it can still be made, read and deleted.
#include <windows.h>

#include <string>

#include "common/unique_handle.h"

inline constexpr DWORD kHeldFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
inline constexpr DWORD kHeldFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Creates the folder at path with the system call CreateDirectoryW makes, with the given
// security descriptor and attributes (either may be none), and keeps the handle that call
// opens it with: the folder held is the one this call made, never one put in its place
// between a creation and an open. On failure, the last error is the one CreateDirectoryW
// gives (183 when anything is there already, 3 when the parent is missing). Where the
// system lacks that call (Windows 95, 98 and ME) the folder is created with
// CreateDirectoryW and then opened as OpenFolderHeld does.
UniqueFile CreateFolderHeld(const std::wstring& path, PSECURITY_DESCRIPTOR descriptor, DWORD attributes);

// Opens the folder at path, held as above, and never what a link there leads to where
// the system can open a link itself (Windows; Wine opens the target).
UniqueFile OpenFolderHeld(const std::wstring& path);
