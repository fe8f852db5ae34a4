#include "postsetup/log_file.h"

#include <windows.h>

#include <cwchar>
#include <optional>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "postsetup/environment.h"
#include "common/handle_path.h"
#include "postsetup/log_turns.h"

namespace {
// LogFile: open from start-up to the end of the process; none when the log could not be
// opened. Nothing is buffered: every line is on disk once LogLine returns.
UniqueFile LogFile;
// This run's turns on the log, and how long its lines have waited for them.
LogTurns Turns;

// The byte whose lock is a writer's turn: at 2^62, where no log reaches.
constexpr DWORD kLogTurnOffsetHigh = 0x40000000;

// Append access, without FILE_WRITE_DATA: Windows puts every write at the end of the file
// as it is at that moment, so a parallel run that shares the file cannot write over our
// lines, nor we over its lines. A seek to the end followed by a write would race with it.
// Read access only serves the lock below, attribute access the check of the handle.
constexpr DWORD kLogAccess = FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
constexpr DWORD kLogSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The log at path, opened without following a link: an existing name is opened as it is
// (a link as the link itself), and a missing one is made new, never through a link that
// leads nowhere yet. Invalid, with the last error set, when neither works.
UniqueFile OpenLogHandle(const std::wstring& path) {
  constexpr DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  // Another run may make the file between our two opens: then it is opened once more.
  for (int round = 0; round < 3; ++round) {
    UniqueFile file(CreateFileW(path.c_str(), kLogAccess, kLogSharing, nullptr, OPEN_EXISTING, flags, nullptr));
    if (file || GetLastError() != ERROR_FILE_NOT_FOUND) return file;
    file.reset(CreateFileW(path.c_str(), kLogAccess, kLogSharing, nullptr, CREATE_NEW, flags, nullptr));
    if (file || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return UniqueFile();
}

// Whether the handle is a plain file at path, reached through no link. The log lies at
// the root of the system drive, where any user may make folders and links: a link there
// would have the installer's account append to, or create, whatever file it leads to.
bool IsPlainFileAt(HANDLE file, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return false;
  if (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  const std::optional<std::wstring> full = FullPathOf(path);
  return full && CheckHandleIsAt(file, *full).place == HandlePlace::kAtPath;
}
}  // namespace

std::wstring LogPathForSystemDrive(std::wstring_view systemDrive) {
  if (systemDrive.empty()) return std::wstring();
  return std::wstring(systemDrive) + kLogFileSuffix;
}

bool OpenLogFileAt(const std::wstring& path) {
  CloseLogFile();
  UniqueFile file = OpenLogHandle(path);
  // A folder, a link, or a file reached through one: no log, as when it cannot be opened.
  if (!file || !IsPlainFileAt(file.get(), path)) return false;
  LogFile = std::move(file);
  Turns = LogTurns();
  return true;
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
  // Anyone who may read the log may hold that byte, for as long as they like: the run's
  // lines wait for it a bounded time all together (a time, not a count of sleeps, which
  // last a clock tick on Windows), and a turn not given in time costs the line its turn,
  // not the line itself.
  OVERLAPPED turn{};
  turn.OffsetHigh = kLogTurnOffsetHigh;
  bool locked = false;
  if (Turns.Taking()) {
    const DWORD start = GetTickCount();
    for (;;) {
      locked = LockFileEx(LogFile.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn);
      if (locked) break;
      const DWORD error = GetLastError();
      if (!Turns.TryAgain(error == ERROR_LOCK_VIOLATION, TicksSince(start, GetTickCount()))) break;
      Sleep(1);
    }
    Turns.LineWaited(TicksSince(start, GetTickCount()));
  }
  // The whole line, its CR LF included, in one write: the unit a parallel run's lines
  // may come between. A line is at most 2 * kLogTextUnits bytes, far below a DWORD.
  DWORD written = 0;
  WriteFile(LogFile.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  if (locked) UnlockFileEx(LogFile.get(), 0, 1, 0, &turn);
}
