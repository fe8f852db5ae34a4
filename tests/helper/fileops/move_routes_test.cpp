// fileMove's three routes in a process of their own under Wine's per-program Windows
// version, each followed by a simulated restart (wineboot -r) that must land the file:
// WinInit.Ini on 95/98/ME, the agent on Vista and later, a staging copy renamed at the
// next start everywhere else (XP, 2003, and the 6.2 that 8 and 10 report).
#include <gtest/gtest.h>

#include "helper/fileops/wininit_rename.h"
#include "tests/helper/fileops/fileops_fixture.h"

namespace {

using fileops_test::Failure;
using fileops_test::Put;
using fileops_test::Quoted;
using fileops_test::Text;

enum class Route { WinInit, Staging, Agent };

struct VersionRoute {
  const wchar_t* version;
  Route route;
};

const VersionRoute kVersions[] = {
    {L"win95", Route::WinInit},   {L"win98", Route::WinInit},   {L"winme", Route::WinInit},
    {L"nt40", Route::Staging},    {L"win2k", Route::Staging},   {L"winxp", Route::Staging},
    {L"win2003", Route::Staging}, {L"win8", Route::Staging},    {L"win10", Route::Staging},
    {L"vista", Route::Agent},     {L"win2008", Route::Agent},   {L"win7", Route::Agent},
    {L"win2008r2", Route::Agent},
};

std::wstring ShortPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  EXPECT_NE(GetShortPathNameW(path.c_str(), buffer, MAX_PATH), 0u);
  return buffer;
}

bool RenameScheduledFrom(const std::wstring& path) {
  for (const auto& [from, to] : pstest::PendingFileRenames()) {
    if (from.size() >= path.size() && from.compare(from.size() - path.size(), path.size(), path) == 0) return true;
  }
  return false;
}

class MoveRoutes : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    fileops_test::EndAgents();
    DeleteFileW(pstest::WinInitPath().c_str());
    dir_ = pstest::FreshDir(L"routes");
    const std::wstring data = dir_ + L"\\data";
    const std::wstring program = dir_ + L"\\program";
    const std::wstring app = dir_ + L"\\app";
    const std::wstring incoming = dir_ + L"\\incoming";
    for (const std::wstring& folder : {data, program, app, incoming}) CreateDirectoryW(folder.c_str(), nullptr);
    pstest::SetDataDir(data);
    log_ = data + L"\\ps.upgrd.log";
    source_ = incoming + L"\\module.dll";
    destination_ = app + L"\\module.dll";
    staging_ = app + L"\\_module.dll";
    Put(source_, "version 2");
    Put(destination_, "version 1");
    driver_.Stage(program, agent_);
  }
  void TearDown() override {
    fileops_test::EndAgents();
    DeleteFileW(pstest::WinInitPath().c_str());
  }
  DWORD Run(const std::wstring& operations) const { return driver_.Run(L"run " + operations); }
  std::wstring Move() const { return L"move " + Quoted(source_) + L" " + Quoted(destination_) + L" 1 "; }
  std::string Log() const { return pstest::NormalizedLog(log_); }

  // Holds the destination open without sharing, as a running program would.
  UniqueProcessInfo HoldDestination() {
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, L"routes-held"));
    UniqueProcessInfo holder = pstest::StartProcess(
        pstest::BinPath(L"AppStandIn.exe"), L"hold --lock " + Quoted(destination_) + L" --ready-event routes-held");
    EXPECT_EQ(WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0);
    return holder;
  }
  static void LetGo(UniqueProcessInfo& holder) {
    TerminateProcess(holder.process.get(), 0);
    WaitForSingleObject(holder.process.get(), 10000);
  }

  std::wstring agent_ = L"Update.exe";
  fileops_test::Driver driver_;
  std::wstring dir_, log_, source_, destination_, staging_;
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

std::string VersionName(const testing::TestParamInfo<VersionRoute>& info) {
  const std::wstring v = info.param.version;
  return std::string(v.begin(), v.end());
}

INSTANTIATE_TEST_SUITE_P(Wine, EveryVersion, testing::ValuesIn(kVersions), VersionName);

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
