#include "helper/fileops/wininit_rename.h"

// Placeholder until the boot-time rename file lands.
int AddWinInitRename(const wchar_t*, const wchar_t*) { return 0; }
