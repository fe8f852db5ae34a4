#pragma once
// Replacing a file whole or not at all: the new bytes are written beside the file, under
// a temporary name, flushed, and then put in the file's place with one rename. A copy cut
// short (a full disk, a source that cannot be read to its end, a kill, the power going)
// leaves the file as it was; at worst a temporary file stays, which the next replacement
// in that folder clears. Shared by Helper's copies and the update agent's, so that every
// route puts files in place the same way.
#include <windows.h>

#include <string>
#include <string_view>

// The temporary file that a replacement of destination writes first: "~psnew.tmp" in the
// destination's folder ("\" and "/" both separate folders). One name per folder, so a
// temporary file left by a run that was cut short is found again and cleared by the next
// replacement in that folder.
std::wstring TemporaryPathFor(std::wstring_view destination);

// The name the old file is moved to for a moment where Windows has no replacing rename
// (Windows 95, 98 and ME): "~psold.tmp" in the destination's folder.
std::wstring SetAsidePathFor(std::wstring_view destination);

// Puts a copy of source in destination's place, whole: the destination holds either its
// old bytes or all of the new ones, never a part. The copy takes the source's attributes
// and last-write time, as CopyFileW gives them. A destination held open by another
// program fails before anything is written (ERROR_SHARING_VIOLATION, as CopyFileW
// reports it). False on any failure, with the last error of the step that failed, the
// destination untouched and no temporary file left.
bool ReplaceFileWhole(const wchar_t* source, const wchar_t* destination);

// The last step where Windows has no replacing rename: the old file is renamed aside, the
// new one renamed into its place, and the old one deleted; when the second rename fails
// the old file is renamed back. False with the error of the rename that failed.
bool ReplaceByTwoRenames(const wchar_t* temporary, const wchar_t* destination);
