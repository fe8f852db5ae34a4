#pragma once
#include <windows.h>

#include <string>

// Hides the progress window and asks the restart question. Yes: status "restart", window
// shown again, true. No: logs "User didn't restart Windows", false.
bool PromptRestart(const std::wstring& logPath, HWND progressWindow);

// Enables the shutdown privilege (Windows 2000 and later) and asks Windows to restart.
// Failures are logged; returns at once.
void RestartWindows(const std::wstring& logPath);
