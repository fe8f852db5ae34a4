#pragma once
// What the update-run tests share: stand-in processes that hold files, mutexes and
// windows, and finding and pressing Helper's dialogs from the test process.
#include <windows.h>
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "tests/support/test_env.h"

namespace updatetest {

// Polls the condition every 20 ms until it holds or timeoutMs pass. For waiting on
// another process only, never for judging speed.
inline bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 60000) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
}

// An application stand-in holding what its arguments name ("--mutex M --window C
// --lock FILE" ...), started and ready: everything is held when this returns. Ended by
// its destructor if still running.
class Holder {
 public:
  Holder() = default;
  explicit Holder(const std::wstring& arguments) { Start(arguments); }
  Holder(Holder&&) = default;
  Holder& operator=(Holder&&) = default;
  ~Holder() { End(); }

  void Start(const std::wstring& arguments) {
    static unsigned counter = 0;
    const std::wstring event =
        Format(L"pstest-ready-%lu-%u", GetCurrentProcessId(), ++counter);
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
    ASSERT_TRUE(ready) << "CreateEventW " << GetLastError();
    process_ = pstest::StartProcess(pstest::BinPath(L"AppStandIn.exe"),
                                    L"hold " + arguments + L" --ready-event " + event);
    ASSERT_TRUE(process_.process);
    const HANDLE both[2] = {ready.get(), process_.process.get()};
    const DWORD which = WaitForMultipleObjects(2, both, FALSE, 60000);
    ASSERT_EQ(which, WAIT_OBJECT_0) << "the stand-in did not get ready (it ended or hung)";
  }

  bool Running() const {
    return process_.process && WaitForSingleObject(process_.process.get(), 0) == WAIT_TIMEOUT;
  }
  const UniqueProcessInfo& Process() const { return process_; }

  // Ends it the hard way; whatever it held is released.
  void End() {
    if (!Running()) return;
    TerminateProcess(process_.process.get(), 0);
    WaitForSingleObject(process_.process.get(), 30000);
  }

 private:
  UniqueProcessInfo process_;
};

struct WindowSearch {
  DWORD processId;
  std::vector<HWND> windows;
};

inline BOOL CALLBACK CollectProcessWindow(HWND window, LPARAM lParam) {
  WindowSearch& search = *reinterpret_cast<WindowSearch*>(lParam);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search.processId) search.windows.push_back(window);
  return TRUE;
}

// Top-level windows of a process.
inline std::vector<HWND> ProcessWindows(DWORD processId) {
  WindowSearch search{processId, {}};
  EnumWindows(CollectProcessWindow, reinterpret_cast<LPARAM>(&search));
  return search.windows;
}

// A visible top-level window of the process that has a child control with this id.
inline HWND FindDialog(DWORD processId, int control) {
  for (HWND window : ProcessWindows(processId)) {
    if (IsWindowVisible(window) && GetDlgItem(window, control)) return window;
  }
  return nullptr;
}

// Waits for the dialog with that control and presses the control (BM_CLICK). Gives up
// early when giveUp turns true (the asking side has already returned).
inline bool PressWhenShown(DWORD processId, int control, const std::atomic<bool>* giveUp = nullptr,
                           DWORD timeoutMs = 60000) {
  HWND dialog = nullptr;
  if (!WaitUntil([&] { return (dialog = FindDialog(processId, control)) != nullptr || (giveUp && *giveUp); },
                 timeoutMs) ||
      !dialog) {
    return false;
  }
  SendMessageW(GetDlgItem(dialog, control), BM_CLICK, 0, 0);
  return true;
}

// The dialog of a program under test that has this control, once it is shown; none when
// the program ends first or the time runs out.
inline HWND WaitForDialog(const UniqueProcessInfo& process, int control, DWORD timeoutMs = 60000) {
  HWND dialog = nullptr;
  WaitUntil(
      [&] {
        dialog = FindDialog(process.processId, control);
        return dialog != nullptr || WaitForSingleObject(process.process.get(), 0) != WAIT_TIMEOUT;
      },
      timeoutMs);
  return dialog;
}

// PressWhenShown for a dialog of a program under test: gives up once the program has ended.
inline bool PressWhenShown(const UniqueProcessInfo& process, int control, DWORD timeoutMs = 60000) {
  const HWND dialog = WaitForDialog(process, control, timeoutMs);
  if (!dialog) return false;
  SendMessageW(GetDlgItem(dialog, control), BM_CLICK, 0, 0);
  return true;
}

// True while a process of that exact image name runs in this prefix.
inline bool ProcessRunning(const wchar_t* imageName) {
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (lstrcmpiW(entry.szExeFile, imageName) == 0) return true;
  }
  return false;
}

// A restart requested with ExitWindowsEx is carried out by Wine at once, in the
// background, by wineboot: it asks every program with a window to end, ends it, then
// does what was scheduled for the next start. Waits until that has finished.
inline bool WaitForRequestedRestart(DWORD timeoutMs = 60000) {
  return WaitUntil([] { return !ProcessRunning(L"wineboot.exe"); }, timeoutMs);
}

inline std::string Narrow(const std::wstring& text) { return pstest::AnsiLine(text); }

}  // namespace updatetest
