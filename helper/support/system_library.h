#pragma once
// Loading a library that belongs to Windows (msi.dll) from the system folder only, never
// through the search path: a file of the same name beside Helper or in the current
// folder must not be taken for it.
#include <windows.h>

#include <string>

#include "common/unique_handle.h"

// Loads name (a bare file name) from the system folder: LoadLibraryExW with
// LOAD_LIBRARY_SEARCH_SYSTEM32 where the system supports it, else by the full path from
// GetSystemDirectoryW. Empty when it cannot be loaded (last error set by the loader).
UniqueModule LoadSystemLibrary(const wchar_t* name);

// The form for loaders without those flags: the full path from GetSystemDirectoryW, the
// library's own dependencies searched from its folder first.
UniqueModule LoadSystemLibraryByPath(const wchar_t* name);

// The full path of name in the system folder; empty when the folder cannot be read.
std::wstring SystemLibraryPath(const wchar_t* name);
