// The "D" action's wait while other installations run: two stand-in "msiexec.exe"
// processes. One test lets one of them end; the other keeps both and so takes the whole
// bounded wait (a minute) once.
#include "postsetup/dhtml_edit.h"
#include "postsetup/logon_user.h"

#include <gtest/gtest.h>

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
    installers_.emplace_back(L"C:\\pstest\\busy-installer-1-" + name, L"msiexec.exe");
    installers_.emplace_back(L"C:\\pstest\\busy-installer-2-" + name, L"msiexec.exe");
    // Counted the way PostSetup counts them, through its own scan.
    int running = 0;
    FindProcess(L"msiexec.exe", &running);
    ASSERT_EQ(running, 2);
  }
  std::string Log() const { return pstest::ReadBytes(pstest::kPostSetupLog); }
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

TEST_F(DhtmlEditWait, WaitIsBoundedAndTheInstallerStartsAnyway) {
  UniqueProcessInfo run = pstest::StartProcess(staged_.exe, L"D", staged_.folder);
  ASSERT_TRUE(run.process);
  // Ten seconds, then at most 121 pauses of half a second and their scans.
  EXPECT_EQ(pstest::WaitProcess(run, 240000), 0u);
  EXPECT_TRUE(installers_[0].Running());
  EXPECT_TRUE(installers_[1].Running());
  const std::string log = Log();
  EXPECT_GT(pstest::InstallReturnCode(log), 32) << log;
  EXPECT_EQ(log, ExpectedLog(pstest::InstallReturnCode(log)));
  EXPECT_TRUE(pstest::WaitFor([] { return pstest::DhtmlEditKeyExists(); }, 120000)) << "package not installed";
}

}  // namespace
