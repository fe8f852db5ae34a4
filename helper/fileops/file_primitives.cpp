#include "helper/fileops/file_primitives.h"

#include <windows.h>

#include "common/text_format.h"
#include "helper/support/log.h"

namespace {
constexpr size_t kContextUnits = 1024;
}

int fileCopy(const wchar_t* source, const wchar_t* destination, int resetAttributes) {
  if (resetAttributes && !SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL)) {
    LogLastError(FormatCut(kContextUnits,
                           L"fileCopy(src, dst) ::SetFileAttributes(%ls, FILE_ATTRIBUTE_NORMAL)",
                           destination).c_str());
  }
  if (CopyFileW(source, destination, FALSE)) return 1;
  LogLastError(FormatCut(kContextUnits, L"fileCopy(src, dst) ::CopyFile(%ls, %ls, FALSE)", source,
                         destination).c_str());
  return 0;
}

// Placeholder routes until the move routes land: the move fails.
int fileMove(const wchar_t*, const wchar_t*, int) { return 0; }

int fileDelete(const wchar_t* path) {
  if (!SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) {
    LogLastError(FormatCut(kContextUnits, L"fileDelete() ::SetFileAttributes(%ls, FILE_ATTRIBUTE_NORMAL)",
                           path).c_str());
  }
  if (DeleteFileW(path)) return 1;
  LogLastError(FormatCut(kContextUnits, L"fileDelete() ::DeleteFile(%ls)", path).c_str());
  return 0;
}

int removeDirectory(const wchar_t* path) {
  if (!SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) {
    LogLastError(FormatCut(kContextUnits,
                           L"removeDirectory() ::SetFileAttributes(%ls, FILE_ATTRIBUTE_NORMAL)", path)
                     .c_str());
  }
  if (RemoveDirectoryW(path)) return 1;
  const DWORD code =
      LogLastError(FormatCut(kContextUnits, L"removeDirectory() ::RemoveDirectory(%ls)", path).c_str());
  return code == ERROR_FILE_NOT_FOUND ? 1 : 0;
}

int fileCopy1(const wchar_t* source, const wchar_t* destination) {
  return fileCopy(source, destination, 1);
}

int fileMove1(const wchar_t*, const wchar_t*) { return 0; }
