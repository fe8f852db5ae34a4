#include "helper/support/dialogs.h"

// Placeholders until the dialog templates land: a hidden plain window stands in for the
// progress window so that the run can pass through.
HWND CreateProgressWindow() {
  return CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}
bool AskRestart() { return false; }
bool ShowNoRestartMessage() { return true; }
void CenterWindow(HWND) {}
