#pragma once
// One run of a program for its peak memory: GetProcessMemoryInfo's PeakWorkingSetSize
// and PeakPagefileUsage of the ended process.
#include <windows.h>

#include <cstdint>
#include <string>

struct MemoryRun {
  bool started = false;
  DWORD createError = 0;
  DWORD exitCode = 0;
  bool read = false;
  uint64_t peakWorkingSetBytes = 0;
  uint64_t peakPagefileBytes = 0;
};

// Runs the command line to its end and reads the counters after the end, before the
// process handle is closed. Wine answers that query with zeros once the process has gone,
// so the program runs as a debuggee and the counters are also read when it reaches
// ExitProcess (ntdll's RtlExitUserProcess), with every thread stopped; the larger
// reading wins. Not for timing: a debuggee starts more slowly.
MemoryRun RunForMemory(const std::wstring& commandLine);
