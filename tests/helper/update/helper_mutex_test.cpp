// The name of Helper's own mutex and the file a Helper that found it taken writes.
#include <gtest/gtest.h>

#include "helper/update/helper_mutex.h"

namespace {

TEST(HelperMutexName, SessionNamespaceAndUserSid) {
  struct Case {
    bool windows9x;
    std::optional<std::wstring_view> sid;
    const wchar_t* name;
  };
  const Case cases[] = {
      {false, L"S-1-5-21-1-2-3-1001", L"Local\\Parcel Studio Helper S-1-5-21-1-2-3-1001"},
      {false, std::nullopt, L"Local\\Parcel Studio Helper"},
      {false, L"", L"Local\\Parcel Studio Helper"},
      // Windows 95, 98 and ME refuse a backslash in an object's name.
      {true, L"S-1-5-21-1-2-3-1001", L"Parcel Studio Helper S-1-5-21-1-2-3-1001"},
      {true, std::nullopt, L"Parcel Studio Helper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "9x " << c.windows9x << ", sid " << (c.sid ? "given" : "none"));
    EXPECT_EQ(HelperMutexNameFor(c.windows9x, c.sid), c.name);
  }
}

// The running process's own name: this process runs as a user with a SID, on an NT.
TEST(HelperMutexName, OfThisProcessCarriesItsSid) {
  const std::wstring name = HelperMutexName();
  EXPECT_EQ(name.rfind(L"Local\\Parcel Studio Helper S-1-", 0), 0u);
}

TEST(BusyLogPath, BesideTheLog) {
  struct Case {
    const wchar_t* log;
    const wchar_t* busy;
  };
  const Case cases[] = {
      {L"C:\\Tools\\ps.upgrd.log", L"C:\\Tools\\ps.upgrd.busy.log"},
      {L"D:\\Data\\\\ps.upgrd.log", L"D:\\Data\\\\ps.upgrd.busy.log"},  // DataDir ending in "\"
      {L"E:\\ps.upgrd.log", L"E:\\ps.upgrd.busy.log"},
      {L"E:/Data/ps.upgrd.log", L"E:/Data/ps.upgrd.busy.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(BusyLogPath(c.log), c.busy);
}

}  // namespace
