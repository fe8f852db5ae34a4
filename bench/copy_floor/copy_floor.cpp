// CopyFloor: the file work of an update run and nothing else, as the floor Helper's
// run is measured against. For each of COUNT files SRC\fNNNNN.dat it copies the file
// into BACKUP, then over DST\fNNNNN.dat; at the end it deletes the saved files and the
// BACKUP folder. No log, no registry, no window: kernel32 only.
//
//   CopyFloor SRC DST BACKUP COUNT     exit 0 when every step succeeded, 1 otherwise,
//                                      2 for bad arguments
#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace {

constexpr size_t kPathUnits = 260;

bool FilePath(wchar_t (&out)[kPathUnits], const wchar_t* folder, unsigned long index) {
  const int n = _snwprintf_s(out, kPathUnits, _TRUNCATE, L"%ls\\f%05lu.dat", folder, index);
  return n > 0;
}

int Run(const wchar_t* source, const wchar_t* destination, const wchar_t* backup,
        unsigned long count) {
  bool ok = CreateDirectoryW(backup, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
  wchar_t from[kPathUnits], saved[kPathUnits], to[kPathUnits];
  for (unsigned long i = 0; i < count && ok; ++i) {
    ok = FilePath(from, source, i) && FilePath(saved, backup, i) && FilePath(to, destination, i) &&
         CopyFileW(from, saved, FALSE) && CopyFileW(from, to, FALSE);
  }
  for (unsigned long i = 0; i < count; ++i) {
    if (!FilePath(saved, backup, i) || !DeleteFileW(saved)) ok = false;
  }
  if (!RemoveDirectoryW(backup)) ok = false;
  return ok ? 0 : 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (__argc != 5) return 2;
  wchar_t* end = nullptr;
  const unsigned long count = wcstoul(__wargv[4], &end, 10);
  if (end == __wargv[4] || *end != L'\0') return 2;
  return Run(__wargv[1], __wargv[2], __wargv[3], count);
}
