// Update.exe, the update agent: carries out the copies and moves that Helper hands it
// through the update block, one command at a time, until Helper sends UPDATE_EXIT or
// nothing has come for a long time.
//
//   Update.exe [--idle-seconds N]   (N: how long it waits for a command before it ends)
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>

#include "common/unique_handle.h"
#include "common/update_block.h"
#include "standins/update_agent/agent_commands.h"

namespace {

using namespace update_block;

// Helper sends its commands within one run, without waiting for the user in between;
// an agent idle this long has been left behind by a run that did not end it.
constexpr DWORD kDefaultIdleMs = 10 * 60 * 1000;
constexpr wchar_t kWindowClass[] = L"PSUpdateHelperAgent";

DWORD IdleFromCommandLine() {
  int argc = 0;
  UniqueLocal owned;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  owned.reset(argv);
  for (int i = 1; argv && i + 1 < argc; ++i) {
    if (wcscmp(argv[i], L"--idle-seconds") == 0) {
      const unsigned long seconds = wcstoul(argv[i + 1], nullptr, 10);
      if (seconds > 0 && seconds < 24UL * 60 * 60) return static_cast<DWORD>(seconds * 1000);
    }
  }
  return kDefaultIdleMs;
}

LRESULT CALLBACK AgentWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

struct Link {
  UniqueHandle mapping;
  UniqueView view;
  UniqueHandle command;
  UniqueHandle result;
};

bool OpenLink(Link& link) {
  // Created with Helper's parameters, so whichever side comes first makes them.
  link.mapping.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(kBlockSize), kMappingName));
  if (!link.mapping) return false;
  link.view.reset(MapViewOfFile(link.mapping.get(), FILE_MAP_WRITE, 0, 0, kBlockSize));
  if (!link.view) return false;
  link.command.reset(CreateSemaphoreW(nullptr, 0, 1, kCommandSemaphoreName));
  link.result.reset(CreateSemaphoreW(nullptr, 0, 1, kResultSemaphoreName));
  return link.command && link.result;
}

// Takes one command from the block and answers it. False when it was UPDATE_EXIT.
bool Answer(Link& link) {
  BlockSnapshot block;
  std::memcpy(block, link.view.get(), kBlockSize);
  const std::optional<AgentCommand> command = ReadCommand(block);
  const bool exit = command && command->code == UPDATE_EXIT;
  if (!exit) {
    const int32_t result = command ? CarryOut(*command) : kResultFailed;
    std::memcpy(static_cast<char*>(link.view.get()) + kResultOffset, &result, sizeof(result));
  }
  ReleaseSemaphore(link.result.get(), 1, nullptr);
  return !exit;
}

// False when the window has gone (WM_QUIT).
bool PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return false;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

int RunAgent(HINSTANCE instance) {
  // One agent answers at a time; Helper starts one only when it finds no window.
  if (FindWindowW(nullptr, kAgentWindowTitle)) return 0;
  WNDCLASSW wc{};
  wc.lpfnWndProc = AgentWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassW(&wc)) return 1;
  // A hidden top-level window (not message-only), so that FindWindowW sees it.
  HWND window = CreateWindowExW(0, kWindowClass, kAgentWindowTitle, WS_OVERLAPPED, 0, 0, 0, 0,
                                nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  Link link;
  if (!OpenLink(link)) {
    DestroyWindow(window);
    return 1;
  }

  const DWORD idleMs = IdleFromCommandLine();
  DWORD idleSince = GetTickCount();
  for (;;) {
    const DWORD idle = GetTickCount() - idleSince;
    const DWORD wait = idle >= idleMs ? 0 : idleMs - idle;
    const HANDLE command = link.command.get();
    const DWORD woke = MsgWaitForMultipleObjects(1, &command, FALSE, wait, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) {
      if (!Answer(link)) break;
      idleSince = GetTickCount();
    } else if (woke == WAIT_OBJECT_0 + 1) {
      if (!PumpMessages()) return 0;
    } else if (woke == WAIT_TIMEOUT) {
      // The window goes first, so that Helper starts a new agent from now on; a
      // command posted just before that is still answered.
      DestroyWindow(window);
      window = nullptr;
      if (WaitForSingleObject(command, 0) == WAIT_OBJECT_0) Answer(link);
      return 0;
    } else {
      break;
    }
  }
  if (window) DestroyWindow(window);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return RunAgent(instance); }
