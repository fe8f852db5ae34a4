// DllSearchProbe <name>: loads the library by that name through the ordinary search
// order (LoadLibraryW) and exits with 0 when it loaded, 1 when not.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  return LoadLibraryW(argv[1]) ? 0 : 1;
}
