#pragma once
// The wait and run commands: each found by its own scan of the command values, only
// the first of its kind counting.
#include <windows.h>

#include <string>

inline constexpr DWORD kWaitPollMs = 100;  // also the pause before the first test

// Waits until the program named by the first wait command has gone, then logs
// "Successfully waited on program handle: %s."; returns at once, logging nothing, when
// there is none. Steers the progress window meanwhile. No time limit.
void DoWaitCommand(HKEY updateKey, HWND progressWindow, const std::wstring& logPath);

// Whether the error CreateMutexW left says that another program holds a mutex of that
// name: it exists (ERROR_ALREADY_EXISTS), or it exists and this process may not open it
// (ERROR_ACCESS_DENIED: a program running elevated or as another user). Only an existing
// object can refuse access, so that is a running program too.
bool MutexHeldElsewhere(DWORD createMutexError);

// Polls every 100 ms (the first test after 100 ms) until no mutex of that name exists.
// While it does, hides the progress window when a top-level window of that class
// exists and shows it otherwise; shows it when the wait ends. Never keeps the mutex.
void WaitOnProgram(HWND progressWindow, const std::wstring& name);

// Starts the program of the first run command, if any, and logs whether it started.
// Does not wait for it.
void DoRunCommand(HKEY updateKey, const std::wstring& logPath);

// CreateProcessW with the path as application name and no command line; nonzero when
// started. No wait.
BOOL RunProgram(const std::wstring& path);
