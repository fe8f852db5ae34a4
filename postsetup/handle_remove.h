#pragma once
// Changes made through an open handle, never through a name again: resetting a file's
// attributes and deleting it. Through ntdll's NtSetInformationFile, which every Windows
// NT has (Windows XP lacks SetFileInformationByHandle), looked up at run time.
#include <windows.h>

// Sets the attributes of the file open as handle (opened with FILE_WRITE_ATTRIBUTES) to
// FILE_ATTRIBUTE_NORMAL, its times untouched. ERROR_SUCCESS or the system's code.
DWORD ResetAttributesByHandle(HANDLE handle);

// Marks the file open as handle (opened with DELETE) for deletion: it goes when its last
// handle closes. ERROR_SUCCESS or the system's code (5 for a read-only file).
DWORD DeleteByHandle(HANDLE handle);
