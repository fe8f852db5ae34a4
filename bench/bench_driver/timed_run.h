#pragma once
// One timed run of a program: wall time from just before it is created until it has
// ended.
#include <windows.h>

#include <cstdint>
#include <string>

struct TimedRun {
  bool started = false;
  DWORD createError = 0;
  DWORD exitCode = 0;
  int64_t elapsedMicroseconds = 0;
};

// Replaced in a command line by the QueryPerformanceCounter value taken just before the
// process is created, so that the child can time its own start.
inline constexpr wchar_t kTicksMark[] = L"{ticks}";

// Runs the command line (no current folder change, standard handles on NUL so that a
// console child prints nothing into our report) and waits for it without limit.
TimedRun RunTimed(const std::wstring& commandLine);
