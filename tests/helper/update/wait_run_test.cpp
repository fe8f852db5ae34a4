// The wait and run commands, called in this process against real programs: application
// stand-ins holding mutexes and windows, and a follow-up stand-in leaving a trace file.
#include "helper/update/wait_run.h"

#include <gtest/gtest.h>

#include <thread>

#include "helper/base/process_state.h"
#include "helper/base/registry_names.h"
#include "helper/support/log.h"
#include "tests/helper/update/progress_recorder.h"
#include "tests/helper/update/update_fixture.h"
#include "tests/support/test_env.h"

namespace {

using pstest::ExpectedLog;
using updatetest::Holder;
using updatetest::ProgressRecorder;
using updatetest::WaitUntil;

class WaitRun : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    // A folder of each test's own: a follow-up program started by an earlier test may
    // still be ending and hold its file for a moment.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = pstest::FreshDir(L"waitrun-" + std::wstring(test.begin(), test.end()));
    pstest::SetDataDir(root_);
    logPath_ = GetLogPath(nullptr).value_or(L"");
    ASSERT_EQ(logPath_, root_ + L"\\ps.upgrd.log");
    pstest::CreateUpdateKey();
  }

  UniqueKey OpenUpdateKey() {
    UniqueKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
    return key;
  }

  std::string Log() const { return pstest::NormalizedLog(logPath_); }

  std::wstring root_, logPath_;
};

TEST_F(WaitRun, ProgressHiddenWhileTheWindowIsOpenShownOnceItHasGoneWaitOverWithTheMutex) {
  // Two holders of the mutex, one of them with the window: closing the window leaves the
  // program "still finishing", ending the second holder ends it.
  const std::wstring name = L"PsTestWaitedApp";
  Holder withWindow(L"--mutex " + name + L" --window " + name);
  Holder finishing(L"--mutex " + name);
  ProgressRecorder recorder;
  ASSERT_TRUE(recorder.window());

  std::thread controller([&] {
    WaitUntil([&] { return recorder.Count(UM_HIDE_PROGRESS, 0) > 0; });
    recorder.SetPhase(1);
    PostMessageW(FindWindowW(name.c_str(), nullptr), WM_CLOSE, 0, 0);
    WaitForSingleObject(withWindow.Process().process.get(), 60000);
    recorder.SetPhase(2);
    WaitUntil([&] { return recorder.Count(UM_SHOW_PROGRESS, 2) > 0; });
    recorder.SetPhase(3);
    finishing.End();
  });
  WaitOnProgram(recorder.window(), name);
  const int phaseAtReturn = recorder.Phase();
  controller.join();

  EXPECT_EQ(phaseAtReturn, 3) << "the wait ended while the mutex was still held";
  const std::vector<updatetest::RecordedMessage> messages = recorder.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_GT(recorder.Count(UM_HIDE_PROGRESS, 0), 0u);
  EXPECT_EQ(recorder.Count(UM_SHOW_PROGRESS, 0), 0u) << "shown while the window was open";
  EXPECT_GT(recorder.Count(UM_SHOW_PROGRESS, 2), 0u);
  EXPECT_EQ(recorder.Count(UM_HIDE_PROGRESS, 2), 0u) << "hidden after the window had gone";
  EXPECT_EQ(recorder.Count(UM_HIDE_PROGRESS, 3), 0u);
  EXPECT_EQ(messages.back().message, UM_SHOW_PROGRESS);
  // The wait never kept the mutex: nobody holds it now.
  UniqueHandle probe(CreateMutexW(nullptr, FALSE, name.c_str()));
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST_F(WaitRun, NoWaitCommandReturnsAtOnceAndLogsNothing) {
  pstest::SetCommandList({L"copy \"a\" \"b\"", L"run \"C:\\x.exe\""});
  ProgressRecorder recorder;
  DoWaitCommand(OpenUpdateKey().get(), recorder.window(), logPath_);
  EXPECT_TRUE(recorder.Messages().empty());
  EXPECT_EQ(Log(), "");
}

TEST_F(WaitRun, MutexThatDoesNotExistEndsTheWaitAtOnce) {
  pstest::SetCommandList({L"copy \"a\" \"b\"", L"wait \"PsTestNobodyHoldsThis\""});
  ProgressRecorder recorder;
  DoWaitCommand(OpenUpdateKey().get(), recorder.window(), logPath_);
  ASSERT_EQ(recorder.Messages().size(), 1u);
  EXPECT_EQ(recorder.Messages()[0].message, UM_SHOW_PROGRESS);
  EXPECT_EQ(Log(), ExpectedLog({L"Successfully waited on program handle: PsTestNobodyHoldsThis."}));
}

TEST_F(WaitRun, OnlyTheFirstWaitCommandCounts) {
  Holder other(L"--mutex PsTestSecondApp --seconds 120");
  pstest::SetCommandList({L"wait \"PsTestFirstApp\"", L"wait \"PsTestSecondApp\""});
  ProgressRecorder recorder;
  DoWaitCommand(OpenUpdateKey().get(), recorder.window(), logPath_);
  EXPECT_TRUE(other.Running());
  EXPECT_EQ(Log(), ExpectedLog({L"Successfully waited on program handle: PsTestFirstApp."}));
}

TEST_F(WaitRun, WaitCommandAfterAnUnparsableValueIsNeverFound) {
  Holder app(L"--mutex PsTestHiddenApp --seconds 120");
  pstest::SetCommandList({L"copy \"only-one-argument\"", L"wait \"PsTestHiddenApp\""});
  ProgressRecorder recorder;
  DoWaitCommand(OpenUpdateKey().get(), recorder.window(), logPath_);
  EXPECT_TRUE(recorder.Messages().empty());
  EXPECT_EQ(Log(), "");
}

class RunCommand : public WaitRun {
 protected:
  void SetUp() override {
    WaitRun::SetUp();
    pstest::CopyInto(pstest::BinPath(L"FollowUpStandIn.exe"), root_, L"first.exe");
    pstest::CopyInto(pstest::BinPath(L"FollowUpStandIn.exe"), root_, L"second.exe");
  }
  bool WaitForTrace(const std::wstring& program) {
    return WaitUntil([&] { return !pstest::ReadBytes(root_ + L"\\" + program + L".trace").empty(); });
  }
};

TEST_F(RunCommand, OnlyTheFirstRunCommandStartsAndRunAndWaitIsNone) {
  const std::wstring first = root_ + L"\\first.exe";
  pstest::SetCommandList({L"copy \"a\" \"b\"", L"runandwait \"" + root_ + L"\\second.exe\"",
                          L"run \"" + first + L"\"", L"run \"" + root_ + L"\\second.exe\""});
  DoRunCommand(OpenUpdateKey().get(), logPath_);
  EXPECT_EQ(Log(), ExpectedLog({L"Successfully ran program: " + first + L"."}));
  EXPECT_TRUE(WaitForTrace(L"first"));
  EXPECT_FALSE(pstest::Exists(root_ + L"\\second.trace"));
}

TEST_F(RunCommand, MissingProgramIsLogged) {
  const std::wstring missing = root_ + L"\\not-there.exe";
  pstest::SetCommandList({L"run \"" + missing + L"\""});
  DoRunCommand(OpenUpdateKey().get(), logPath_);
  EXPECT_EQ(Log(), ExpectedLog({L"Unable to run program: " + missing + L"."}));
}

TEST_F(RunCommand, RelativePathIsTakenFromTheCurrentFolderNotTheSearchPath) {
  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
  const BOOL local = RunProgram(L"first.exe");
  // winver.exe lies on the search path (the system folder), not in the current folder.
  const BOOL onSearchPath = RunProgram(L"winver.exe");
  SetCurrentDirectoryW(previous);
  EXPECT_TRUE(local);
  EXPECT_TRUE(WaitForTrace(L"first"));
  EXPECT_FALSE(onSearchPath);
}

TEST_F(RunCommand, NoRunCommandLogsNothing) {
  pstest::SetCommandList({L"wait \"x\""});
  DoRunCommand(OpenUpdateKey().get(), logPath_);
  EXPECT_EQ(Log(), "");
}

}  // namespace
