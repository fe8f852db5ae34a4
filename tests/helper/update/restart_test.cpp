// The restart question and the restart request, called in this process: the question
// is answered by pressing the real dialog's buttons from a second thread.
#include "helper/update/restart.h"

#include <gtest/gtest.h>

#include <thread>

#include "helper/base/process_state.h"
#include "helper/support/log.h"
#include "helper/support/texts.h"
#include "tests/helper/update/progress_recorder.h"
#include "tests/helper/update/update_fixture.h"
#include "tests/support/test_env.h"

namespace {

using pstest::ExpectedLog;
using updatetest::ProgressRecorder;

// The restart question's buttons (dialog 102).
constexpr int kYesButton = 1002;
constexpr int kNoButton = 1003;

class Restart : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    root_ = pstest::FreshDir(L"restart");
    pstest::SetDataDir(root_);
    logPath_ = GetLogPath(nullptr).value_or(L"");
    ASSERT_EQ(logPath_, root_ + L"\\ps.upgrd.log");
    // The dialogs come from Helper's own resources.
    helper_.reset(LoadLibraryExW(pstest::BinPath(L"Helper.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(helper_) << "LoadLibraryExW " << GetLastError();
    State().instance = reinterpret_cast<HINSTANCE>(helper_.get());
  }
  void TearDown() override { State().instance = nullptr; }
  std::string Log() const { return pstest::NormalizedLog(logPath_); }

  // Asks the question with a second thread pressing the button once the dialog shows.
  bool AskAndPress(ProgressRecorder& recorder, int button) {
    bool pressed = false;
    std::atomic<bool> answered{false};
    std::thread user([&] { pressed = updatetest::PressWhenShown(GetCurrentProcessId(), button, &answered); });
    const bool answer = PromptRestart(logPath_, recorder.window());
    answered = true;
    user.join();
    EXPECT_TRUE(pressed) << "the restart question did not show";
    return answer;
  }

  std::wstring root_, logPath_;
  UniqueModule helper_;
};

TEST_F(Restart, YesShowsTheRestartTextAndReturnsTrue) {
  ProgressRecorder recorder;
  EXPECT_TRUE(AskAndPress(recorder, kYesButton));
  const std::vector<updatetest::RecordedMessage> messages = recorder.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].message, UM_HIDE_PROGRESS);
  EXPECT_EQ(messages[1].message, UM_SET_STATUS);
  EXPECT_EQ(messages[1].wParam, static_cast<WPARAM>(kSlotRestart));
  EXPECT_EQ(messages[2].message, UM_SHOW_PROGRESS);
  EXPECT_EQ(Log(), "");
}

TEST_F(Restart, NoLeavesTheProgressWindowHiddenAndIsLogged) {
  ProgressRecorder recorder;
  EXPECT_FALSE(AskAndPress(recorder, kNoButton));
  const std::vector<updatetest::RecordedMessage> messages = recorder.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, UM_HIDE_PROGRESS);
  EXPECT_EQ(Log(), ExpectedLog({L"User didn't restart Windows"}));
}

TEST_F(Restart, RestartRequestIsLoggedAndTheSystemRestarts) {
  // Another program with a window runs meanwhile, as the user's programs would: the
  // restart (which Wine carries out at once, in the background) asks it to end.
  updatetest::Holder other(L"--window PsTestOtherProgram --seconds 120");
  RestartWindows(logPath_);
  EXPECT_EQ(Log(), ExpectedLog({L"Restarting Windows..."}));
  EXPECT_EQ(WaitForSingleObject(other.Process().process.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the restart did not reach the other program";
  EXPECT_TRUE(updatetest::WaitForRequestedRestart());
}

}  // namespace
