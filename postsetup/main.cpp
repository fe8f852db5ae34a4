// PostSetup.exe: the console tool the installer and uninstaller start with one letter.
#include "postsetup/dispatch.h"

int wmain(int argc, wchar_t** argv) { return RunPostSetup(argc, argv); }
