#include "common/replace_names.h"

#include <cstdint>

namespace {

constexpr wchar_t kTemporarySuffix[] = L".~psnew";
constexpr wchar_t kSetAsideSuffix[] = L".~psold";
constexpr size_t kHashUnits = 9;  // "~" and eight hex digits

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-8 bytes of the code point starting at name[i], and its UTF-16 units. An unpaired
// surrogate counts as the three bytes it takes where it can be stored at all.
void MeasureAt(std::wstring_view name, size_t i, size_t& units, size_t& bytes) {
  const uint32_t unit = static_cast<uint16_t>(name[i]);
  if (IsHighSurrogate(name[i]) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
    units = 2;
    bytes = 4;
    return;
  }
  units = 1;
  bytes = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
}

size_t Utf8Bytes(std::wstring_view name) {
  size_t total = 0;
  for (size_t i = 0; i < name.size();) {
    size_t units = 0, bytes = 0;
    MeasureAt(name, i, units, bytes);
    total += bytes;
    i += units;
  }
  return total;
}

// FNV-1a over the UTF-16 units, ASCII letters upper-cased: "LIB.DLL" and "lib.dll" are one
// file on a file system that folds case, and must find one leftover.
uint32_t NameHash(std::wstring_view name) {
  uint32_t hash = 2166136261u;
  for (wchar_t c : name) {
    uint32_t unit = static_cast<uint16_t>(c);
    if (unit >= 'a' && unit <= 'z') unit -= 'a' - 'A';
    hash = (hash ^ (unit & 0xFF)) * 16777619u;
    hash = (hash ^ (unit >> 8)) * 16777619u;
  }
  return hash;
}

std::wstring Beside(std::wstring_view destination, std::wstring_view suffix) {
  const size_t separator = destination.find_last_of(L"\\/");
  const size_t cut = separator == std::wstring_view::npos ? 0 : separator + 1;
  std::wstring path(destination.substr(0, cut));
  path.append(BesideName(destination.substr(cut), suffix));
  return path;
}

}  // namespace

std::wstring BesideName(std::wstring_view name, std::wstring_view suffix) {
  if (name.size() + suffix.size() <= kMaxNameUnits && Utf8Bytes(name) + suffix.size() <= kMaxNameBytes) {
    std::wstring whole(name);
    whole.append(suffix);
    return whole;
  }
  // Room for the start of the name: the hash and the suffix (ASCII both) take the rest. A
  // character is never cut in two.
  const size_t room = kMaxNameUnits - kHashUnits - suffix.size();
  const size_t roomBytes = kMaxNameBytes - kHashUnits - suffix.size();
  size_t keptUnits = 0, keptBytes = 0;
  while (keptUnits < name.size()) {
    size_t units = 0, bytes = 0;
    MeasureAt(name, keptUnits, units, bytes);
    if (keptUnits + units > room || keptBytes + bytes > roomBytes) break;
    keptUnits += units;
    keptBytes += bytes;
  }
  std::wstring shortened(name.substr(0, keptUnits));
  shortened.push_back(L'~');
  const uint32_t hash = NameHash(name);
  for (int shift = 28; shift >= 0; shift -= 4) {
    const unsigned digit = (hash >> shift) & 0xF;
    shortened.push_back(static_cast<wchar_t>(digit < 10 ? L'0' + digit : L'a' + digit - 10));
  }
  shortened.append(suffix);
  return shortened;
}

std::wstring TemporaryPathFor(std::wstring_view destination) { return Beside(destination, kTemporarySuffix); }

std::wstring SetAsidePathFor(std::wstring_view destination) { return Beside(destination, kSetAsideSuffix); }
