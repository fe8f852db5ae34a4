#include "common/text_format.h"

#include <cwchar>
#include <vector>

bool FormatIntoV(wchar_t* buf, size_t capacity, const wchar_t* format, va_list args) {
  if (capacity == 0) return false;
  // Our toolchain's vswprintf returns the full length (or -1) when the text does not
  // fit; both mean truncation.
  const int n = vswprintf(buf, capacity, format, args);
  buf[capacity - 1] = L'\0';
  return n >= 0 && static_cast<size_t>(n) < capacity;
}

bool FormatInto(wchar_t* buf, size_t capacity, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = FormatIntoV(buf, capacity, format, args);
  va_end(args);
  return ok;
}

static std::wstring FormatGrowingV(const wchar_t* format, va_list args) {
  std::vector<wchar_t> buf(256);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const bool ok = FormatIntoV(buf.data(), buf.size(), format, copy);
    va_end(copy);
    if (ok) return std::wstring(buf.data());
    if (buf.size() >= (size_t{1} << 24)) return std::wstring(buf.data());
    buf.resize(buf.size() * 4);
  }
}

std::wstring Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatGrowingV(format, args);
  va_end(args);
  return text;
}

std::wstring FormatCut(size_t capacity, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatGrowingV(format, args);
  va_end(args);
  if (capacity == 0) return std::wstring();
  if (text.size() > capacity - 1) text.resize(capacity - 1);
  return text;
}

std::wstring TextFromBytes(const void* data, size_t bytes) {
  const wchar_t* units = static_cast<const wchar_t*>(data);
  const size_t count = bytes / sizeof(wchar_t);
  size_t n = 0;
  while (n < count && units[n] != L'\0') ++n;
  return std::wstring(units, n);
}
