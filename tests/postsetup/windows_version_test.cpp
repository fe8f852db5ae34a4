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

TEST(QueryWindowsVersion, RecordOfTheFullSize) {
  EXPECT_EQ(kVersionInfoBytes, 276u);
  const std::optional<OSVERSIONINFOW> version = QueryWindowsVersion();
  ASSERT_TRUE(version);
  EXPECT_EQ(version->dwOSVersionInfoSize, 276u);
  EXPECT_GE(version->dwMajorVersion, 6u);  // the test prefix reports Windows 7
}

TEST(IsVistaOrLater, OneLinePerCallWithTheMajorVersionOnly) {
  const std::wstring log = pstest::FreshDir(L"windows-version") + L"\\PostSetup.log";
  ASSERT_TRUE(OpenLogFileAt(log));
  EXPECT_TRUE(IsVistaOrLater());
  EXPECT_TRUE(IsVistaOrLater());
  CloseLogFile();
  const std::string line = "Current OS version is " + std::to_string(QueryWindowsVersion()->dwMajorVersion) +
                           " - Vista or higher.\r\n";
  EXPECT_EQ(pstest::ReadBytes(log), line + line);
  // Without a log the answer is the same and nothing is written.
  EXPECT_TRUE(IsVistaOrLater());
  EXPECT_EQ(pstest::ReadBytes(log), line + line);
}

}  // namespace
