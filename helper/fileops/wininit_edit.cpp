#include "helper/fileops/wininit_edit.h"

#include <cstring>

size_t InsertWinInitEntryInPlace(char* buffer, size_t oldSize, std::string_view line) {
  // The header is looked for only up to the first NUL byte of the old content.
  const void* nul = std::memchr(buffer, '\0', oldSize);
  const size_t searchEnd = nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : oldSize;
  const std::string_view searched(buffer, searchEnd);
  const size_t header = searched.find(std::string_view(kRenameHeader, kRenameHeaderBytes));

  size_t size = oldSize;
  size_t insertAt;
  if (header != std::string_view::npos) {
    insertAt = header + kRenameHeaderBytes;
    std::memmove(buffer + insertAt + line.size(), buffer + insertAt, oldSize - insertAt);
  } else {
    // An appended header must start a line of its own, or Windows would read it as
    // the tail of the old last line.
    if (size > 0 && buffer[size - 1] != '\n') {
      std::memcpy(buffer + size, "\r\n", 2);
      size += 2;
    }
    std::memcpy(buffer + size, kRenameHeader, kRenameHeaderBytes);
    size += kRenameHeaderBytes;
    insertAt = size;
  }
  std::memcpy(buffer + insertAt, line.data(), line.size());
  return size + line.size();
}

std::string InsertWinInitEntry(std::string_view old, std::string_view line) {
  std::string buffer(old.size() + kWinInitSpareBytes + line.size(), '\0');
  std::memcpy(buffer.data(), old.data(), old.size());
  buffer.resize(InsertWinInitEntryInPlace(buffer.data(), old.size(), line));
  return buffer;
}
