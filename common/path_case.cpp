#include "common/path_case.h"

#include <windows.h>

#include <string>

#include "common/path_compare.h"
#include "common/system_calls.h"

namespace {

using CompareStringOrdinalFn = int(WINAPI*)(LPCWCH, int, LPCWCH, int, BOOL);

// The longest name the system hands over: 32,767 units. Longer texts are no paths.
constexpr size_t kLongestName = 32767;

std::wstring UpperCase(std::wstring_view text) {
  std::wstring upper(text.size(), L'\0');
  const int units = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                                 upper.data(), static_cast<int>(upper.size()));
  // Upper case maps each unit to one unit; any other count is no answer.
  if (units != static_cast<int>(text.size())) return std::wstring();
  return upper;
}

}  // namespace

bool SameNameIgnoringCase(std::wstring_view a, std::wstring_view b, CaseRoute route) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  if (a.size() > kLongestName) return false;
  const auto ordinal = SystemFunction<CompareStringOrdinalFn>(L"kernel32.dll", "CompareStringOrdinal");
  if (route == CaseRoute::kOrdinal || (route == CaseRoute::kBest && ordinal)) {
    return ordinal && ordinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
                          CSTR_EQUAL;
  }
  const std::wstring upperA = UpperCase(a);
  return !upperA.empty() && upperA == UpperCase(b);
}

bool SamePath(std::wstring_view a, std::wstring_view b) {
  return SameNameIgnoringCase(WithoutTrailingSeparators(a), WithoutTrailingSeparators(b));
}
