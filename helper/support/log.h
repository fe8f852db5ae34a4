#pragma once
// Helper's plain-text log "ps.upgrd.log": one time-stamped ANSI line per entry, the file
// opened and closed for every entry so that others can read it during a run.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "helper/support/log_line.h"

inline constexpr wchar_t kLogFileName[] = L"ps.upgrd.log";
inline constexpr size_t kLogEntryUnits = 2048;   // LogLastError's text: 2047 and the terminator
inline constexpr size_t kDataDirUnits = 780;     // DataDir is read into this many units...
inline constexpr DWORD kDataDirBytes = 1559;     // ...with this size given to the registry

// Builds the log path: DataDir\ps.upgrd.log when DataDir is set (and records DataDir as
// the data folder), else the module's folder\ps.upgrd.log. None when the module path
// cannot be read or the path would not fit 259 units. Reads the registry on every call.
std::optional<std::wstring> GetLogPath(HINSTANCE module);

// Appends "[MM/DD/YYYY hh:mm:ss] text" and CR LF. Never reports a failure.
void WriteLog(const std::wstring& logPath, std::wstring_view text);

// Appends the context, " - " and the system's text for the current last-error code.
// Returns that code (and leaves it as the last error). Logs nothing when the system
// has no text for the code or there is no log path.
DWORD LogLastError(const wchar_t* context);

// The pieces, for tests and for callers that build their own lines.
std::string BuildLogLine(const SYSTEMTIME& time, std::wstring_view text);
std::optional<std::wstring> LogPathFromModulePath(std::wstring_view modulePath);
std::wstring ProgramFolderFromModulePath(std::wstring_view modulePath);
