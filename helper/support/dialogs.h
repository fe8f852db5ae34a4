#pragma once
// Helper's three dialogs, built from the templates 101, 102 and 103 of the module in
// State().instance and filled with HelperTexts. None has an owner window; each is
// centred on the screen and drawn on the system's window colour.
#include <windows.h>

// Private messages of the progress window. Sent with SendMessageW from Helper's thread,
// so each is handled before the send returns.
inline constexpr UINT UM_SET_STATUS = WM_USER + 1001;     // wParam: HelperTexts slot
inline constexpr UINT UM_HIDE_PROGRESS = WM_USER + 1002;
inline constexpr UINT UM_SHOW_PROGRESS = WM_USER + 1003;

// The modeless progress window (dialog 101), visible and centred, showing slot 0; none
// when it cannot be created (not logged). Helper never destroys it: the run ends it with
// EndDialog, which hides it, and the process exit takes it away.
HWND CreateProgressWindow();

// The restart question (dialog 102), modal: true when the user chose Yes (the button,
// or Enter while Yes has the focus). Escape and the close request do nothing.
bool AskRestart();

// The no-restart message (dialog 103), modal: returns true once OK, Enter or Escape
// closed it.
bool ShowNoRestartMessage();

// Centres the window over its parent (or the desktop), brings it to the top, shows and
// repaints it.
void CenterWindow(HWND window);

// The dialog procedures, for the templates above.
INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK RestartQuestionDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK NoRestartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
