#pragma once
// Names compared as the file system compares them: letter case aside for every letter
// that has a case, not only A to Z. A name on disk that differs from the one asked for
// only in the case of a non-ASCII letter (a folder "äll" opened as "ÄLL") is the same
// file, and must not be taken for another place.
#include <string_view>

// How letter case is set aside: CompareStringOrdinal ignoring case, where Windows has it
// (Vista and later, looked up at run time), else both names upper-cased by LCMapStringW
// in the invariant locale (Windows XP). Both use the system's own upper-case table, as
// NTFS does; neither knows a locale's special rules.
enum class CaseRoute { kBest, kOrdinal, kInvariantUpperCase };

// Whether a and b are the same name, letter case aside. False when the system cannot
// compare them (refusing rather than granting).
bool SameNameIgnoringCase(std::wstring_view a, std::wstring_view b, CaseRoute route = CaseRoute::kBest);

// Whether two paths name the same place: letter case aside (as above), and the
// separators they end with aside.
bool SamePath(std::wstring_view a, std::wstring_view b);
