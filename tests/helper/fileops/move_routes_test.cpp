// fileMove's three routes in a process of their own under Wine's per-program Windows
// version, each followed by a simulated restart (wineboot -r) that must land the file:
// WinInit.Ini on 95/98/ME, the agent on Vista and later, a staging copy renamed at the
// next start everywhere else (NT 4, 2000, XP, 2003, and the 6.2 that 8 and 10 report).
#include <gtest/gtest.h>

#include "helper/fileops/wininit_rename.h"
#include "tests/helper/fileops/move_fixture.h"

namespace {

using fileops_test::Failure;
using fileops_test::MoveRoutes;
using fileops_test::Put;
using fileops_test::Quoted;
using fileops_test::Route;
using fileops_test::Text;
using fileops_test::VersionName;
using fileops_test::VersionRoute;
using fileops_test::RenameScheduledFrom;
using fileops_test::ShortPath;

const VersionRoute kVersions[] = {
    {L"win95", Route::WinInit},   {L"win98", Route::WinInit},   {L"winme", Route::WinInit},
    {L"nt40", Route::Staging},    {L"win2k", Route::Staging},   {L"winxp", Route::Staging},
    {L"win2003", Route::Staging}, {L"win8", Route::Staging},    {L"win10", Route::Staging},
    {L"vista", Route::Agent},     {L"win2008", Route::Agent},   {L"win7", Route::Agent},
    {L"win2008r2", Route::Agent},
};

class EveryVersion : public MoveRoutes, public testing::WithParamInterface<VersionRoute> {};

TEST_P(EveryVersion, TakesItsRouteAndTheFileLandsAfterARestart) {
  const VersionRoute& c = GetParam();
  driver_.SetVersion(c.version);
  const std::string entry = WinInitEntryLine(ShortPath(destination_), ShortPath(source_));

  EXPECT_EQ(Run(Move() + L"stop-agent"), 0x3u);
  EXPECT_FALSE(pstest::Exists(log_)) << Log();
  switch (c.route) {
    case Route::WinInit:
      EXPECT_EQ(Text(pstest::WinInitPath()), "[Rename]\r\n" + entry);
      EXPECT_EQ(Text(destination_), "version 1");
      EXPECT_FALSE(pstest::Exists(staging_));
      break;
    case Route::Staging:
      // Scheduled only: until the restart the destination is unchanged.
      EXPECT_EQ(Text(staging_), "version 2");
      EXPECT_TRUE(RenameScheduledFrom(staging_));
      EXPECT_EQ(Text(destination_), "version 1");
      EXPECT_FALSE(pstest::Exists(pstest::WinInitPath()));
      break;
    case Route::Agent:
      EXPECT_EQ(Text(destination_), "version 2");
      EXPECT_FALSE(pstest::Exists(source_));
      EXPECT_FALSE(pstest::Exists(staging_));
      EXPECT_FALSE(pstest::Exists(pstest::WinInitPath()));
      EXPECT_TRUE(fileops_test::WaitForNoAgentWindow()) << "the agent did not end on UPDATE_EXIT";
      break;
  }

  pstest::SimulateRestart();
  EXPECT_EQ(Text(destination_), "version 2");
  EXPECT_FALSE(pstest::Exists(staging_));
  EXPECT_FALSE(pstest::Exists(pstest::WinInitPath()));
  EXPECT_FALSE(RenameScheduledFrom(staging_));
}

INSTANTIATE_TEST_SUITE_P(Wine, EveryVersion, testing::ValuesIn(kVersions), VersionName);

}  // namespace
