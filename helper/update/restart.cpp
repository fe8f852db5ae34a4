#include "helper/update/restart.h"

// Placeholders until the restart lands.
bool PromptRestart(const std::wstring&, HWND) { return false; }
void RestartWindows(const std::wstring&) {}
