#pragma once
#include <windows.h>

#include <string>

// Waits until the program named by the first wait command has gone; returns at once
// when there is none. Steers the progress window meanwhile. No time limit.
void DoWaitCommand(HKEY updateKey, HWND progressWindow, const std::wstring& logPath);

// Polls every 100 ms until no mutex of that name exists.
void WaitOnProgram(HWND progressWindow, const std::wstring& name);

// Starts the program of the first run command, if any, and logs the outcome.
void DoRunCommand(HKEY updateKey, const std::wstring& logPath);

// CreateProcessW with the path as application name; nonzero when started. No wait.
BOOL RunProgram(const std::wstring& path);
