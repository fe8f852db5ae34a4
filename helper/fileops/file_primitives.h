#pragma once
// Single-file operations. Each makes one attempt, logs every failed system call through
// LogLastError with its fixed context text, and returns 1 for success, 0 for failure.

// Copies source over destination. resetAttributes: set the destination to
// FILE_ATTRIBUTE_NORMAL first, then replace it whole (ReplaceFileWhole: a failure leaves
// its old bytes); without it, a plain CopyFileW (the backup copies, into a folder of
// their own).
int fileCopy(const wchar_t* source, const wchar_t* destination, int resetAttributes);

// Replaces destination by source, or schedules that for the next start of Windows, by
// the route the Windows family picks (boot-time rename file, update agent, or a whole
// staging copy "_name" beside the destination renamed at the next start; one whose copy
// failed is removed).
int fileMove(const wchar_t* source, const wchar_t* destination, int resetAttributes);

// Deletes a file (its attributes reset first).
int fileDelete(const wchar_t* path);

// Removes an empty folder; 1 also when the folder is not there.
int removeDirectory(const wchar_t* path);

// The copy done by the update agent (directly before Windows 2000).
int fileCopy1(const wchar_t* source, const wchar_t* destination);

// The move done by the update agent.
int fileMove1(const wchar_t* source, const wchar_t* destination);
