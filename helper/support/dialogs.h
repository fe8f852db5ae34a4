#pragma once
#include <windows.h>

// Private messages of the progress window.
inline constexpr UINT UM_SET_STATUS = WM_USER + 1001;     // wParam: HelperTexts slot
inline constexpr UINT UM_HIDE_PROGRESS = WM_USER + 1002;
inline constexpr UINT UM_SHOW_PROGRESS = WM_USER + 1003;

// The modeless progress window (dialog 101), visible and centred; none when it cannot
// be created (not logged).
HWND CreateProgressWindow();

// The restart question (dialog 102), modal: true when the user chose Yes.
bool AskRestart();

// The no-restart message (dialog 103), modal; returns true once closed.
bool ShowNoRestartMessage();

// Centres the window over its parent (or the desktop), brings it to the top, shows and
// repaints it.
void CenterWindow(HWND window);
