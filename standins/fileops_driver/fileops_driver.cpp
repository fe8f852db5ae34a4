// FileOpsDriver: runs Helper's own file operations (helper_core) as Helper would, with
// the log in its folder (or DataDir) and Update.exe taken from its folder.
//
//   FileOpsDriver family     exit code: GetWindowsFamily()
//   FileOpsDriver win2000    exit code: IsWin2000OrLater()
//   FileOpsDriver run OP...  runs the operations in order; exit code: bit i set when
//                            operation i returned 1. Operations:
//       copy SRC DST RESET | move SRC DST RESET | delete PATH | rmdir PATH |
//       copy1 SRC DST | move1 SRC DST | stop-agent
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "helper/base/process_state.h"
#include "helper/fileops/agent_link.h"
#include "helper/fileops/file_primitives.h"
#include "helper/base/windows_family.h"
#include "helper/update/startup.h"

namespace {

constexpr int kUsage = -2;

int Usage() {
  fwprintf(stderr, L"usage: FileOpsDriver family | win2000 | run OP...\n");
  return kUsage;
}

int Run(int argc, wchar_t** argv) {
  int bits = 0;
  int index = 0;
  for (int i = 0; i < argc; ++index) {
    if (index >= 31) return Usage();
    const std::wstring op = argv[i];
    const int left = argc - i - 1;
    int result = 0;
    if ((op == L"copy" || op == L"move") && left >= 3) {
      const int reset = static_cast<int>(wcstol(argv[i + 3], nullptr, 10));
      result = op == L"copy" ? fileCopy(argv[i + 1], argv[i + 2], reset)
                             : fileMove(argv[i + 1], argv[i + 2], reset);
      i += 4;
    } else if ((op == L"copy1" || op == L"move1") && left >= 2) {
      result = op == L"copy1" ? fileCopy1(argv[i + 1], argv[i + 2]) : fileMove1(argv[i + 1], argv[i + 2]);
      i += 3;
    } else if (op == L"delete" && left >= 1) {
      result = fileDelete(argv[i + 1]);
      i += 2;
    } else if (op == L"rmdir" && left >= 1) {
      result = removeDirectory(argv[i + 1]);
      i += 2;
    } else if (op == L"stop-agent") {
      StopUpdateAgent();
      result = 1;
      i += 1;
    } else {
      return Usage();
    }
    if (result == 1) bits |= 1 << index;
  }
  return bits;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  State().instance = GetModuleHandleW(nullptr);
  if (!FindProgramFolder()) return kUsage;
  if (argc == 2 && wcscmp(argv[1], L"family") == 0) return GetWindowsFamily();
  if (argc == 2 && wcscmp(argv[1], L"win2000") == 0) return IsWin2000OrLater();
  if (argc >= 2 && wcscmp(argv[1], L"run") == 0) return Run(argc - 2, argv + 2);
  return Usage();
}
