// CopyFloor: the least an update run of COUNT files must do, as the floor Helper's run is
// measured against: read each command value of the list (with Helper's read limit), save
// SRC\fNNNNN.dat into BACKUP, reset DST\fNNNNN.dat's attributes and replace it whole, and
// at the end delete the saved files, the BACKUP folder and the command values. No log, no
// parsing, no window. The whole replacement is made as Helper makes it, with the same
// calls: 256 files at a time written beside their destinations, flushed together, then
// each renamed into place (WholeReplacement, the same code as Helper's).
//
//   CopyFloor [--plain | --per-file] SRC DST BACKUP COUNT
//       --plain: only the two copies per file (CopyFileW into BACKUP and over DST) and the
//       clean-up of BACKUP, as a plain copy in place would make them; no values, no reset.
//       --per-file: each file written, flushed and renamed before the next
//       (ReplaceFileWhole), the way files were replaced before they were flushed together.
//   Exit 0 when every step succeeded, 1 otherwise, 2 for bad arguments.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <vector>

#include "common/whole_replace.h"

namespace {

constexpr size_t kPathUnits = 260;
constexpr DWORD kValueBytes = 1559;  // what Helper gives the registry for one command value
constexpr wchar_t kUpdateKey[] = L"Software\\Orvane\\Parcel Studio2\\Update";
constexpr unsigned long kChunk = 256;  // as Helper's copies

enum class Mode { Whole, PerFile, Plain };

bool FilePath(wchar_t (&out)[kPathUnits], const wchar_t* folder, unsigned long index) {
  const int n = _snwprintf_s(out, kPathUnits, _TRUNCATE, L"%ls\\f%05lu.dat", folder, index);
  return n > 0;
}

bool ValueName(wchar_t (&out)[32], unsigned long index) {
  return _snwprintf_s(out, 32, _TRUNCATE, L"q7cmd%lu", index) > 0;
}

bool ReadValue(HKEY key, unsigned long index) {
  wchar_t name[32];
  wchar_t data[kValueBytes / sizeof(wchar_t) + 1];
  DWORD size = kValueBytes;
  return ValueName(name, index) &&
         RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
}

int Run(Mode mode, const wchar_t* source, const wchar_t* destination, const wchar_t* backup,
        unsigned long count) {
  const bool plain = mode == Mode::Plain;
  HKEY key = nullptr;
  bool ok = plain || RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS;
  ok = ok && (CreateDirectoryW(backup, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  wchar_t from[kPathUnits], saved[kPathUnits], to[kPathUnits];
  std::vector<WholeReplacement> chunk(kChunk);
  std::vector<WholeReplacement*> written;
  for (unsigned long first = 0; first < count && ok; first += kChunk) {
    const unsigned long end = first + kChunk < count ? first + kChunk : count;
    written.clear();
    for (unsigned long i = first; i < end && ok; ++i) {
      ok = FilePath(from, source, i) && FilePath(saved, backup, i) && FilePath(to, destination, i);
      if (!ok) break;
      if (plain) {
        ok = CopyFileW(from, saved, FALSE) && CopyFileW(from, to, FALSE);
      } else if (mode == Mode::PerFile) {
        ok = ReadValue(key, i) && CopyFileW(from, saved, FALSE) && SetFileAttributesW(to, FILE_ATTRIBUTE_NORMAL) &&
             ReplaceFileWhole(from, to);
      } else {
        WholeReplacement& replacement = chunk[i - first];
        ok = ReadValue(key, i) && CopyFileW(from, saved, FALSE) && SetFileAttributesW(to, FILE_ATTRIBUTE_NORMAL) &&
             replacement.Write(from, to);
        written.push_back(&replacement);
      }
    }
    if (mode != Mode::Whole || !ok) continue;
    FlushTogether(written.data(), written.size());
    for (WholeReplacement* replacement : written) ok = replacement->Commit() && ok;
  }
  for (unsigned long i = 0; i < count; ++i) {
    if (!FilePath(saved, backup, i) || !DeleteFileW(saved)) ok = false;
  }
  if (!RemoveDirectoryW(backup)) ok = false;
  if (key) {
    for (unsigned long i = count; i-- > 0;) {
      wchar_t name[32];
      if (!ValueName(name, i) || RegDeleteValueW(key, name) != ERROR_SUCCESS) ok = false;
    }
    RegCloseKey(key);
  }
  return ok ? 0 : 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int first = 1;
  Mode mode = Mode::Whole;
  if (__argc > 1 && wcscmp(__wargv[1], L"--plain") == 0) mode = Mode::Plain;
  if (__argc > 1 && wcscmp(__wargv[1], L"--per-file") == 0) mode = Mode::PerFile;
  if (mode != Mode::Whole) first = 2;
  if (__argc != first + 4) return 2;
  wchar_t* end = nullptr;
  const unsigned long count = wcstoul(__wargv[first + 3], &end, 10);
  if (end == __wargv[first + 3] || *end != L'\0') return 2;
  return Run(mode, __wargv[first], __wargv[first + 1], __wargv[first + 2], count);
}
