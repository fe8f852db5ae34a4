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
    // A folder per test: the installer started by the one before may still be ending,
    // with that test's folder as its current folder.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    staged_ = pstest::StagePostSetup(L"dhtml-" + std::wstring(test.begin(), test.end()),
                                     {{L"DhtmlEd.msi", L"DhtmlEd.msi"}, {L"IdleStandIn.exe", L"msiexec.exe"}});
  }
  void TearDown() override { pstest::ClearWineVersion(L"PostSetup.exe"); }
  std::string Log() const { return pstest::ReadBytes(pstest::kPostSetupLog); }
  std::wstring ArgumentLine(const std::wstring& argument) const {
    return L"argv[0] = " + staged_.exe + L", argv[1] = " + argument + L"\n";
  }
  pstest::StagedPostSetup staged_;
};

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

// The installer as it is started: the system folder's msiexec.exe, replaced here by a
// program of the build's width that records its arguments and current folder beside
// itself. The package and its log are named by full paths in PostSetup's current folder,
// which is also the installer's working folder: an elevated start need not keep the
// caller's folder.
TEST_F(DhtmlEdit, InstallerGetsFullPathsAndTheWorkingFolder) {
  pstest::RemoveDhtmlEditKey();
  wchar_t system[MAX_PATH] = {};
  const UINT units = pstest::ProgramBits() == 32 ? GetSystemWow64DirectoryW(system, MAX_PATH)
                                                 : GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(units, 0u) << GetLastError();
  const std::wstring installer = std::wstring(system) + L"\\msiexec.exe";
  const std::wstring saved = std::wstring(system) + L"\\msiexec.saved";
  const std::wstring trace = std::wstring(system) + L"\\msiexec.trace";
  DeleteFileW(trace.c_str());
  ASSERT_TRUE(MoveFileExW(installer.c_str(), saved.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
  // Wine would otherwise run its builtin msiexec for the 64-bit system folder's file.
  UniqueKey overrides;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, overrides.put(), nullptr),
            ERROR_SUCCESS);
  constexpr wchar_t kNative[] = L"native";
  ASSERT_EQ(RegSetValueExW(overrides.get(), L"msiexec.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNative),
                           sizeof(kNative)),
            ERROR_SUCCESS);
  const bool copied = CopyFileW((pstest::ProgramDir() + L"\\FollowUpStandIn.exe").c_str(), installer.c_str(), FALSE);
  const DWORD copyError = GetLastError();
  pstest::CapturedRun run;
  std::string recorded;
  if (copied) {
    run = pstest::RunPostSetup(staged_, L"D");
    pstest::WaitFor([&] { return pstest::Exists(trace); }, 30000);
    recorded = pstest::ReadBytes(trace);
  }
  EXPECT_EQ(RegDeleteValueW(overrides.get(), L"msiexec.exe"), ERROR_SUCCESS);
  // The stand-in writes its record before it ends, and a running program cannot be deleted.
  EXPECT_TRUE(!copied || pstest::WaitFor([&] { return DeleteFileW(installer.c_str()) != FALSE; }, 30000))
      << GetLastError();
  EXPECT_TRUE(MoveFileExW(saved.c_str(), installer.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
  ASSERT_TRUE(copied) << copyError;
  EXPECT_EQ(run.exitCode, 0u);
  const std::string folder(staged_.folder.begin(), staged_.folder.end());  // ASCII
  EXPECT_EQ(recorded, "started\r\narguments: \"/i\" \"" + folder + "\\DhtmlEd.msi\" \"/qn\" \"/le\" \"" + folder +
                          "\\dhtmled.log\" \"ALLUSERS=1\"\r\ncurrent folder: " + folder + "\r\n");
  EXPECT_GT(pstest::InstallReturnCode(Log()), 32) << Log();
}
}  // namespace
