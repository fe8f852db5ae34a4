// The "D" action's first pause and its wait while other installations run: two stand-in
// "msiexec.exe" processes. One test lets one of them end; one keeps both and so takes the
// whole bounded wait (a minute) once; one has none, and shows the first pause alone.
#include "postsetup/dhtml_edit.h"
#include "postsetup/logon_user.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

using pstest::PostSetupLogBytes;

class DhtmlEditWait : public testing::Test {
 protected:
  void SetUp() override {
    pstest::RemovePostSetupLog();
    // A folder per test: the installer started by the one before may still be ending,
    // with that test's folder as its current folder.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::wstring name(test.begin(), test.end());
    staged_ = pstest::StagePostSetup(L"dhtml-wait-" + name, {{L"DhtmlEd.msi", L"DhtmlEd.msi"}});
    // Installed by an earlier test here, or Wine's own registration: both go.
    pstest::UninstallDhtmlEditPackage(staged_.folder + L"\\DhtmlEd.msi");
    pstest::RemoveDhtmlEditKey();
    // The installer an earlier test started may still be ending.
    ASSERT_TRUE(pstest::WaitFor(
        [] {
          int others = 0;
          FindProcess(L"msiexec.exe", &others);
          return others == 0;
        },
        120000))
        << "an earlier installation is still running";
    installers_.emplace_back(L"C:\\pstest\\busy-installer-1-" + name, L"msiexec.exe");
    installers_.emplace_back(L"C:\\pstest\\busy-installer-2-" + name, L"msiexec.exe");
    // Counted the way PostSetup counts them, through its own scan.
    int running = 0;
    FindProcess(L"msiexec.exe", &running);
    ASSERT_EQ(running, 2);
  }
  std::string Log() const { return pstest::ReadBytes(pstest::kPostSetupLog); }
  // Milliseconds from now until the log holds the text (polled every 100 ms); a failure
  // when it never comes within timeoutMs.
  ULONGLONG MsUntilLogged(const char* text, DWORD timeoutMs) const {
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(pstest::WaitFor([&] { return Log().find(text) != std::string::npos; }, timeoutMs))
        << "never logged: " << text;
    return GetTickCount64() - start;
  }
  std::string ExpectedLog(long code) const {
    return PostSetupLogBytes({L"argv[0] = " + staged_.exe + L", argv[1] = D\n",
                              L"Current OS version is 6 - Vista or higher.\n", L"DHTMLEdit was not installed before.\n",
                              L"Vista DhtmlEd.msi installation is launched.\n",
                              L"Vista DhtmlEd.msi installation return code " + std::to_wstring(code) + L".\n"});
  }
  pstest::StagedPostSetup staged_;
  std::vector<pstest::StandIn> installers_;
};

TEST_F(DhtmlEditWait, InstallerStartsOnceOnlyOneOtherIsLeft) {
  UniqueProcessInfo run = pstest::StartProcess(staged_.exe, L"D", staged_.folder);
  ASSERT_TRUE(run.process);
  ASSERT_TRUE(pstest::WaitFor([this] { return Log().find("installation is launched") != std::string::npos; }, 60000));
  // Well past the first pause: while both run, nothing is started.
  Sleep(20000);
  EXPECT_EQ(WaitForSingleObject(run.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Log().find("return code"), std::string::npos) << Log();
  EXPECT_FALSE(pstest::DhtmlEditKeyExists());
  installers_[1].End();
  EXPECT_EQ(pstest::WaitProcess(run, 60000), 0u);
  const std::string log = Log();
  EXPECT_GT(pstest::InstallReturnCode(log), 32) << log;
  EXPECT_EQ(log, ExpectedLog(pstest::InstallReturnCode(log)));
  EXPECT_TRUE(pstest::WaitFor([] { return pstest::DhtmlEditKeyExists(); }, 120000)) << "package not installed";
  EXPECT_TRUE(installers_[0].Running());
}

// Even with no other installation left, the installer starts only after the first pause
// of ten seconds, counted from the line that announces it.
TEST_F(DhtmlEditWait, FirstPauseComesBeforeTheInstallerEvenWhenNothingElseRuns) {
  installers_.clear();
  UniqueProcessInfo run = pstest::StartProcess(staged_.exe, L"D", staged_.folder);
  ASSERT_TRUE(run.process);
  MsUntilLogged("installation is launched", 60000);
  const ULONGLONG pauseMs = MsUntilLogged("return code", 60000);
  // The line is seen up to a poll late, hence the allowance.
  EXPECT_GE(pauseMs, 10000u - 200);
  EXPECT_EQ(pstest::WaitProcess(run, 60000), 0u);
  EXPECT_TRUE(pstest::WaitFor([] { return pstest::DhtmlEditKeyExists(); }, 120000)) << "package not installed";
  std::printf("[dhtml wait] first pause seen as %llu ms\n", pauseMs);
}

// The Windows Installer's service runs as SYSTEM: a program of the user's may not name
// its process, so it is never counted. Its mutex shows the installation it is busy with,
// even with no "msiexec.exe" seen at all.
TEST_F(DhtmlEditWait, InstallerWaitsWhileTheInstallerMutexIsHeld) {
  installers_.clear();
  pstest::StandIn service(L"C:\\pstest\\busy-installer-service", L"InstallerService.exe",
                          std::wstring(L"--hold-mutex ") + kInstallerBusyMutex);
  ASSERT_TRUE(service.Running());
  UniqueProcessInfo run = pstest::StartProcess(staged_.exe, L"D", staged_.folder);
  ASSERT_TRUE(run.process);
  MsUntilLogged("installation is launched", 60000);
  // Well past the first pause: while the mutex is held, nothing is started.
  Sleep(15000);
  EXPECT_EQ(Log().find("return code"), std::string::npos) << Log();
  EXPECT_FALSE(pstest::DhtmlEditKeyExists());
  service.End();
  EXPECT_EQ(pstest::WaitProcess(run, 60000), 0u);
  const std::string log = Log();
  EXPECT_GT(pstest::InstallReturnCode(log), 32) << log;
  EXPECT_EQ(log, ExpectedLog(pstest::InstallReturnCode(log)));
  EXPECT_TRUE(pstest::WaitFor([] { return pstest::DhtmlEditKeyExists(); }, 120000)) << "package not installed";
}

TEST_F(DhtmlEditWait, WaitIsBoundedAndTheInstallerStartsAnyway) {
  UniqueProcessInfo run = pstest::StartProcess(staged_.exe, L"D", staged_.folder);
  ASSERT_TRUE(run.process);
  // Ten seconds, then 121 pauses of half a second and their scans: no less, since both
  // stand-ins run throughout, and not much more.
  MsUntilLogged("installation is launched", 60000);
  const ULONGLONG waitedMs = MsUntilLogged("return code", 240000);
  // The first pause of 10 s, then 121 steps of half a second.
  constexpr ULONGLONG kLeastMs = 10000 + 121 * 500;
  EXPECT_GE(waitedMs, kLeastMs - 200);
  // Scans take milliseconds; a bound of, say, 200 pauses would show as 110 s.
  EXPECT_LE(waitedMs, kLeastMs + 30000);
  std::printf("[dhtml wait] bounded wait seen as %llu ms (at least %llu)\n", waitedMs, kLeastMs);
  EXPECT_EQ(pstest::WaitProcess(run, 240000), 0u);
  EXPECT_TRUE(installers_[0].Running());
  EXPECT_TRUE(installers_[1].Running());
  const std::string log = Log();
  EXPECT_GT(pstest::InstallReturnCode(log), 32) << log;
  EXPECT_EQ(log, ExpectedLog(pstest::InstallReturnCode(log)));
  EXPECT_TRUE(pstest::WaitFor([] { return pstest::DhtmlEditKeyExists(); }, 120000)) << "package not installed";
}

}  // namespace
