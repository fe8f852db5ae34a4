// BenchDriver: carries out a benchmark plan inside the Wine prefix, so that the runs
// being compared are timed the same way, side by side, by one Windows process.
//
//   BenchDriver PLAN      PLAN is a UTF-8 text file, one step a line:
//     site N                          write DefaultSiteId
//     version EXE VERSION             Wine's per-program Windows version ("-" removes it)
//     list COUNT SOURCE DESTINATION   Helper's command list: COUNT copy commands
//     run LABEL COMMAND LINE...       run the command line ("{ticks}" in it becomes the
//         start time on the performance counter), wait for it, and print
//         "run LABEL MICROSECONDS EXIT"
//     memory LABEL COMMAND LINE...    run it for its peak memory and print
//         "memory LABEL EXIT PEAK_WORKING_SET PEAK_PAGEFILE" (bytes; -1 when unreadable)
//   Blank lines and lines starting with # are skipped. Exit 0 when every step was
//   carried out (whatever the programs' own exit codes), 1 at the first failed step.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_driver/memory_run.h"
#include "bench/bench_driver/plan_steps.h"
#include "bench/bench_driver/timed_run.h"
#include "common/unique_handle.h"

namespace {

std::wstring WideFromUtf8(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
  }
  return text;
}

bool ReadPlan(const wchar_t* path, std::vector<std::wstring>& lines) {
  UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
  std::wistringstream text(WideFromUtf8(bytes));
  for (std::wstring line; std::getline(text, line);) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

// The first word of text (split at one blank) and the rest after that blank.
std::wstring TakeWord(std::wstring& text) {
  const size_t blank = text.find(L' ');
  std::wstring word = text.substr(0, blank);
  text = blank == std::wstring::npos ? std::wstring() : text.substr(blank + 1);
  return word;
}

void PrintRun(const std::wstring& label, const TimedRun& run) {
  if (!run.started) {
    wprintf(L"run %ls not-started %lu\n", label.c_str(), run.createError);
  } else {
    wprintf(L"run %ls %lld %lu\n", label.c_str(), static_cast<long long>(run.elapsedMicroseconds),
            run.exitCode);
  }
  fflush(stdout);
}

void PrintMemory(const std::wstring& label, const MemoryRun& run) {
  if (!run.started) {
    wprintf(L"memory %ls not-started %lu\n", label.c_str(), run.createError);
  } else if (!run.read) {
    wprintf(L"memory %ls %lu -1 -1\n", label.c_str(), run.exitCode);
  } else {
    wprintf(L"memory %ls %lu %llu %llu\n", label.c_str(), run.exitCode,
            static_cast<unsigned long long>(run.peakWorkingSetBytes),
            static_cast<unsigned long long>(run.peakPagefileBytes));
  }
  fflush(stdout);
}

bool Step(std::wstring line) {
  const std::wstring verb = TakeWord(line);
  if (verb == L"site") return SetSiteId(wcstoul(line.c_str(), nullptr, 10)) == ERROR_SUCCESS;
  if (verb == L"version") {
    const std::wstring exe = TakeWord(line);
    return SetWineVersion(exe, line) == ERROR_SUCCESS;
  }
  if (verb == L"list") {
    const unsigned long count = wcstoul(TakeWord(line).c_str(), nullptr, 10);
    const std::wstring source = TakeWord(line);
    return WriteCopyList(count, source, line) == ERROR_SUCCESS;
  }
  if (verb == L"run") {
    const std::wstring label = TakeWord(line);
    const TimedRun run = RunTimed(line);
    PrintRun(label, run);
    return run.started;
  }
  if (verb == L"memory") {
    const std::wstring label = TakeWord(line);
    const MemoryRun run = RunForMemory(line);
    PrintMemory(label, run);
    return run.started;
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> lines;
  if (argc != 2 || !ReadPlan(argv[1], lines)) {
    fwprintf(stderr, L"usage: BenchDriver PLAN (a readable UTF-8 file)\n");
    return 2;
  }
  for (const std::wstring& line : lines) {
    if (line.empty() || line[0] == L'#') continue;
    if (!Step(line)) {
      wprintf(L"failed %ls\n", line.c_str());
      return 1;
    }
  }
  return 0;
}
