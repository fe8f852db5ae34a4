// Helper's dialogs as the user meets them: DialogHost shows them with Helper's own
// templates, code and language library, and this test, another process, finds each one
// by its caption, reads it, clicks it and presses keys. The colour messages and
// CenterWindow are checked in this process.
#include "helper/support/dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_format.h"
#include "helper/base/process_state.h"
#include "helper/resources/resource.h"
#include "helper/support/texts.h"
#include "tests/support/test_env.h"

namespace {

constexpr DWORD kPatienceMs = 30000;  // an upper bound for a dialog to appear, not a timing

struct FindData {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK FindVisibleDialog(HWND window, LPARAM parameter) {
  auto* data = reinterpret_cast<FindData*>(parameter);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (pid == data->processId && IsWindowVisible(window) && std::wstring(className) == L"#32770") {
    data->found = window;
    return FALSE;
  }
  return TRUE;
}

std::wstring Text(HWND window) {
  wchar_t text[2048] = {};
  GetWindowTextW(window, text, 2048);
  return text;
}

class Dialogs : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    pstest::SetSiteId(0);
    dir_ = pstest::FreshDir(L"dialogs");
    pstest::CopyInto(pstest::BinPath(L"DialogHost.exe"), dir_);
    UseLibrary(L"mres000.dll");
  }

  void UseLibrary(const std::wstring& built) { pstest::CopyInto(pstest::BinPath(built), dir_, L"mres000.dll"); }

  // The text the library beside the host holds for a string id.
  std::wstring LibraryText(UINT id) const {
    UniqueModule library(LoadLibraryExW((dir_ + L"\\mres000.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    EXPECT_TRUE(library);
    wchar_t text[1024] = {};
    LoadStringW(library.get(), id, text, 1024);
    return text;
  }

  void Start(const std::wstring& arguments) {
    host_ = pstest::StartProcess(dir_ + L"\\DialogHost.exe", arguments);
    ASSERT_TRUE(host_.process);
  }

  // The host's dialog once it is visible: found by its caption, and checked to be the
  // host's own. Without a caption (no texts), the host's visible dialog.
  HWND WaitForDialog(const std::wstring& caption) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kPatienceMs) {
      HWND window = nullptr;
      if (!caption.empty()) {
        window = FindWindowW(L"#32770", caption.c_str());
        DWORD pid = 0;
        if (window) GetWindowThreadProcessId(window, &pid);
        if (pid != host_.processId || !IsWindowVisible(window)) window = nullptr;
      } else {
        FindData data{host_.processId, nullptr};
        EnumWindows(FindVisibleDialog, reinterpret_cast<LPARAM>(&data));
        window = data.found;
      }
      if (window) return window;
      if (WaitForSingleObject(host_.process.get(), 20) == WAIT_OBJECT_0) break;
    }
    ADD_FAILURE() << "no dialog appeared";
    return nullptr;
  }

  DWORD HostExitCode() { return pstest::WaitProcess(host_, kPatienceMs); }

  static void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
  static void PostKey(HWND dialog, WPARAM key) {
    PostMessageW(dialog, WM_KEYDOWN, key, 1);
    PostMessageW(dialog, WM_KEYUP, key, 0xC0000001);
  }
  static HWND Focus(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
    return info.hwndFocus;
  }

  // The window is centred on the primary screen, with signed halving.
  static void ExpectCentred(HWND window) {
    RECT screen{}, rect{};
    GetWindowRect(GetDesktopWindow(), &screen);
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    EXPECT_EQ(rect.left, screen.left + (screen.right - screen.left - width) / 2);
    EXPECT_EQ(rect.top, screen.top + (screen.bottom - screen.top - height) / 2);
  }

  // Caption bar, no system menu (so no close button), no minimise or maximise box.
  static void ExpectFrame(HWND window) {
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_EQ(style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  }

  std::wstring dir_;
  UniqueProcessInfo host_;
};

class ProgressSteps {
 public:
  ProgressSteps() {
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    stepName_ = L"pstest-progress-step-" + suffix;
    doneName_ = L"pstest-progress-done-" + suffix;
    step_.reset(CreateEventW(nullptr, FALSE, FALSE, stepName_.c_str()));
    done_.reset(CreateEventW(nullptr, FALSE, FALSE, doneName_.c_str()));
  }
  std::wstring Arguments() const { return L"--step-event " + stepName_ + L" --done-event " + doneName_; }
  // Waits until the host has done what it was asked (or made the window).
  bool WaitDone() { return WaitForSingleObject(done_.get(), kPatienceMs) == WAIT_OBJECT_0; }
  bool Next() {
    SetEvent(step_.get());
    return WaitDone();
  }

 private:
  std::wstring stepName_, doneName_;
  UniqueHandle step_, done_;
};

TEST_F(Dialogs, ProgressWindowFollowsTheStatusMessages) {
  ProgressSteps steps;
  Start(L"progress status:1 status:2 hide show status:7 status:12 end " + steps.Arguments());
  ASSERT_TRUE(steps.WaitDone());
  const std::wstring caption = LibraryText(135);
  EXPECT_EQ(caption, L"Parcel Studio");
  HWND window = WaitForDialog(caption);
  ASSERT_TRUE(window);
  HWND text = GetDlgItem(window, IDC_PROGRESS_TEXT);
  ASSERT_TRUE(text);
  // Visible, centred and filled as soon as CreateProgressWindow returned.
  EXPECT_TRUE(IsWindowVisible(window));
  ExpectCentred(window);
  ExpectFrame(window);
  EXPECT_EQ(Text(window), caption);
  EXPECT_EQ(Text(text), LibraryText(9913));

  ASSERT_TRUE(steps.Next());  // UM_SET_STATUS 1
  EXPECT_EQ(Text(text), LibraryText(9914));
  ASSERT_TRUE(steps.Next());  // UM_SET_STATUS 2
  EXPECT_EQ(Text(text), LibraryText(9915));
  EXPECT_EQ(Text(text), L"Copying the new files...");
  ASSERT_TRUE(steps.Next());  // UM_HIDE_PROGRESS
  EXPECT_FALSE(IsWindowVisible(window));
  ASSERT_TRUE(steps.Next());  // UM_SHOW_PROGRESS
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(Text(text), LibraryText(9915));
  ASSERT_TRUE(steps.Next());  // UM_SET_STATUS 7
  EXPECT_EQ(Text(text), LibraryText(9917));
  ASSERT_TRUE(steps.Next());  // UM_SET_STATUS 12: no such slot, nothing changes
  EXPECT_EQ(Text(text), LibraryText(9917));
  EXPECT_TRUE(IsWindowVisible(window));
  ASSERT_TRUE(steps.Next());  // EndDialog
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(HostExitCode(), 0u);
}

TEST_F(Dialogs, RestartQuestionShowsItsTextsWithYesFocused) {
  Start(L"ask");
  HWND dialog = WaitForDialog(LibraryText(135));
  ASSERT_TRUE(dialog);
  ExpectCentred(dialog);
  ExpectFrame(dialog);
  EXPECT_EQ(Text(GetDlgItem(dialog, IDC_RESTART_TEXT)), LibraryText(9916));
  EXPECT_EQ(Text(GetDlgItem(dialog, IDC_RESTART_YES)), L"Yes");
  EXPECT_EQ(Text(GetDlgItem(dialog, IDC_RESTART_NO)), L"No");
  EXPECT_EQ(Focus(dialog), GetDlgItem(dialog, IDC_RESTART_YES));
  EXPECT_EQ(GetWindowLongW(GetDlgItem(dialog, IDC_RESTART_YES), GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);
  Click(dialog, IDC_RESTART_NO);
  EXPECT_EQ(HostExitCode(), 0u);
}

TEST_F(Dialogs, RestartQuestionAnswers) {
  enum Action { kClickYes, kClickNo, kEnter, kEscapeThenYes, kCloseThenNo };
  struct Case {
    Action action;
    DWORD exitCode;  // 1: AskRestart returned true
    const char* what;
  };
  for (const Case& c : {Case{kClickYes, 1, "click Yes"}, Case{kClickNo, 0, "click No"},
                        Case{kEnter, 1, "Enter"}, Case{kEscapeThenYes, 1, "Escape, then Yes"},
                        Case{kCloseThenNo, 0, "close request and Escape, then No"}}) {
    SCOPED_TRACE(c.what);
    Start(L"ask");
    HWND dialog = WaitForDialog(LibraryText(135));
    ASSERT_TRUE(dialog);
    switch (c.action) {
      case kClickYes:
        Click(dialog, IDC_RESTART_YES);
        break;
      case kClickNo:
        Click(dialog, IDC_RESTART_NO);
        break;
      case kEnter:
        PostKey(dialog, VK_RETURN);
        break;
      case kEscapeThenYes:
        // Posted in order: had Escape ended the dialog, the click would find none and
        // the answer would not be Yes.
        PostKey(dialog, VK_ESCAPE);
        PostMessageW(GetDlgItem(dialog, IDC_RESTART_YES), BM_CLICK, 0, 0);
        break;
      case kCloseThenNo:
        SendMessageW(dialog, WM_CLOSE, 0, 0);
        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        EXPECT_TRUE(IsWindow(dialog));
        EXPECT_TRUE(IsWindowVisible(dialog));
        Click(dialog, IDC_RESTART_NO);
        break;
    }
    EXPECT_EQ(HostExitCode(), c.exitCode);
  }
}

TEST_F(Dialogs, NoRestartMessageShowsItsTexts) {
  Start(L"no-restart");
  HWND dialog = WaitForDialog(LibraryText(135));
  ASSERT_TRUE(dialog);
  ExpectCentred(dialog);
  ExpectFrame(dialog);
  EXPECT_EQ(Text(GetDlgItem(dialog, IDC_NO_RESTART_TEXT)), LibraryText(9918));
  EXPECT_EQ(Text(GetDlgItem(dialog, IDOK)), L"OK");
  EXPECT_EQ(Focus(dialog), GetDlgItem(dialog, IDOK));
  Click(dialog, IDOK);
  EXPECT_EQ(HostExitCode(), 1u);
}

TEST_F(Dialogs, NoRestartMessageClosesOnOkEnterAndEscape) {
  enum Action { kClickOk, kEnter, kEscape };
  for (Action action : {kClickOk, kEnter, kEscape}) {
    SCOPED_TRACE(action);
    Start(L"no-restart");
    HWND dialog = WaitForDialog(LibraryText(135));
    ASSERT_TRUE(dialog);
    if (action == kClickOk) Click(dialog, IDOK);
    if (action == kEnter) PostKey(dialog, VK_RETURN);
    if (action == kEscape) PostKey(dialog, VK_ESCAPE);
    EXPECT_EQ(HostExitCode(), 1u);
  }
}

TEST_F(Dialogs, WithoutTextsTheDialogsAreBlankAndStillWork) {
  UseLibrary(L"langtest_none.dll");
  {
    ProgressSteps steps;
    Start(L"progress status:2 end " + steps.Arguments());
    ASSERT_TRUE(steps.WaitDone());
    HWND window = WaitForDialog(L"");
    ASSERT_TRUE(window);
    EXPECT_EQ(Text(window), L"");
    EXPECT_EQ(Text(GetDlgItem(window, IDC_PROGRESS_TEXT)), L"");
    ASSERT_TRUE(steps.Next());
    EXPECT_EQ(Text(GetDlgItem(window, IDC_PROGRESS_TEXT)), L"");
    ASSERT_TRUE(steps.Next());
    EXPECT_EQ(HostExitCode(), 0u);
  }
  {
    Start(L"ask");
    HWND dialog = WaitForDialog(L"");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(Text(dialog), L"");
    for (int id : {IDC_RESTART_TEXT, IDC_RESTART_YES, IDC_RESTART_NO}) {
      EXPECT_EQ(Text(GetDlgItem(dialog, id)), L"") << id;
    }
    Click(dialog, IDC_RESTART_YES);
    EXPECT_EQ(HostExitCode(), 1u);
  }
  {
    Start(L"no-restart");
    HWND dialog = WaitForDialog(L"");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(Text(dialog), L"");
    EXPECT_EQ(Text(GetDlgItem(dialog, IDC_NO_RESTART_TEXT)), L"");
    EXPECT_EQ(Text(GetDlgItem(dialog, IDOK)), L"");
    Click(dialog, IDOK);
    EXPECT_EQ(HostExitCode(), 1u);
  }
}

// In this process: Helper's templates (read from Helper.exe) with the dialog procedures.
class DialogColours : public testing::Test {
 protected:
  void SetUp() override {
    State() = ProcessState();
    helper_.reset(LoadLibraryExW(pstest::BinPath(L"Helper.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(helper_) << GetLastError();
  }
  HWND Create(WORD id, DLGPROC procedure) {
    HRSRC info = FindResourceW(helper_.get(), MAKEINTRESOURCEW(id), RT_DIALOG);
    EXPECT_TRUE(info);
    if (!info) return nullptr;
    const auto* tpl = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(helper_.get(), info)));
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), tpl, nullptr, procedure, 0);
  }
  UniqueModule helper_;
};

TEST_F(DialogColours, BackgroundsAreTheWindowColour) {
  struct Case {
    WORD id;
    DLGPROC procedure;
    int staticId;
  };
  for (const Case& c : {Case{IDD_PROGRESS, ProgressDialogProc, IDC_PROGRESS_TEXT},
                        Case{IDD_RESTART_QUESTION, RestartQuestionDialogProc, IDC_RESTART_TEXT},
                        Case{IDD_NO_RESTART, NoRestartDialogProc, IDC_NO_RESTART_TEXT}}) {
    SCOPED_TRACE(c.id);
    HWND dialog = Create(c.id, c.procedure);
    ASSERT_TRUE(dialog) << GetLastError();
    EXPECT_TRUE(IsWindowVisible(dialog));  // shown while it opened
    HDC dc = CreateCompatibleDC(nullptr);
    for (UINT message : {WM_CTLCOLORDLG, WM_CTLCOLORSTATIC}) {
      SetBkColor(dc, RGB(1, 2, 3));
      const LPARAM target = message == WM_CTLCOLORDLG ? reinterpret_cast<LPARAM>(dialog)
                                                      : reinterpret_cast<LPARAM>(GetDlgItem(dialog, c.staticId));
      const LRESULT brush = SendMessageW(dialog, message, reinterpret_cast<WPARAM>(dc), target);
      EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_WINDOW)) << message;
      EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_WINDOW)) << message;
    }
    DeleteDC(dc);
    DestroyWindow(dialog);
  }
}

TEST(CenterWindow, CentresOnTheDesktopWithSignedHalving) {
  RECT screen{};
  GetWindowRect(GetDesktopWindow(), &screen);
  const int screenWidth = screen.right - screen.left, screenHeight = screen.bottom - screen.top;
  struct Case {
    int width, height;
  };
  // Odd differences round toward zero; a window larger than the screen starts before it.
  for (const Case& c : {Case{201, 101}, Case{screenWidth + 101, screenHeight + 51}}) {
    SCOPED_TRACE(c.width);
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 5, 7, c.width, c.height, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(window);
    CenterWindow(window);
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, screen.left + (screenWidth - c.width) / 2);
    EXPECT_EQ(rect.top, screen.top + (screenHeight - c.height) / 2);
    EXPECT_EQ(rect.right - rect.left, c.width);
    EXPECT_EQ(rect.bottom - rect.top, c.height);
    EXPECT_TRUE(IsWindowVisible(window));
    DestroyWindow(window);
  }
}

}  // namespace
