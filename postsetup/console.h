#pragma once
// What PostSetup does with its console: a few fixed lines, and no Close command while
// the post-installation work runs.
#include <windows.h>

// Writes one of our fixed ASCII lines to standard output, flushed.
void ConsoleLine(const char* text);

// Removes SC_CLOSE from the window's system menu (not reverted) and redraws its menu
// bar. Results are ignored: a window without a system menu stays as it is.
void RemoveCloseCommand(HWND window);

// RemoveCloseCommand on this process's console window. The command is not put back
// before the program ends.
void RemoveConsoleCloseCommand();
