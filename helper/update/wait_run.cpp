#include "helper/update/wait_run.h"

// Placeholders until the wait and run commands land.
void DoWaitCommand(HKEY, HWND, const std::wstring&) {}
void WaitOnProgram(HWND, const std::wstring&) {}
void DoRunCommand(HKEY, const std::wstring&) {}
BOOL RunProgram(const std::wstring&) { return FALSE; }
