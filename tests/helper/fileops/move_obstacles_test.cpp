// fileMove and the delegated copy against real obstacles, in a process of their own
// under Wine's per-program Windows version: a destination held open by another program,
// a missing destination or source, and an agent that crashes.
#include <gtest/gtest.h>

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

// A destination held open by another program: the copy fails with the sharing error,
// the move schedules the replacement, and once the program lets go a restart lands it.
// One version per route.
class OneVersionPerRoute : public MoveRoutes, public testing::WithParamInterface<VersionRoute> {};

TEST_P(OneVersionPerRoute, LockedDestinationIsReplacedAfterTheHolderLetsGoAndARestart) {
  driver_.SetVersion(GetParam().version);
  UniqueProcessInfo holder = HoldDestination();

  const std::wstring copy = L"copy " + Quoted(source_) + L" " + Quoted(destination_) + L" 1 ";
  EXPECT_EQ(Run(copy + Move() + L"stop-agent"), 0x6u);  // copy 0, move 1, stop 1
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"fileCopy(src, dst) ::CopyFile(" + source_ + L", " +
                                                    destination_ + L", FALSE)",
                                                ERROR_SHARING_VIOLATION)}));

  LetGo(holder);
  EXPECT_EQ(Text(destination_), "version 1");
  pstest::SimulateRestart();
  EXPECT_EQ(Text(destination_), "version 2");
  EXPECT_FALSE(pstest::Exists(staging_));
}

INSTANTIATE_TEST_SUITE_P(Wine, OneVersionPerRoute,
                         testing::Values(VersionRoute{L"win98", Route::WinInit},
                                         VersionRoute{L"winxp", Route::Staging},
                                         VersionRoute{L"vista", Route::Agent}),
                         VersionName);

TEST_F(MoveRoutes, MissingDestinationOnTheStagingRouteIsLoggedAndStillScheduled) {
  DeleteFileW(destination_.c_str());
  driver_.SetVersion(L"winxp");
  EXPECT_EQ(Run(Move()), 0x1u);
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"fileMove() ::SetFileAttributes(" + destination_ +
                                                    L", FILE_ATTRIBUTE_NORMAL)",
                                                ERROR_FILE_NOT_FOUND)}));
  pstest::SimulateRestart();
  EXPECT_EQ(Text(destination_), "version 2");
  EXPECT_FALSE(pstest::Exists(staging_));
}

TEST_F(MoveRoutes, MissingDestinationOnTheAgentRouteIsLoggedAndMoved) {
  DeleteFileW(destination_.c_str());
  driver_.SetVersion(L"vista");
  EXPECT_EQ(Run(Move() + L"stop-agent"), 0x3u);
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"fileMove() ::SetFileAttributes(" + destination_ +
                                                    L", FILE_ATTRIBUTE_NORMAL)",
                                                ERROR_FILE_NOT_FOUND)}));
  EXPECT_EQ(Text(destination_), "version 2");
}

// WinInit.Ini names both files by their short paths, so the destination must exist.
TEST_F(MoveRoutes, MissingDestinationOnTheWinInitRouteFails) {
  DeleteFileW(destination_.c_str());
  driver_.SetVersion(L"win98");
  EXPECT_EQ(Run(Move()), 0x0u);
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"fileMove() ::SetFileAttributes(" + destination_ +
                                                    L", FILE_ATTRIBUTE_NORMAL)",
                                                ERROR_FILE_NOT_FOUND),
                                        Failure(L"GetShortPathName", ERROR_FILE_NOT_FOUND)}));
  EXPECT_FALSE(pstest::Exists(pstest::WinInitPath()));
}

TEST_F(MoveRoutes, StagingCopyThatCannotBeMadeFailsWithItsLine) {
  driver_.SetVersion(L"win2k");
  const std::wstring missing = dir_ + L"\\incoming\\missing.dll";
  EXPECT_EQ(Run(L"move " + Quoted(missing) + L" " + Quoted(destination_) + L" 0"), 0x0u);
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"fileMove() ::CopyFile(" + missing + L", " + staging_ +
                                                    L", FALSE",
                                                ERROR_FILE_NOT_FOUND)}));
  EXPECT_EQ(Text(destination_), "version 1");
}

// With an agent that crashes, the delegated copies and moves fail at once, each with
// its line, and the run goes on to its end.
class FaultyAgentRoutes : public MoveRoutes {
 protected:
  void SetUp() override {
    agent_ = L"FaultyAgent.exe";
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"crash");
    MoveRoutes::SetUp();
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", nullptr);
    MoveRoutes::TearDown();
  }
};

TEST_F(FaultyAgentRoutes, ACrashingAgentCostsALoggedFailureNotAHang) {
  driver_.SetVersion(L"vista");
  EXPECT_EQ(Run(Move() + L"stop-agent"), 0x2u);
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"fileMove1 LaunchUpdate(" + source_ + L", " + destination_ +
                                                    L", UPDATE_MOVE)",
                                                ERROR_PROCESS_ABORTED)}));
  EXPECT_EQ(Text(destination_), "version 1");
}

TEST_F(FaultyAgentRoutes, CopyBeforeWindows2000IsDirectAndNeverStartsTheAgent) {
  for (const wchar_t* version : {L"win98", L"nt40", L"win95"}) {
    SCOPED_TRACE(testing::Message() << std::wstring(version).c_str());
    Put(destination_, "version 1");
    driver_.SetVersion(version);
    EXPECT_EQ(Run(L"copy1 " + Quoted(source_) + L" " + Quoted(destination_)), 0x1u);
    EXPECT_EQ(Text(destination_), "version 2");
    EXPECT_FALSE(FindWindowW(nullptr, update_block::kAgentWindowTitle));
  }
  EXPECT_FALSE(pstest::Exists(log_));

  // From Windows 2000 on the same copy goes to the agent (which crashes here).
  Put(destination_, "version 1");
  driver_.SetVersion(L"win2k");
  EXPECT_EQ(Run(L"copy1 " + Quoted(source_) + L" " + Quoted(destination_)), 0x0u);
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"fileCopy1(src, dst) LaunchUpdate(" + source_ + L", " +
                                                    destination_ + L", UPDATE_COPY)",
                                                ERROR_PROCESS_ABORTED)}));
}

}  // namespace
