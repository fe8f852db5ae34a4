#include "bench/bench_driver/memory_run.h"

#include <psapi.h>

#include <algorithm>
#include <vector>

#include "common/unique_handle.h"

namespace {

constexpr BYTE kBreakpoint = 0xCC;

void ReadPeaks(HANDLE process, MemoryRun& run) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(process, &counters, sizeof(counters))) return;
  if (counters.PeakWorkingSetSize == 0) return;  // Wine, once the process has gone
  run.read = true;
  run.peakWorkingSetBytes = std::max<uint64_t>(run.peakWorkingSetBytes, counters.PeakWorkingSetSize);
  run.peakPagefileBytes = std::max<uint64_t>(run.peakPagefileBytes, counters.PeakPagefileUsage);
}

// Handles that debug events hand to the debugger, which must close them.
void CloseEventHandles(const DEBUG_EVENT& event) {
  if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile) {
    CloseHandle(event.u.CreateProcessInfo.hFile);
  } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile) {
    CloseHandle(event.u.LoadDll.hFile);
  }
}

// A one-shot breakpoint on the process's way out: ntdll's RtlExitUserProcess, where
// ExitProcess ends up, at the same address in every process.
class ExitBreakpoint {
 public:
  explicit ExitBreakpoint(HANDLE process) : process_(process) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    address_ = ntdll ? reinterpret_cast<BYTE*>(GetProcAddress(ntdll, "RtlExitUserProcess")) : nullptr;
  }

  bool Arm() {
    SIZE_T done = 0;
    if (!address_ || !ReadProcessMemory(process_, address_, &original_, 1, &done) || done != 1) {
      return false;
    }
    armed_ = WriteProcessMemory(process_, address_, &kBreakpoint, 1, &done) && done == 1;
    if (armed_) FlushInstructionCache(process_, address_, 1);
    return armed_;
  }

  bool Hit(const DEBUG_EVENT& event) const {
    return armed_ && event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
           event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT &&
           event.u.Exception.ExceptionRecord.ExceptionAddress == address_;
  }

  // Puts the instruction back and the thread onto it, so that the exit goes on.
  void Disarm(DWORD threadId) {
    SIZE_T done = 0;
    WriteProcessMemory(process_, address_, &original_, 1, &done);
    FlushInstructionCache(process_, address_, 1);
    armed_ = false;
    UniqueHandle thread(OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, threadId));
    if (!thread) return;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread.get(), &context)) return;
#ifdef _WIN64
    context.Rip = reinterpret_cast<DWORD64>(address_);
#else
    context.Eip = reinterpret_cast<DWORD>(address_);
#endif
    SetThreadContext(thread.get(), &context);
  }

 private:
  HANDLE process_;
  BYTE* address_ = nullptr;
  BYTE original_ = 0;
  bool armed_ = false;
};

}  // namespace

MemoryRun RunForMemory(const std::wstring& commandLine) {
  MemoryRun run;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                      nullptr, nullptr, &startup, &info)) {
    run.createError = GetLastError();
    return run;
  }
  UniqueProcessInfo process(info);
  run.started = true;
  ExitBreakpoint exitBreakpoint(process.process.get());
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, INFINITE)) break;
    CloseEventHandles(event);
    DWORD status = DBG_CONTINUE;
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      exitBreakpoint.Arm();
    } else if (exitBreakpoint.Hit(event)) {
      // Every thread of the debuggee stands still: the peaks are final.
      ReadPeaks(process.process.get(), run);
      exitBreakpoint.Disarm(event.dwThreadId);
    } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
               event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
      // The program's own exceptions are its own business.
      status = DBG_EXCEPTION_NOT_HANDLED;
    }
    const bool exited = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
    if (exited) ReadPeaks(process.process.get(), run);
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (exited) break;
  }
  WaitForSingleObject(process.process.get(), INFINITE);
  GetExitCodeProcess(process.process.get(), &run.exitCode);
  // Where the system keeps the counters of an ended process (Windows does), this is the
  // read the measurement rests on.
  ReadPeaks(process.process.get(), run);
  return run;
}
