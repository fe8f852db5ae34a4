#include <windows.h>

#include "helper/update/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  return RunHelper(instance, commandLine);
}
