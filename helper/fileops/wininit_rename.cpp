#include "helper/fileops/wininit_rename.h"

#include <cstring>

#include "common/unique_handle.h"
#include "helper/base/process_state.h"
#include "helper/support/log.h"

namespace {

constexpr wchar_t kWinInitName[] = L"\\WinInit.Ini";

// Short path of an existing file into a 260-unit buffer. A short path that does not fit
// would make an incomplete entry, so it fails like a missing file.
bool ShortPath(const wchar_t* path, wchar_t (&buffer)[kPathUnits]) {
  const DWORD n = GetShortPathNameW(path, buffer, kPathUnits);
  if (n == 0) return false;
  if (n >= kPathUnits) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  return true;
}

// Gives the file back its old length; the old bytes were never touched.
void CutBack(HANDLE file, size_t size) {
  const DWORD saved = GetLastError();
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size);
  if (SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  SetLastError(saved);
}

}  // namespace

std::string WinInitEntryLine(std::wstring_view shortDestination, std::wstring_view shortSource) {
  std::wstring text;
  text.reserve(shortDestination.size() + shortSource.size() + 3);
  text.append(shortDestination).append(L"=").append(shortSource).append(L"\r\n");
  const int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string bytes(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), needed,
                      nullptr, nullptr);
  return bytes;
}

bool InsertWinInitEntryInFile(HANDLE file, std::string_view line) {
  LARGE_INTEGER fileSize;
  if (!GetFileSizeEx(file, &fileSize)) return false;
  // The mapping's size is a 32-bit number here: a file that leaves no room for the
  // spare bytes and the line is refused rather than edited with a cut size.
  const ULONGLONG room = static_cast<ULONGLONG>(kWinInitSpareBytes) + line.size();
  if (fileSize.QuadPart < 0 || static_cast<ULONGLONG>(fileSize.QuadPart) > MAXDWORD - room) {
    return false;
  }
  const size_t oldSize = static_cast<size_t>(fileSize.QuadPart);
  const DWORD mappingSize = static_cast<DWORD>(oldSize + room);

  // Creating the mapping may already grow the file: every failure from here on gives it
  // its old length back.
  UniqueHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, mappingSize, nullptr));
  if (!mapping) {
    CutBack(file, oldSize);
    return false;
  }
  UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  if (!view) {
    mapping.reset();
    CutBack(file, oldSize);
    return false;
  }
  const size_t newSize = InsertWinInitEntryInPlace(static_cast<char*>(view.get()), oldSize, line);
  view.reset();
  mapping.reset();
  // Drops the spare bytes the edit did not use.
  CutBack(file, newSize);
  return true;
}

int AddWinInitRename(const wchar_t* source, const wchar_t* destination) {
  wchar_t shortSource[kPathUnits] = {};
  if (!ShortPath(source, shortSource)) {
    LogLastError(L"GetShortPathName");
    return 0;
  }
  wchar_t shortDestination[kPathUnits] = {};
  if (!ShortPath(destination, shortDestination)) {
    LogLastError(L"GetShortPathName");
    return 0;
  }
  const std::string line = WinInitEntryLine(shortDestination, shortSource);
  if (line.empty()) return 0;

  wchar_t windowsFolder[kPathUnits] = {};
  const UINT n = GetWindowsDirectoryW(windowsFolder, kPathUnits);
  if (n == 0 || n >= kPathUnits) return 0;
  const std::wstring path = std::wstring(windowsFolder, n) + kWinInitName;

  // Share mode 0: nobody else reads or writes the file while it is being edited.
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return 0;
  return InsertWinInitEntryInFile(file.get(), line) ? 1 : 0;
}
