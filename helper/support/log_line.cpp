#include "helper/support/log_line.h"

#include <algorithm>
#include <cstdio>

template <typename Unit>
std::basic_string<Unit> LogLineUnits(const LogTime& time, std::basic_string_view<Unit> text) {
  // Six numbers of at most five digits each: 38 characters at the most.
  char stamp[64];
  const int length = std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%2d %02d:%02d:%02d] ", int{time.month},
                                   int{time.day}, int{time.year}, int{time.hour}, int{time.minute},
                                   int{time.second});
  std::basic_string<Unit> line;
  if (length > 0) line.assign(stamp, stamp + std::min<size_t>(static_cast<size_t>(length), sizeof stamp - 1));
  line.reserve(line.size() + text.size() + 8);
  // Every line break in the file is one CR LF: a bare LF gets its CR, a CR LF stays.
  const Unit cr = static_cast<Unit>('\r');
  const Unit lf = static_cast<Unit>('\n');
  for (size_t i = 0; i < text.size(); ++i) {
    const Unit c = text[i];
    if (c == lf && (i == 0 || text[i - 1] != cr)) line.push_back(cr);
    line.push_back(c);
  }
  return line;
}

std::string FinishLogLineBytes(std::string bytes, LeadBytePredicate isLeadByte) {
  // A line holds at most 1023 bytes with its CR LF: a longer text is cut so that the
  // line still ends and the next entry starts a line of its own. The cut never splits a
  // double-byte character.
  const size_t room = kLogLineBytes - 2;
  if (bytes.size() > room) {
    size_t cut = 0;
    while (cut < bytes.size()) {
      const size_t step = isLeadByte(static_cast<unsigned char>(bytes[cut])) ? 2 : 1;
      if (cut + step > room) break;
      cut += step;
    }
    bytes.resize(cut);
  }
  bytes += "\r\n";
  return bytes;
}

template std::wstring LogLineUnits<wchar_t>(const LogTime&, std::wstring_view);
template std::u16string LogLineUnits<char16_t>(const LogTime&, std::u16string_view);
