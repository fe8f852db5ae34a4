// The WinInit.Ini edit on any old content and line, in a buffer of exactly the room the
// contract promises (so AddressSanitizer sees any write past it), against a plain model.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "helper/fileops/wininit_edit.h"

namespace {

std::string Model(std::string_view old, std::string_view line) {
  const std::string_view header(kRenameHeader, kRenameHeaderBytes);
  const std::string_view searched = old.substr(0, std::min(old.find('\0'), old.size()));
  const size_t at = searched.find(header);
  if (at != std::string_view::npos) {
    std::string result(old.substr(0, at + header.size()));
    result += line;
    result += old.substr(at + header.size());
    return result;
  }
  std::string result(old);
  if (!result.empty() && result.back() != '\n') result += "\r\n";
  result += header;
  result += line;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes give the line's share of the rest.
  const size_t rest = size - 2;
  const size_t lineSize = rest == 0 ? 0 : (data[0] | (data[1] << 8)) % (rest + 1);
  const std::string_view line(reinterpret_cast<const char*>(data) + 2, lineSize);
  const std::string_view old(reinterpret_cast<const char*>(data) + 2 + lineSize, rest - lineSize);

  const size_t room = old.size() + kWinInitSpareBytes + line.size();
  std::unique_ptr<char[]> buffer(new char[room]);
  if (!old.empty()) std::memcpy(buffer.get(), old.data(), old.size());
  const size_t newSize = InsertWinInitEntryInPlace(buffer.get(), old.size(), line);
  FUZZ_CHECK(newSize <= room);
  const std::string expected = Model(old, line);
  FUZZ_CHECK(std::string_view(buffer.get(), newSize) == expected);
  FUZZ_CHECK(InsertWinInitEntry(old, line) == expected);
  return 0;
}
