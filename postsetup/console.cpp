#include "postsetup/console.h"

#include <cstdio>

void ConsoleLine(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

void RemoveCloseCommand(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  RemoveMenu(menu, SC_CLOSE, MF_BYCOMMAND);
  DrawMenuBar(window);
}

void RemoveConsoleCloseCommand() { RemoveCloseCommand(GetConsoleWindow()); }
