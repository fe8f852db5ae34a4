#include "postsetup/log_file.h"

#include <windows.h>

#include <cwchar>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "postsetup/environment.h"

namespace {
// LogFile: open from start-up to the end of the process; none when the log could not be
// opened. Nothing is buffered: every line is on disk once LogLine returns.
UniqueFile LogFile;

// The byte whose lock is a writer's turn: at 2^62, where no log reaches.
constexpr DWORD kLogTurnOffsetHigh = 0x40000000;
// A turn is waited for at most this many times about a millisecond.
constexpr int kLogTurnAttempts = 2000;
}  // namespace

std::wstring LogPathForSystemDrive(std::wstring_view systemDrive) {
  if (systemDrive.empty()) return std::wstring();
  return std::wstring(systemDrive) + kLogFileSuffix;
}

bool OpenLogFileAt(const std::wstring& path) {
  CloseLogFile();
  // Append access, without FILE_WRITE_DATA: Windows puts every write at the end of the
  // file as it is at that moment, so a parallel run that shares the file cannot write
  // over our lines, nor we over its lines. A seek to the end followed by a write would
  // race with it. Read access only serves the lock below.
  LogFile.reset(CreateFileW(path.c_str(), FILE_READ_DATA | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(LogFile);
}

void OpenLogFile() {
  const std::wstring path = LogPathForSystemDrive(EnvironmentValue(L"SystemDrive"));
  if (path.empty()) {
    CloseLogFile();
    return;
  }
  OpenLogFileAt(path);
}

void CloseLogFile() { LogFile.reset(); }

bool IsLogFileOpen() { return static_cast<bool>(LogFile); }

std::string LogBytes(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const wchar_t unit : text) {
    bytes.push_back(unit <= 0xFF ? static_cast<char>(static_cast<unsigned char>(unit)) : '?');
  }
  return bytes;
}

std::string LogRecord(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 2);
  for (const char byte : LogBytes(text)) {
    if (byte == '\n') bytes.push_back('\r');
    bytes.push_back(byte);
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
  const std::string record = LogRecord(text);
  // Not every system appends atomically (Wine looks up the end, then writes there): the
  // writers of this log take turns through a lock on one byte far beyond any log's end.
  // The wait is bounded; a lock held for longer (by anyone) costs the line its turn, not
  // the line itself.
  OVERLAPPED turn{};
  turn.OffsetHigh = kLogTurnOffsetHigh;
  bool locked = false;
  for (int attempt = 0; attempt < kLogTurnAttempts && !locked; ++attempt) {
    locked = LockFileEx(LogFile.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn);
    if (!locked) Sleep(1);
  }
  // The whole line, its CR LF included, in one write: the unit a parallel run's lines
  // may come between. A line is at most 2 * kLogTextUnits bytes, far below a DWORD.
  DWORD written = 0;
  WriteFile(LogFile.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  if (locked) UnlockFileEx(LogFile.get(), 0, 1, 0, &turn);
}
