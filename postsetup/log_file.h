#pragma once
// PostSetup's log "%SystemDrive%\PostSetup.log": appended to on every run, no time
// stamps, one write per LogLine so the file is current while later steps run.
#include <cstdarg>
#include <string>
#include <string_view>

inline constexpr wchar_t kLogFileSuffix[] = L"\\PostSetup.log";
// A log text is formatted into this many units; a longer one is cut (keeping its line end).
inline constexpr size_t kLogTextUnits = 1024;

// The log path for a SystemDrive value; empty when the value is empty (then no log).
std::wstring LogPathForSystemDrive(std::wstring_view systemDrive);

// Opens the log of this run from "SystemDrive", for appending only and shared for
// reading and writing with other processes (another run may log at the same time).
// When the variable is empty or the file cannot be opened, the run has no log.
void OpenLogFile();
// Opens the given file as the log (the frame and tests), creating it when missing;
// closes a log already open. Never through a link: a folder, a link, or a file reached
// through a link at path (or a link that leads nowhere) leaves the run without a log.
bool OpenLogFileAt(const std::wstring& path);
// Closes the log; later LogLine calls write nothing. The program itself never calls
// this: its log stays open to the end of the process.
void CloseLogFile();
bool IsLogFileOpen();

// Formats one of our literals with its arguments and appends it with one write, so that
// a line of a parallel run can come before or after it but never inside it; nothing
// when there is no log. Adds nothing of its own: every text brings its own "\n".
// Waits for its turn on the log while another writer has it, within the time all of the
// run's lines may wait together (kLogTurnBoundMs); after that, writes without turns.
void LogLine(const wchar_t* format, ...);

// The text's bytes: every UTF-16 unit up to U+00FF as the byte of that value, every
// other unit as "?".
std::string LogBytes(std::wstring_view text);
// The text as the log holds it: LogBytes with every "\n" written as CR LF.
std::string LogRecord(std::wstring_view text);

// The formatted text as LogLine writes it: at most kLogTextUnits - 1 units; a cut text
// still ends with the "\n" its format ends with, so the next line starts a line.
std::wstring FormatLogText(const wchar_t* format, va_list args);
