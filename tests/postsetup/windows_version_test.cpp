// The Windows version tests: the 98/ME classification and IsVistaOrLater's one line.
#include "postsetup/windows_version.h"

#include <gtest/gtest.h>

#include "postsetup/log_file.h"
#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

TEST(IsWindows98OrMe, OnlyFourTenAndFourNinety) {
  struct Case {
    DWORD major, minor;
    bool result;
  };
  const Case cases[] = {{4, 10, true}, {4, 90, true}, {4, 0, false},  {4, 9, false},  {4, 11, false},
                        {4, 91, false}, {5, 10, false}, {6, 90, false}, {3, 10, false}, {10, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    EXPECT_EQ(IsWindows98OrMe(c.major, c.minor), c.result);
  }
}

// The record is OSVERSIONINFOW's 276 bytes, and the system fills it whole: the test
// prefix reports Windows 7 with service pack 1, whose text sits at the record's end.
TEST(QueryWindowsVersion, RecordOfTheFullSize) {
  const std::optional<OSVERSIONINFOW> version = QueryWindowsVersion();
  ASSERT_TRUE(version);
  EXPECT_EQ(version->dwOSVersionInfoSize, 276u);
  EXPECT_EQ(version->dwMajorVersion, 6u);
  EXPECT_EQ(version->dwMinorVersion, 1u);
  EXPECT_EQ(version->dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_STREQ(version->szCSDVersion, L"Service Pack 1");
}

// The test prefix reports Windows 7, version 6.1: the line names the major version 6
// alone, once per call.
TEST(IsVistaOrLater, OneLinePerCallWithTheMajorVersionOnly) {
  const std::wstring log = pstest::FreshDir(L"windows-version") + L"\\PostSetup.log";
  ASSERT_TRUE(OpenLogFileAt(log));
  EXPECT_TRUE(IsVistaOrLater());
  EXPECT_TRUE(IsVistaOrLater());
  CloseLogFile();
  const std::string twoLines =
      "Current OS version is 6 - Vista or higher.\r\nCurrent OS version is 6 - Vista or higher.\r\n";
  EXPECT_EQ(pstest::ReadBytes(log), twoLines);
  // Without a log the answer is the same and nothing is written.
  EXPECT_TRUE(IsVistaOrLater());
  EXPECT_EQ(pstest::ReadBytes(log), twoLines);
}

}  // namespace
