// Log lines from any time and text: the stamp, one CR LF per line break, and the cut to
// 1023 bytes, which ends the line and never splits a double-byte character.
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "helper/support/log_line.h"

namespace {

// A stand-in double-byte code page: units below 0x80 are one byte; every other unit is
// a lead byte 0x81-0xFE and a trail byte (which may look like anything, as in real ones).
bool IsModelLead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

std::string ModelBytes(std::u16string_view units) {
  std::string bytes;
  for (const char16_t unit : units) {
    if (unit < 0x80) {
      bytes.push_back(static_cast<char>(unit));
    } else {
      bytes.push_back(static_cast<char>(0x81 + unit % 0x7E));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
  }
  return bytes;
}

// The byte offsets where characters of these bytes start, walking as the cut does.
bool IsBoundary(std::string_view bytes, size_t at, bool (*isLead)(unsigned char)) {
  size_t i = 0;
  while (i < at) i += isLead(static_cast<unsigned char>(bytes[i])) ? 2 : 1;
  return i == at;
}

// Any lead-byte table: the mask's bit for the byte.
unsigned char gLeadMask[32];
bool IsMaskLead(unsigned char byte) { return (gLeadMask[byte / 8] >> (byte % 8)) & 1; }

void CheckFinished(const std::string& whole, const std::string& line, bool (*isLead)(unsigned char)) {
  FUZZ_CHECK(line.size() >= 2 && line.size() <= kLogLineBytes);
  FUZZ_CHECK(line.compare(line.size() - 2, 2, "\r\n") == 0);
  const size_t kept = line.size() - 2;
  FUZZ_CHECK(whole.compare(0, kept, line, 0, kept) == 0);
  if (whole.size() <= kLogLineBytes - 2) {
    FUZZ_CHECK(kept == whole.size());
  } else {
    FUZZ_CHECK(IsBoundary(whole, kept, isLead));
    // Cut no earlier than needed: the next character would not have fitted.
    const size_t next = isLead(static_cast<unsigned char>(whole[kept])) ? 2 : 1;
    FUZZ_CHECK(kept + next > kLogLineBytes - 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    // Raw bytes with any lead-byte table.
    if (size < 33) return 0;
    std::memcpy(gLeadMask, data + 1, 32);
    const std::string whole(reinterpret_cast<const char*>(data) + 33, size - 33);
    CheckFinished(whole, FinishLogLineBytes(whole, IsMaskLead), IsMaskLead);
    return 0;
  }
  if (size < 13) return 0;
  LogTime time{};
  unsigned short* fields[] = {&time.year, &time.month, &time.day, &time.hour, &time.minute, &time.second};
  for (int i = 0; i < 6; ++i) *fields[i] = static_cast<unsigned short>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
  const std::u16string text = Utf16Units(data + 13, size - 13);
  const std::u16string line = LogLineUnits(time, std::u16string_view(text));

  // The stamp, then the text with a CR before every LF that had none.
  char stamp[64];
  const int stampLength = std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%2d %02d:%02d:%02d] ", int{time.month},
                                        int{time.day}, int{time.year}, int{time.hour}, int{time.minute},
                                        int{time.second});
  FUZZ_CHECK(stampLength > 0 && stampLength < static_cast<int>(sizeof stamp));
  std::u16string expected(stamp, stamp + stampLength);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) expected.push_back(u'\r');
    expected.push_back(text[i]);
  }
  FUZZ_CHECK(line == expected);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == u'\n') FUZZ_CHECK(i > 0 && line[i - 1] == u'\r');
  }
  // The shipped wide form gives the same units.
  const std::wstring wide(text.begin(), text.end());
  const std::wstring wideLine = LogLineUnits(time, std::wstring_view(wide));
  FUZZ_CHECK(std::u16string(wideLine.begin(), wideLine.end()) == line);

  const std::string whole = ModelBytes(line);
  CheckFinished(whole, FinishLogLineBytes(whole, IsModelLead), IsModelLead);
  return 0;
}
