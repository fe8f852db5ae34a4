#pragma once
#include <windows.h>

// One run of Helper from start to exit; returns the process exit code (0, or -1 when a
// run cannot start). commandLine is the text after the program name.
int RunHelper(HINSTANCE instance, const wchar_t* commandLine);

// Records the program folder from the instance's module path; false when it cannot be
// read (or would be cut).
bool FindProgramFolder();
