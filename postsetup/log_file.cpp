#include "postsetup/log_file.h"

#include <share.h>

#include <cstdio>
#include <cwchar>

#include "common/text_format.h"
#include "postsetup/environment.h"

namespace {
// LogFile: open from start-up to the end of the process (the CRT writes out what is
// pending at exit); none when the log could not be opened.
FILE* LogFile = nullptr;
}  // namespace

std::wstring LogPathForSystemDrive(std::wstring_view systemDrive) {
  if (systemDrive.empty()) return std::wstring();
  return std::wstring(systemDrive) + kLogFileSuffix;
}

bool OpenLogFileAt(const std::wstring& path) {
  CloseLogFile();
  // Text mode appends CR LF for every "\n"; _SH_DENYNO lets a parallel run append too.
  LogFile = _wfsopen(path.c_str(), L"a+", _SH_DENYNO);
  return LogFile != nullptr;
}

void OpenLogFile() {
  const std::wstring path = LogPathForSystemDrive(EnvironmentValue(L"SystemDrive"));
  if (path.empty()) {
    CloseLogFile();
    return;
  }
  OpenLogFileAt(path);
}

void CloseLogFile() {
  if (LogFile) fclose(LogFile);
  LogFile = nullptr;
}

bool IsLogFileOpen() { return LogFile != nullptr; }

std::string LogBytes(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const wchar_t unit : text) {
    bytes.push_back(unit <= 0xFF ? static_cast<char>(static_cast<unsigned char>(unit)) : '?');
  }
  return bytes;
}

std::wstring FormatLogText(const wchar_t* format, va_list args) {
  wchar_t text[kLogTextUnits];
  if (!FormatIntoV(text, kLogTextUnits, format, args)) {
    const size_t formatLength = wcslen(format);
    if (formatLength > 0 && format[formatLength - 1] == L'\n') {
      const size_t length = wcslen(text);
      if (length + 1 < kLogTextUnits) {
        text[length] = L'\n';
        text[length + 1] = L'\0';
      } else {
        text[length - 1] = L'\n';
      }
    }
  }
  return std::wstring(text);
}

void LogLine(const wchar_t* format, ...) {
  if (!LogFile) return;
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatLogText(format, args);
  va_end(args);
  const std::string bytes = LogBytes(text);
  fwrite(bytes.data(), 1, bytes.size(), LogFile);
  fflush(LogFile);
}
