// DialogHost: shows one of Helper's dialogs the way an update run does, on Helper's
// kind of thread (no message loop of its own unless --pump), with the texts of the
// language library beside it.
//
//   DialogHost progress [STEP]... [--step-event NAME --done-event NAME] [--pump]
//       creates the progress window, then carries out each STEP when the step event is
//       set, setting the done event once the window exists and after every step:
//         status:N   UM_SET_STATUS with slot N      hide   UM_HIDE_PROGRESS
//         show       UM_SHOW_PROGRESS               end    EndDialog(IDOK)
//       Exits 0 after the last step. With --pump and no steps it stays until ended.
//   DialogHost ask          AskRestart: exits 1 for Yes, 0 for No
//   DialogHost no-restart   ShowNoRestartMessage: exits 1 once it returned true
//
//   --ready-file PATH   once the dialog is visible, write its screen rectangle to PATH
//                       as "left top width height" (for screenshots)
//   Exit 3: the texts could not be loaded; 2: bad arguments or no window.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "helper/base/process_state.h"
#include "helper/support/dialogs.h"
#include "helper/support/log.h"
#include "helper/support/texts.h"
#include "helper/update/startup.h"

namespace {

struct Options {
  std::wstring verb;
  std::vector<std::wstring> steps;
  std::wstring stepEvent;
  std::wstring doneEvent;
  std::wstring readyFile;
  bool pump = false;
};

std::optional<Options> ParseArguments() {
  int argc = 0;
  UniqueLocal owned;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  owned.reset(argv);
  if (!argv || argc < 2) return std::nullopt;
  Options options;
  options.verb = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == L"--pump") {
      options.pump = true;
    } else if (arg == L"--step-event" && hasValue) {
      options.stepEvent = argv[++i];
    } else if (arg == L"--done-event" && hasValue) {
      options.doneEvent = argv[++i];
    } else if (arg == L"--ready-file" && hasValue) {
      options.readyFile = argv[++i];
    } else if (arg.rfind(L"--", 0) == 0) {
      return std::nullopt;
    } else {
      options.steps.push_back(arg);
    }
  }
  return options;
}

// Waits for the handle; with pump, keeps the thread's windows painted meanwhile.
void Wait(HANDLE handle, bool pump) {
  if (!pump) {
    WaitForSingleObject(handle, INFINITE);
    return;
  }
  for (;;) {
    const DWORD count = handle ? 1 : 0;
    const DWORD r = MsgWaitForMultipleObjects(count, &handle, FALSE, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0 && count) return;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

bool DoStep(HWND window, const std::wstring& step) {
  if (step.rfind(L"status:", 0) == 0) {
    SendMessageW(window, UM_SET_STATUS, static_cast<WPARAM>(_wtoi(step.c_str() + 7)), 0);
  } else if (step == L"hide") {
    SendMessageW(window, UM_HIDE_PROGRESS, 0, 0);
  } else if (step == L"show") {
    SendMessageW(window, UM_SHOW_PROGRESS, 0, 0);
  } else if (step == L"end") {
    EndDialog(window, IDOK);
  } else {
    return false;
  }
  return true;
}

int RunProgress(const Options& options) {
  UniqueHandle stepEvent, doneEvent;
  if (!options.steps.empty()) {
    if (options.stepEvent.empty() || options.doneEvent.empty()) return 2;
    stepEvent.reset(OpenEventW(SYNCHRONIZE, FALSE, options.stepEvent.c_str()));
    doneEvent.reset(OpenEventW(EVENT_MODIFY_STATE, FALSE, options.doneEvent.c_str()));
    if (!stepEvent || !doneEvent) return 2;
  }
  const HWND window = CreateProgressWindow();
  if (!window) return 2;
  if (doneEvent) SetEvent(doneEvent.get());
  for (const std::wstring& step : options.steps) {
    Wait(stepEvent.get(), options.pump);
    if (!DoStep(window, step)) return 2;
    SetEvent(doneEvent.get());
  }
  if (options.steps.empty() && options.pump) Wait(nullptr, true);
  return 0;
}

struct Watch {
  DWORD threadId;
  std::wstring readyFile;
};

BOOL CALLBACK FindVisible(HWND window, LPARAM found) {
  if (IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// Once a window of the dialog thread is visible, writes its screen rectangle to the
// ready file as "left top width height".
DWORD WINAPI WatchForDialog(void* parameter) {
  const Watch* watch = static_cast<const Watch*>(parameter);
  HWND found = nullptr;
  while (!found) {
    EnumThreadWindows(watch->threadId, FindVisible, reinterpret_cast<LPARAM>(&found));
    if (!found) Sleep(50);
  }
  RECT rect{};
  GetWindowRect(found, &rect);
  char text[64];
  const int length = snprintf(text, sizeof text, "%ld %ld %ld %ld\n", rect.left, rect.top,
                              rect.right - rect.left, rect.bottom - rect.top);
  UniqueFile file(CreateFileW(watch->readyFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file && length > 0) WriteFile(file.get(), text, static_cast<DWORD>(length), &written, nullptr);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const std::optional<Options> options = ParseArguments();
  if (!options) return 2;
  State().instance = instance;
  if (!FindProgramFolder()) return 2;
  const std::optional<std::wstring> logPath = GetLogPath(instance);
  if (!logPath || !LoadHelperTexts(*logPath)) return 3;

  static Watch watch;
  if (!options->readyFile.empty()) {
    watch = Watch{GetCurrentThreadId(), options->readyFile};
    UniqueHandle watcher(CreateThread(nullptr, 0, WatchForDialog, &watch, 0, nullptr));
  }

  if (options->verb == L"progress") return RunProgress(*options);
  if (options->verb == L"ask") return AskRestart() ? 1 : 0;
  if (options->verb == L"no-restart") return ShowNoRestartMessage() ? 1 : 0;
  return 2;
}
