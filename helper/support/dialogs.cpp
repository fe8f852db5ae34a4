#include "helper/support/dialogs.h"

#include "helper/base/process_state.h"
#include "helper/resources/resource.h"
#include "helper/support/texts.h"

namespace {

// The dialogs and their static texts are drawn on the window colour, not the dialog
// face colour. System brushes are never freed.
INT_PTR WindowColour(WPARAM deviceContext) {
  SetBkColor(reinterpret_cast<HDC>(deviceContext), GetSysColor(COLOR_WINDOW));
  return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
}

bool IsColourMessage(UINT message) {
  return message == WM_CTLCOLORDLG || message == WM_CTLCOLORSTATIC;
}

}  // namespace

void CenterWindow(HWND window) {
  HWND parent = GetParent(window);
  if (!parent) parent = GetDesktopWindow();
  RECT parentRect{};
  RECT windowRect{};
  GetWindowRect(parent, &parentRect);
  GetWindowRect(window, &windowRect);
  const int parentWidth = parentRect.right - parentRect.left;
  const int parentHeight = parentRect.bottom - parentRect.top;
  const int width = windowRect.right - windowRect.left;
  const int height = windowRect.bottom - windowRect.top;
  // Signed halving: a window larger than its parent starts left of or above it.
  const int x = parentRect.left + (parentWidth - width) / 2;
  const int y = parentRect.top + (parentHeight - height) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
}

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, IDC_PROGRESS_TEXT, HelperText(kSlotProgress));
      SetWindowTextW(dialog, HelperText(kSlotAppName));
      CenterWindow(dialog);
      return TRUE;
    case UM_SET_STATUS:
      // Only a slot of HelperTexts names a text; anything else leaves the text as it is.
      if (wParam < static_cast<WPARAM>(kHelperTextSlots)) {
        SetDlgItemTextW(dialog, IDC_PROGRESS_TEXT, HelperText(static_cast<int>(wParam)));
        // Helper runs no message loop: paint now or the change would not be seen.
        UpdateWindow(dialog);
      }
      return FALSE;
    case UM_HIDE_PROGRESS:
      ShowWindow(dialog, SW_HIDE);
      return FALSE;
    case UM_SHOW_PROGRESS:
      ShowWindow(dialog, SW_SHOW);
      UpdateWindow(dialog);
      return FALSE;
    default:
      if (IsColourMessage(message)) return WindowColour(wParam);
      return FALSE;
  }
}

INT_PTR CALLBACK RestartQuestionDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, IDC_RESTART_YES, HelperText(kSlotYes));
      SetDlgItemTextW(dialog, IDC_RESTART_NO, HelperText(kSlotNo));
      SetDlgItemTextW(dialog, IDC_RESTART_TEXT, HelperText(kSlotRestartQ));
      SetWindowTextW(dialog, HelperText(kSlotAppName));
      CenterWindow(dialog);
      return TRUE;
    case WM_COMMAND:
      // The whole wParam: only a click or a key (notification code 0) answers. Escape
      // and the close request (IDCANCEL) are not answers: the user must choose.
      if (wParam == IDC_RESTART_YES) EndDialog(dialog, IDYES);
      if (wParam == IDC_RESTART_NO) EndDialog(dialog, IDNO);
      return FALSE;
    default:
      if (IsColourMessage(message)) return WindowColour(wParam);
      return FALSE;
  }
}

INT_PTR CALLBACK NoRestartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, IDOK, HelperText(kSlotOk));
      SetDlgItemTextW(dialog, IDC_NO_RESTART_TEXT, HelperText(kSlotNoRestart));
      SetWindowTextW(dialog, HelperText(kSlotAppName));
      CenterWindow(dialog);
      return TRUE;
    case WM_COMMAND:
      if (wParam == IDOK || wParam == IDCANCEL) EndDialog(dialog, IDOK);
      return FALSE;
    default:
      if (IsColourMessage(message)) return WindowColour(wParam);
      return FALSE;
  }
}

HWND CreateProgressWindow() {
  return CreateDialogParamW(State().instance, MAKEINTRESOURCEW(IDD_PROGRESS), nullptr,
                            ProgressDialogProc, 0);
}

bool AskRestart() {
  const INT_PTR result = DialogBoxParamW(State().instance, MAKEINTRESOURCEW(IDD_RESTART_QUESTION),
                                         nullptr, RestartQuestionDialogProc, 0);
  return result == IDYES;
}

bool ShowNoRestartMessage() {
  DialogBoxParamW(State().instance, MAKEINTRESOURCEW(IDD_NO_RESTART), nullptr, NoRestartDialogProc, 0);
  return true;
}
