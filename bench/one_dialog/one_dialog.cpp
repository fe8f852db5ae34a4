// OneDialog: the least a Windows program with a user interface does. It creates one
// modeless dialog, shows and paints it, and closes it again, with no message loop (as
// Helper drives its progress window). The start-up floor Helper's empty run is set
// against. Exit 0 when the dialog could be created.
#include <windows.h>

namespace {

INT_PTR CALLBACK DialogProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(1), nullptr, DialogProc, 0);
  if (!dialog) return 1;
  ShowWindow(dialog, SW_SHOW);
  UpdateWindow(dialog);
  DestroyWindow(dialog);
  return 0;
}
