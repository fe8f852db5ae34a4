#pragma once
// The parts of a log line that need no system: the time stamp, one CR LF for every line
// break, and the cut to the line's size. They build on any host; Unit is a UTF-16 unit
// type (wchar_t in the programs, char16_t where wchar_t is wider).
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kLogLineBytes = 1023;  // a whole line, time stamp and CR LF included

// The fields of SYSTEMTIME the stamp shows.
struct LogTime {
  unsigned short year, month, day, hour, minute, second;
};

// "[MM/DD/YYYY hh:mm:ss] " and the text, every bare LF given its CR.
template <typename Unit>
std::basic_string<Unit> LogLineUnits(const LogTime& time, std::basic_string_view<Unit> text);

// The line's bytes (in the ANSI code page) cut so that they and CR LF fit kLogLineBytes,
// never between a lead byte and its trail byte, then CR LF.
using LeadBytePredicate = bool (*)(unsigned char byte);
std::string FinishLogLineBytes(std::string bytes, LeadBytePredicate isLeadByte);

extern template std::wstring LogLineUnits<wchar_t>(const LogTime&, std::wstring_view);
extern template std::u16string LogLineUnits<char16_t>(const LogTime&, std::u16string_view);
