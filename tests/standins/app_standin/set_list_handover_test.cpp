// "AppStandIn set-list" handing a list to the real Helper.exe of the build under test.
#include <gtest/gtest.h>

#include <string>

#include "tests/standins/app_standin/app_standin_tool.h"
#include "tests/support/test_env.h"

namespace {

using apptest::AppStandIn;

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// The hand-over fault the replacement rules out: a shorter list written over a longer
// one, with the longer one's values still behind it. Helper reads on to the first
// missing number, so it would carry out the old copy and start the old follow-up program.
TEST(SetList, OverALongerListLeavesHelperNoneOfTheOld) {
  pstest::DeleteProductKey();
  const std::wstring sources = pstest::FreshDir(L"set-list-over-new");
  const std::wstring app = pstest::FreshDir(L"set-list-over-app");
  const pstest::StagedHelper helper = pstest::StageHelper(L"set-list-over-helper");
  pstest::SetSiteId(0);
  pstest::CopyInto(pstest::BinPath(L"FollowUpStandIn.exe"), app, L"OldFollowUp.exe");
  ASSERT_TRUE(pstest::WriteBytes(sources + L"\\one.dat", "one v2"));
  ASSERT_TRUE(pstest::WriteBytes(sources + L"\\stale.dat", "stale"));
  ASSERT_TRUE(pstest::WriteBytes(app + L"\\one.dat", "one v1"));
  ASSERT_TRUE(pstest::WriteBytes(app + L"\\two.dat", "two v1"));
  const auto copy = [](const std::wstring& from, const std::wstring& to) {
    return Quoted(L"copy \\\"" + from + L"\\\" \\\"" + to + L"\\\"");
  };
  ASSERT_EQ(AppStandIn(L"set-list " + copy(sources + L"\\stale.dat", app + L"\\one.dat") + L" " +
                       copy(sources + L"\\stale.dat", app + L"\\one.dat") + L" " +
                       copy(sources + L"\\stale.dat", app + L"\\two.dat") + L" " +
                       Quoted(L"run \\\"" + app + L"\\OldFollowUp.exe\\\""))
                .exitCode,
            0u);
  ASSERT_EQ(pstest::ReadCommandValues().size(), 4u);

  ASSERT_EQ(AppStandIn(L"set-list " + Quoted(L"wait \\\"PsTestNothing\\\"") + L" " +
                       copy(sources + L"\\one.dat", app + L"\\one.dat"))
                .exitCode,
            0u);
  const pstest::ProcessResult run = pstest::RunProcess(helper.exe);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0u);

  EXPECT_EQ(pstest::ReadBytes(app + L"\\one.dat"), "one v2");
  EXPECT_EQ(pstest::ReadBytes(app + L"\\two.dat"), "two v1");
  EXPECT_FALSE(pstest::Exists(app + L"\\OldFollowUp.trace"));
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  const std::string log = pstest::NormalizedLog(helper.log);
  EXPECT_NE(log.find(pstest::ExpectedLog({L"Succeeded to update new file...", L"All of the registry keys were deleted."})),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("OldFollowUp"), std::string::npos) << log;
}

}  // namespace
