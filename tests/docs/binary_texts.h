#pragma once
// The texts a built program contains: the zero-terminated strings of its read-only data
// section (.rdata), where the compiler puts string literals. UTF-16 strings are read at
// even offsets, 8-bit ones anywhere; a line end ends a text, as the programs' texts end
// with their "\n".
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace doctest {

// The bytes of one section of a PE file; empty when there is none.
inline std::string SectionBytes(const std::string& image, const char* wanted) {
  if (image.size() < sizeof(IMAGE_DOS_HEADER)) return std::string();
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, image.data(), sizeof(dos));
  const size_t nt = static_cast<size_t>(dos.e_lfanew);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || nt + 4 + sizeof(IMAGE_FILE_HEADER) > image.size()) return std::string();
  IMAGE_FILE_HEADER file;
  std::memcpy(&file, image.data() + nt + 4, sizeof(file));
  size_t at = nt + 4 + sizeof(IMAGE_FILE_HEADER) + file.SizeOfOptionalHeader;
  for (unsigned i = 0; i < file.NumberOfSections && at + sizeof(IMAGE_SECTION_HEADER) <= image.size();
       ++i, at += sizeof(IMAGE_SECTION_HEADER)) {
    IMAGE_SECTION_HEADER section;
    std::memcpy(&section, image.data() + at, sizeof(section));
    if (std::strncmp(reinterpret_cast<const char*>(section.Name), wanted, IMAGE_SIZEOF_SHORT_NAME) != 0) continue;
    const size_t start = section.PointerToRawData;
    const size_t size = section.SizeOfRawData;
    if (start > image.size() || size > image.size() - start) return std::string();
    return image.substr(start, size);
  }
  return std::string();
}

// A character a text of ours may hold: printable ASCII, Latin-1 letters, the typographic
// apostrophe. Anything else (control characters, the CJK of the Chinese built-in text,
// and what binary data looks like when read as UTF-16) ends a text.
inline bool IsTextUnit(wchar_t c) {
  return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF) || c == 0x2019;
}

// Whether a run of text units that starts at offset start of the section is a table of
// addresses in a 32-bit program (a switch's jump table, say): the upper half of every
// 32-bit word in it is 0x0040 to 0x004F, "@" to "O" read as UTF-16, as every address in an
// image loaded at 0x400000 has, and the lower halves may happen to be printable too.
inline bool LooksLikeAddresses(size_t start, const std::wstring& run) {
  size_t upperHalves = 0;
  for (size_t k = 0; k < run.size(); ++k) {
    if ((start + 2 * k) % 4 != 2) continue;
    if (run[k] < 0x40 || run[k] > 0x4F) return false;
    ++upperHalves;
  }
  return upperHalves >= 2;
}

// Every UTF-16 text of at least minUnits characters in the program's .rdata, but for
// tables of addresses that read as text. A text may carry one stray character in front:
// the last letter of an 8-bit string that ends at an even offset reads, with its
// terminator, as one UTF-16 letter (see Variants).
inline std::vector<std::wstring> WideTexts(const std::wstring& program, size_t minUnits = 4) {
  const std::string rdata = SectionBytes(pstest::ReadBytes(program), ".rdata");
  std::vector<std::wstring> texts;
  std::wstring run;
  size_t start = 0;
  auto take = [&] {
    if (run.size() >= minUnits && !LooksLikeAddresses(start, run)) texts.push_back(run);
    run.clear();
  };
  for (size_t i = 0; i + 1 < rdata.size(); i += 2) {
    wchar_t c;
    std::memcpy(&c, rdata.data() + i, sizeof(c));
    if (IsTextUnit(c)) {
      if (run.empty()) start = i;
      run.push_back(c);
      continue;
    }
    take();
  }
  take();
  return texts;
}

// A text as found, and without its first character, which may be a stray one.
inline std::vector<std::wstring> Variants(const std::wstring& text) {
  std::vector<std::wstring> variants{text};
  if (text.size() > 1) variants.push_back(text.substr(1));
  return variants;
}

// Every 8-bit ASCII text of at least minBytes characters in the program's .rdata.
inline std::vector<std::string> NarrowTexts(const std::wstring& program, size_t minBytes = 4) {
  const std::string rdata = SectionBytes(pstest::ReadBytes(program), ".rdata");
  std::vector<std::string> texts;
  std::string run;
  for (const char c : rdata) {
    if (c >= 0x20 && c <= 0x7E) {
      run.push_back(c);
      continue;
    }
    if (run.size() >= minBytes) texts.push_back(run);
    run.clear();
  }
  if (run.size() >= minBytes) texts.push_back(run);
  return texts;
}

// The text with each printf conversion ("%ls", "%d", "%03d", "%lu", ...) turned into
// kPlaceholder, and "%%" into "%".
inline std::wstring PrintfAsPattern(std::wstring_view text, wchar_t placeholder) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == L'%') {
      out.push_back(L'%');
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && wcschr(L"-+ #0123456789.*hlLIw", text[j])) ++j;
    if (j < text.size() && wcschr(L"sSdiuxXcpfgeE", text[j])) {
      out.push_back(placeholder);
      i = j;
    } else {
      out.push_back(L'%');
    }
  }
  return out;
}

// Whether text matches pattern, where each placeholder of the pattern stands for any
// run of characters (none included).
inline bool MatchesPattern(std::wstring_view text, std::wstring_view pattern, wchar_t placeholder) {
  size_t t = 0, p = 0, starP = std::wstring_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == placeholder) {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (starP != std::wstring_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == placeholder) ++p;
  return p == pattern.size();
}

}  // namespace doctest
