// LogLineDriver: appends lines to a log through PostSetup's LogLine, as PostSetup does.
//
//   LogLineDriver LOG TAG COUNT READY-EVENT GO-EVENT
//
// Opens LOG as PostSetup opens its log, signals READY-EVENT, waits (at most a minute)
// for GO-EVENT, then logs COUNT lines "TAG line N of COUNT, ..." (N from 1). Several
// drivers started with one GO-EVENT write at the same time. Exit code 0 when the log
// could be opened and the start came, 1 when not, 2 on a bad command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "common/unique_handle.h"
#include "postsetup/log_file.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) {
    fwprintf(stderr, L"usage: LogLineDriver LOG TAG COUNT READY-EVENT GO-EVENT\n");
    return 2;
  }
  const wchar_t* tag = argv[2];
  const long count = wcstol(argv[3], nullptr, 10);
  if (!OpenLogFileAt(argv[1])) return 1;
  UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, argv[5]));
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, argv[4]));
  if (!go || !ready) return 1;
  SetEvent(ready.get());
  if (WaitForSingleObject(go.get(), 60000) != WAIT_OBJECT_0) return 1;
  for (long n = 1; n <= count; ++n) {
    // Lines of the length of PostSetup's longer ones (a path and a code).
    LogLine(L"%ls line %ld of %ld, as long as a path: C:\\Users\\someone\\AppData\\Roaming\\Orvane\\x.lnk\n", tag, n,
            count);
  }
  return 0;
}
