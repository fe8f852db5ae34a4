// The hand-over page's WriteCommandList, built from the page: the new list replaces
// everything the update key holds, also values of other names that something else left
// there, however long their names (up to the registry's 16383 characters).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "docs/write_command_list.cpp"
#include "tests/support/test_env.h"

namespace {

constexpr wchar_t kUpdateKey[] = L"Software\\Orvane\\Parcel Studio2\\Update";

std::vector<std::wstring> SortedValueNames() {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  std::vector<wchar_t> name(16384);
  for (DWORD i = 0;; ++i) {
    DWORD units = static_cast<DWORD>(name.size());
    if (RegEnumValueW(key, i, name.data(), &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), units);
  }
  RegCloseKey(key);
  std::sort(names.begin(), names.end());
  return names;
}

void SetText(const std::wstring& name, const std::wstring& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const LSTATUS status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  ASSERT_EQ(status, ERROR_SUCCESS) << "a value name of " << name.size() << " characters";
}

TEST(WriteCommandList, ReplacesEveryValueWhateverTheLengthOfItsName) {
  const std::vector<std::wstring> list = {L"wait \"Parcel Studio Class\"",
                                          L"copy \"C:\\NewFiles\\Parcel.dat\" \"C:\\Parcel\\Parcel.dat\""};
  // A stray value among an older list's, named so that it comes after some of them: its
  // name is met once part of the key has been deleted.
  for (const size_t units : {size_t{1}, size_t{255}, size_t{256}, size_t{300}, size_t{16383}}) {
    SCOPED_TRACE(testing::Message() << "a stray value name of " << units << " characters");
    pstest::DeleteProductKey();
    pstest::SetCommandList({L"copy \"a\" \"b\"", L"copy \"c\" \"d\"", L"copy \"e\" \"f\"", L"run \"g\""});
    const std::wstring stray(units, L'x');
    SetText(stray, L"left by something else");
    ASSERT_EQ(SortedValueNames().size(), 5u);

    EXPECT_EQ(WriteCommandList(list), ERROR_SUCCESS);
    // (Compared whole, not printed: a name may be 16383 characters long.)
    const std::vector<std::wstring> names = SortedValueNames();
    EXPECT_TRUE(names == (std::vector<std::wstring>{L"q7cmd0", L"q7cmd1"})) << names.size() << " values are left";
    EXPECT_EQ(pstest::ReadCommandValues(), list);
  }
}

TEST(WriteCommandList, EmptyKeyOrNoKey) {
  const std::vector<std::wstring> list = {L"wait \"Parcel Studio Class\""};
  pstest::DeleteProductKey();
  EXPECT_EQ(WriteCommandList(list), ERROR_SUCCESS);
  EXPECT_EQ(pstest::ReadCommandValues(), list);
  pstest::DeleteProductKey();
  pstest::CreateUpdateKey();
  EXPECT_EQ(WriteCommandList({}), ERROR_SUCCESS);
  EXPECT_TRUE(SortedValueNames().empty());
}

}  // namespace
