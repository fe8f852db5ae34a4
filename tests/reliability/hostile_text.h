#pragma once
// A seeded generator of hostile command texts: keywords and near-misses, stray and
// missing quotes, arguments of every length around the 255-unit limit, NULs, unpaired
// surrogates, control characters, and the path forms that trip file systems ("..",
// device names, UNC and "\\?\" prefixes). Texts are 0 to 800 UTF-16 units (1,600 bytes).
#include <iterator>
#include <string>
#include <vector>

#include "tests/reliability/reliability_env.h"

namespace reltest {

inline constexpr size_t kHostileMaxUnits = 800;

class HostileText {
 public:
  explicit HostileText(Rng& rng) : rng_(rng) {}

  std::wstring Text() {
    std::wstring text = Prefix();
    const uint32_t segments = rng_.Below(6);
    for (uint32_t i = 0; i < segments; ++i) text += Segment();
    // Some texts are padded out near and past the 1559-byte read limit.
    if (rng_.Chance(8)) {
      const size_t target = rng_.Between(700, kHostileMaxUnits);
      while (text.size() < target) text += Junk(rng_.Between(1, 40));
    }
    if (text.size() > kHostileMaxUnits) text.resize(kHostileMaxUnits);
    return text;
  }

  // Argument content: never a double quote, which would end it.
  std::wstring Argument() {
    static const uint32_t kLengths[] = {0, 1, 2, 3, 8, 20, 60, 128, 200, 253, 254, 255, 255, 256, 256, 257, 300, 520};
    const size_t length = rng_.Chance(70) ? rng_.Between(0, 40) : kLengths[rng_.Below(std::size(kLengths))];
    std::wstring argument;
    while (argument.size() < length) argument += Piece();
    if (argument.size() > length) argument.resize(length);
    return argument;
  }

  std::wstring Prefix() {
    static const std::vector<std::wstring> kKeywords = {L"copy", L"rename", L"delete", L"wait", L"runandwait", L"run"};
    static const std::vector<std::wstring> kNearMisses = {
        L"Copy",   L"COPY",   L"cop",     L"copi",      L"c opy",      L" copy",       L"\tcopy",
        L"coppy",  L"ren",    L"renam",   L"Rename",    L"del",        L"delet",       L"Delete",
        L"wai",    L"Wait",   L"runandwai", L"runand",  L"Run",        L"RUN",         L"ru",
        L"runandwaitx", L"copyright", L"waiting", L"running", L"\"copy\"", L"",   L"\"",
        std::wstring(L"copy\0", 5), std::wstring(L"\0copy", 5), std::wstring(L"c\0opy", 5),
        L"\xFEFF" L"copy", L"\xFF43\xFF4F\xFF50\xFF59", L"rundll32"};
    const uint32_t roll = rng_.Below(100);
    if (roll < 60) return rng_.Pick(kKeywords) + (rng_.Chance(70) ? L" " : Junk(rng_.Below(4)));
    if (roll < 90) return rng_.Pick(kNearMisses) + L" ";
    return Junk(rng_.Below(12));
  }

  std::wstring Segment() {
    const uint32_t roll = rng_.Below(100);
    if (roll < 60) return L"\"" + Argument() + L"\"" + Junk(rng_.Below(3));  // a whole argument
    if (roll < 70) return L"\"" + Argument();                                // never closed
    if (roll < 80) return L"\"";                                             // a stray quote
    return Junk(rng_.Between(0, 20));
  }

  // Text between arguments: anything but a double quote.
  std::wstring Junk(size_t length) {
    std::wstring junk;
    while (junk.size() < length) junk += Piece();
    if (junk.size() > length) junk.resize(length);
    return junk;
  }

  // A short run of units from one of the hostile classes.
  std::wstring Piece() {
    static const std::vector<std::wstring> kPaths = {
        L"C:\\",        L"..\\",        L"..",          L".\\",        L"\\",          L"/",
        L"\\\\?\\",     L"\\\\.\\",     L"\\\\?\\UNC\\", L"\\\\localhost\\share\\", L"\\\\127.0.0.1\\c$\\",
        L"NUL",         L"CON",         L"AUX",         L"PRN",        L"COM1",        L"LPT1",
        L"nul.txt",     L"CONOUT$",     L"C:",          L":",          L"*",           L"?",
        L"PsBckp17\\",  L"Program Files\\", L"a.dll",   L"%windir%",   L"~1",          L" "};
    const uint32_t roll = rng_.Below(100);
    if (roll < 30) return rng_.Pick(kPaths);
    if (roll < 60) return std::wstring(1, static_cast<wchar_t>(rng_.Between(L'a', L'z')));
    if (roll < 68) {
      const wchar_t c = static_cast<wchar_t>(rng_.Between(0x20, 0x7E));
      return std::wstring(1, c == L'"' ? L'\'' : c);
    }
    if (roll < 72) return std::wstring(1, L'\0');
    if (roll < 76) return std::wstring(1, static_cast<wchar_t>(rng_.Between(0xD800, 0xDBFF)));  // lone high
    if (roll < 80) return std::wstring(1, static_cast<wchar_t>(rng_.Between(0xDC00, 0xDFFF)));  // lone low
    if (roll < 84) {  // a proper pair: two units of one character
      std::wstring pair;
      pair.push_back(static_cast<wchar_t>(rng_.Between(0xD800, 0xDBFF)));
      pair.push_back(static_cast<wchar_t>(rng_.Between(0xDC00, 0xDFFF)));
      return pair;
    }
    if (roll < 90) {
      static const wchar_t kControls[] = {L'\r', L'\n', L'\t', L'\x1B', L'\x7F', L'\x01', L'\xFFFF', L'\xFFFE'};
      return std::wstring(1, kControls[rng_.Below(std::size(kControls))]);
    }
    static const wchar_t kWide[] = {L'\x00E9', L'\x00DF', L'\x4E2D', L'\x0416', L'\x20AC', L'\xFF0E', L'\x2215', L'\x00A0'};
    return std::wstring(1, kWide[rng_.Below(std::size(kWide))]);
  }

 private:
  Rng& rng_;
};

}  // namespace reltest
