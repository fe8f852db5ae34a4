// The "D" action end to end: the presence key, the stand-in package installed through the
// real Windows Installer of the prefix, the console and log lines. The runs that install
// take at least their ten-second pause each.
#include "postsetup/dhtml_edit.h"

#include <gtest/gtest.h>

#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

using pstest::PostSetupLogBytes;

constexpr char kChecking[] = "Checking for DHTML Editing Component...\r\n";
constexpr char kStarting[] = "DHTML Editing Component installation starting...\r\n";
constexpr char kComplete[] = "DHTML Editing Component installation complete\r\n";

class DhtmlEdit : public testing::Test {
 protected:
  void SetUp() override {
    pstest::RemovePostSetupLog();
    pstest::ClearWineVersion(L"PostSetup.exe");
    // A decoy beside the package: the installer must be the system's, not the first
    // "msiexec.exe" a search would find in the current folder.
    staged_ = pstest::StagePostSetup(L"dhtml", {{L"DhtmlEd.msi", L"DhtmlEd.msi"}, {L"IdleStandIn.exe", L"msiexec.exe"}});
  }
  void TearDown() override { pstest::ClearWineVersion(L"PostSetup.exe"); }
  std::string Log() const { return pstest::ReadBytes(pstest::kPostSetupLog); }
  std::wstring ArgumentLine(const std::wstring& argument) const {
    return L"argv[0] = " + staged_.exe + L", argv[1] = " + argument + L"\n";
  }
  pstest::StagedPostSetup staged_;
};

TEST_F(DhtmlEdit, ParametersAndConstants) {
  EXPECT_STREQ(kDhtmlEditInstallParameters, L"/i DhtmlEd.msi /qn /le dhtmled.log ALLUSERS=1");
  EXPECT_STREQ(kDhtmlEditClassKey, L"CLSID\\{2D360200-FFF5-11d1-8D03-00A0C959BC0A}");
  EXPECT_EQ(kFirstPauseMs, 10000u);
  EXPECT_EQ(kInstallerWaitStepMs, 500u);
  EXPECT_EQ(kInstallerWaitMaxPauses, 120);
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_EQ(InstallerProgramPath(), std::wstring(system) + L"\\msiexec.exe");
}

TEST_F(DhtmlEdit, WinesOwnRegistrationCountsAsInstalled) {
  // A fresh prefix registers the class itself.
  ASSERT_TRUE(pstest::DhtmlEditKeyExists());
  const pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"D");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console, kChecking);
  EXPECT_EQ(Log(), PostSetupLogBytes({ArgumentLine(L"D"), L"Current OS version is 6 - Vista or higher.\n",
                                      L"DHTMLEdit was installed before.\n"}));
}

TEST_F(DhtmlEdit, BeforeVistaOnlyTheVersionLine) {
  pstest::RemoveDhtmlEditKey();
  pstest::SetWineVersion(L"PostSetup.exe", L"winxp");
  const pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"D");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(Log(), PostSetupLogBytes({ArgumentLine(L"D"), L"OS version is 5 - pre Vista.\n"}));
  EXPECT_FALSE(pstest::DhtmlEditKeyExists());
}

TEST_F(DhtmlEdit, MissingComponentIsInstalledAndFoundByTheNextRun) {
  pstest::RemoveDhtmlEditKey();
  const pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"D");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console, std::string(kChecking) + kStarting + kComplete);
  const std::string log = Log();
  const long code = pstest::InstallReturnCode(log);
  EXPECT_GT(code, 32) << log;
  EXPECT_EQ(log, PostSetupLogBytes({ArgumentLine(L"D"), L"Current OS version is 6 - Vista or higher.\n",
                                    L"DHTMLEdit was not installed before.\n",
                                    L"Vista DhtmlEd.msi installation is launched.\n",
                                    L"Vista DhtmlEd.msi installation return code " + std::to_wstring(code) + L".\n"}));
  // The installer goes on after PostSetup has ended; the package registers the class.
  ASSERT_TRUE(pstest::WaitFor([] { return pstest::DhtmlEditKeyExists(); }, 120000)) << "package not installed";
  EXPECT_TRUE(pstest::Exists(staged_.folder + L"\\dhtmled.log"));
  if (pstest::ProgramBits() == 32) {
    // The 32-bit component is registered in HKCR's 32-bit view, where the 32-bit build
    // looks, and not in the 64-bit one.
    UniqueKey wide;
    EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, kDhtmlEditClassKey, 0, KEY_READ | KEY_WOW64_64KEY, wide.put()),
              ERROR_SUCCESS);
  }

  pstest::RemovePostSetupLog();
  const pstest::CapturedRun again = pstest::RunPostSetup(staged_, L"DHTML");
  EXPECT_EQ(again.console, kChecking);
  EXPECT_EQ(Log(), PostSetupLogBytes({ArgumentLine(L"DHTML"), L"Current OS version is 6 - Vista or higher.\n",
                                      L"DHTMLEdit was installed before.\n"}));
}

TEST_F(DhtmlEdit, WithoutALogTheInstallerStillStarts) {
  pstest::UninstallDhtmlEditPackage(staged_.folder + L"\\DhtmlEd.msi");
  pstest::RemoveDhtmlEditKey();
  // A folder in the log's place: no log for the run.
  ASSERT_TRUE(CreateDirectoryW(pstest::kPostSetupLog, nullptr));
  const pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"D");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console, kChecking);
  EXPECT_TRUE(pstest::WaitFor([] { return pstest::DhtmlEditKeyExists(); }, 120000)) << "package not installed";
  EXPECT_TRUE(RemoveDirectoryW(pstest::kPostSetupLog));
}

}  // namespace
