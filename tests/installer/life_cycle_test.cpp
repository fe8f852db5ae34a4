// The installer's life cycle under the prefix's real msiexec, as on 64-bit Windows: the
// 32-bit package ParcelStudio.msi of the build under test (the shipped build) installs
// silently into Program Files (x86), runs PostSetup "I" and, when the DHTML Editing
// Component is missing, "D", and uninstalls with "U" before its files go. A 64-bit
// stand-in named Explorer.EXE plays the user's shell, so that PostSetup finds the
// logged-on user. The longer life cycle adds the next release's package
// ParcelStudioUpgrade.msi (a major upgrade, its programs built with the next version),
// repairs, an update through Helper and an installation that fails and a second one that
// repairs it.
#include <windows.h>
#include <msi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/msiexec_env.h"
#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

using pstest::Contains;
using pstest::Env;
using pstest::InOrder;
using pstest::kFullControlKept;
using pstest::kInstalledFiles;
using pstest::Latin1;
using pstest::Lines;
using pstest::MsiRun;
using pstest::NamesStarting;

bool ProductKeyExists() {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2", 0, KEY_READ, &key);
  if (key) RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// The Run value Helper writes when the runtime could not be installed.
std::wstring HelperRunText(const std::wstring& installDir) { return L"\"" + installDir + L"\\helper.exe\" -redist"; }

class LifeCycle : public pstest::InstallerTest {};

TEST_F(LifeCycle, SilentInstallThenUninstall) {
  // Install: msiexec /i /qn with a verbose log.
  const MsiRun install = Msi(L"/i \"" + package_ + L"\"", L"install");
  ASSERT_EQ(install.exitCode, 0u);
  // "I" runs in the script after the files are in place; "D" after the script has ended.
  const std::vector<std::string>& installEvents = install.events;
  EXPECT_TRUE(InOrder(installEvents, {"start InstallFiles", "start PostSetupInstall",
                                      "ended InstallFinalize", "start PostSetupDhtmlEdit"}));
  EXPECT_FALSE(Contains(installEvents, "start PostSetupUninstall"));

  for (const wchar_t* file : kInstalledFiles) {
    EXPECT_TRUE(pstest::Exists(installDir_ + L"\\" + file)) << Latin1(file) << " not installed";
  }
  EXPECT_TRUE(pstest::Exists(dataDir_)) << "no data folder " << Latin1(dataDir_);
  EXPECT_EQ(pstest::EveryoneAccess(dataDir_) & kFullControlKept, kFullControlKept) << "the data folder is not granted";
  EXPECT_NE(pstest::EveryoneAccess(installDir_) & kFullControlKept, kFullControlKept)
      << "a folder that nobody grants is open to everyone as well";

  // "D" was started without waiting: after its pause it starts the DHTML package from the
  // install folder, once the outer installation has ended.
  ASSERT_TRUE(pstest::WaitFor(
      [&] { return pstest::InstallReturnCode(pstest::ReadBytes(pstest::kPostSetupLog)) != -1; }, 180000))
      << pstest::ReadBytes(pstest::kPostSetupLog);
  const std::vector<std::string> installed = LogFrom(0);
  const std::vector<std::string> expected = {
      ArgumentLine(L"I"), "Current OS version is 6 - Vista or higher.", LogonLine(),
      ArgumentLine(L"D"), "Current OS version is 6 - Vista or higher.",
      "DHTMLEdit was not installed before.", "Vista DhtmlEd.msi installation is launched."};
  ASSERT_EQ(installed.size(), expected.size() + 1) << pstest::ReadBytes(pstest::kPostSetupLog);
  EXPECT_EQ(std::vector<std::string>(installed.begin(), installed.end() - 1), expected);
  EXPECT_GT(pstest::InstallReturnCode(pstest::ReadBytes(pstest::kPostSetupLog)), 32)
      << "DhtmlEd.msi was not started from the install folder";
  EXPECT_TRUE(pstest::WaitFor([] { return pstest::DhtmlEditKeyExists(); }, 120000))
      << "the DHTML Editing Component was not registered";
  // Programs and Features offers no "Change" (a maintenance run that would only rerun the
  // actions): the product's registration says so.
  EXPECT_EQ(pstest::UninstallDword(pstest::PackageProperty(package_, L"ProductCode"), L"NoModify"), 1);

  // What the application and the user leave: Helper's command list and the product's key,
  // a desktop and a start menu shortcut; and Helper's Run value, which it writes when the
  // runtime could not be installed.
  pstest::SetCommandList({L"COPY \"C:\\new.txt\" \"C:\\old.txt\""});
  const std::wstring desktopLink = L"C:\\Users\\" + user_ + L"\\Desktop\\Orvane Parcel Studio 2.lnk";
  const std::wstring startMenu = Env(L"ALLUSERSPROFILE") + L"\\MicroSoft\\Windows\\Start Menu\\Programs\\Orvane";
  CreateDirectoryW((Env(L"ALLUSERSPROFILE") + L"\\MicroSoft\\Windows\\Start Menu\\Programs").c_str(), nullptr);
  CreateDirectoryW(startMenu.c_str(), nullptr);
  const std::wstring startLink = startMenu + L"\\Orvane Parcel Studio 2.lnk";
  ASSERT_TRUE(pstest::WriteBytes(desktopLink, "link"));
  ASSERT_TRUE(pstest::WriteBytes(startLink, "link"));
  pstest::SetHelperRunValue(HelperRunText(installDir_));

  // Uninstall: msiexec /x /qn. "U" runs while PostSetup.exe is still there.
  const size_t before = installed.size();
  const MsiRun uninstall = Msi(L"/x \"" + package_ + L"\"", L"uninstall");
  ASSERT_EQ(uninstall.exitCode, 0u);

  const std::vector<std::string>& uninstallEvents = uninstall.events;
  EXPECT_TRUE(InOrder(uninstallEvents, {"start InstallInitialize", "start PostSetupUninstall",
                                        "start RemoveFiles", "ended InstallFinalize"}));
  EXPECT_FALSE(Contains(uninstallEvents, "start PostSetupInstall"));
  EXPECT_FALSE(Contains(uninstallEvents, "start PostSetupDhtmlEdit"));

  const std::vector<std::string> removed = LogFrom(before);
  ASSERT_GE(removed.size(), 3u) << pstest::ReadBytes(pstest::kPostSetupLog);
  EXPECT_EQ(std::vector<std::string>(removed.begin(), removed.begin() + 3),
            (std::vector<std::string>{ArgumentLine(L"U"), "Uninstall is called.", LogonLine()}));
  // The shortcuts that do not exist leave their failure lines; those that did, none.
  const std::string desktopPath = Latin1(desktopLink.substr(2));  // logged on the current drive
  for (const std::string& line : removed) {
    EXPECT_EQ(line.find("RegDeleteKey"), std::string::npos) << line;
    EXPECT_EQ(line.find(desktopPath + " failed"), std::string::npos) << line;
    EXPECT_EQ(line.find(Latin1(startLink) + " failed"), std::string::npos) << line;
  }
  EXPECT_FALSE(pstest::Exists(desktopLink));
  EXPECT_FALSE(pstest::Exists(startLink));
  EXPECT_FALSE(ProductKeyExists());
  EXPECT_EQ(pstest::HelperRunValue(), L"") << "Helper's Run value names a removed program";

  for (const wchar_t* file : kInstalledFiles) {
    EXPECT_FALSE(pstest::Exists(installDir_ + L"\\" + file)) << Latin1(file) << " left behind";
  }
  EXPECT_FALSE(pstest::Exists(installDir_ + L"\\dhtmled.log"));
  EXPECT_FALSE(pstest::Exists(installDir_)) << "the install folder is left";
  EXPECT_FALSE(pstest::Exists(dataDir_)) << "the empty data folder is left";
  // Their parent folders Orvane go too when no other product of ours left anything there.
  EXPECT_FALSE(pstest::Exists(installDir_.substr(0, installDir_.rfind(L'\\'))));
  EXPECT_FALSE(pstest::Exists(dataDir_.substr(0, dataDir_.rfind(L'\\'))));
}

// Appends bytes to a copy of an installed program: a new build of it that still runs (the
// bytes lie past the image) and differs from the installed file.
std::string NewBuildOf(const std::wstring& installed, const std::wstring& copy) {
  const std::string bytes = pstest::ReadBytes(installed) + "\nPSNEW " + Latin1(copy) + "\n";
  EXPECT_TRUE(pstest::WriteBytes(copy, bytes)) << Latin1(copy);
  return bytes;
}

// Release, then the next release over it (a major upgrade), repairs, an update through
// Helper as the application hands it over, and an uninstall: what each step leaves.
TEST_F(LifeCycle, UpgradeRepairUpdateThroughHelperThenUninstall) {
  // The next release's programs, built with the next version.
  const std::wstring next = pstest::BinPath(L"next");
  const std::wstring upgrade = pstest::BinPath(L"ParcelStudioUpgrade.msi");
  ASSERT_TRUE(pstest::Exists(upgrade)) << Latin1(upgrade);
  const std::wstring oldCode = pstest::PackageProperty(package_, L"ProductCode");
  const std::wstring newCode = pstest::PackageProperty(upgrade, L"ProductCode");
  const std::wstring newVersion = pstest::PackageProperty(upgrade, L"ProductVersion");
  ASSERT_FALSE(oldCode.empty() || newCode.empty() || newVersion.empty());
  ASSERT_NE(oldCode, newCode);

  ASSERT_EQ(Msi(L"/i \"" + package_ + L"\"", L"install").exitCode, 0u);
  ASSERT_TRUE(WaitForDhtmlEdit(0)) << pstest::ReadBytes(pstest::kPostSetupLog);
  ASSERT_EQ(MsiQueryProductStateW(oldCode.c_str()), INSTALLSTATE_DEFAULT);
  // The DHTML package registered the class; from now on "D" has nothing to do.
  RegisterDhtmlClass();
  pstest::SetHelperRunValue(HelperRunText(installDir_));

  // The user's update list and shortcuts, left by the application and the user.
  const std::vector<std::wstring> list = {L"COPY \"C:\\new.txt\" \"C:\\old.txt\""};
  pstest::SetCommandList(list);
  const std::wstring desktopLink = L"C:\\Users\\" + user_ + L"\\Desktop\\Orvane Parcel Studio 2.lnk";
  const std::wstring programs = Env(L"ALLUSERSPROFILE") + L"\\MicroSoft\\Windows\\Start Menu\\Programs";
  CreateDirectoryW(programs.c_str(), nullptr);
  CreateDirectoryW((programs + L"\\Orvane").c_str(), nullptr);
  const std::wstring startLink = programs + L"\\Orvane\\Orvane Parcel Studio 2.lnk";
  ASSERT_TRUE(pstest::WriteBytes(desktopLink, "link"));
  ASSERT_TRUE(pstest::WriteBytes(startLink, "link"));

  // The major upgrade: the new version's files and "I", then the older version removed
  // without "U" (its files stay: the new version holds them); no "D", the class is there.
  size_t from = LogFrom(0).size();
  const MsiRun upgraded = Msi(L"/i \"" + upgrade + L"\"", L"upgrade");
  ASSERT_EQ(upgraded.exitCode, 0u);
  EXPECT_TRUE(InOrder(upgraded.events, {"start InstallFiles", "start PostSetupInstall", "start RemoveExistingProducts",
                                        "ended InstallFinalize"}));
  EXPECT_TRUE(NoDhtmlEditRun(upgraded, from));
  EXPECT_EQ(LogFrom(from), InstallLines()) << "the upgrade ran other PostSetup actions";
  // The programs are the next release's: each replaced the release's by its higher
  // version (the file versioning rules).
  for (const wchar_t* program : {L"Helper.exe", L"Update.exe", L"PostSetup.exe"}) {
    EXPECT_TRUE(pstest::ReadBytes(installDir_ + L"\\" + program) == pstest::ReadBytes(next + L"\\" + program))
        << Latin1(program) << " is not the upgrade's";
  }
  EXPECT_EQ(MsiQueryProductStateW(oldCode.c_str()), INSTALLSTATE_UNKNOWN) << "the older version is still installed";
  EXPECT_EQ(MsiQueryProductStateW(newCode.c_str()), INSTALLSTATE_DEFAULT);
  EXPECT_EQ(pstest::RegisteredVersions(), std::vector<std::wstring>{newVersion});
  EXPECT_EQ(pstest::RelatedProducts(pstest::PackageProperty(upgrade, L"UpgradeCode")), std::vector<std::wstring>{newCode})
      << "the next version would not find this one";
  for (const wchar_t* file : kInstalledFiles) {
    EXPECT_TRUE(pstest::Exists(installDir_ + L"\\" + file)) << Latin1(file) << " is gone after the upgrade";
  }
  EXPECT_EQ(pstest::EveryoneAccess(dataDir_) & kFullControlKept, kFullControlKept) << "the data folder is not granted";
  EXPECT_EQ(pstest::ReadCommandValues(), list) << "the upgrade changed the update list";
  EXPECT_TRUE(pstest::Exists(desktopLink)) << "the upgrade deleted the desktop shortcut";
  EXPECT_TRUE(pstest::Exists(startLink)) << "the upgrade deleted the start menu shortcut";
  EXPECT_EQ(pstest::HelperRunValue(), HelperRunText(installDir_)) << "the upgrade removed Helper's Run value";

  // The older package refuses to go over the newer version (its launch condition), and
  // changes nothing.
  const MsiRun downgrade = Msi(L"/i \"" + package_ + L"\"", L"downgrade", ERROR_INSTALL_FAILURE);
  EXPECT_TRUE(Contains(downgrade.events, "ended LaunchConditions"));
  EXPECT_FALSE(Contains(downgrade.events, "start InstallFiles"));
  EXPECT_EQ(MsiQueryProductStateW(oldCode.c_str()), INSTALLSTATE_UNKNOWN) << "the older version went in again";
  EXPECT_EQ(pstest::RegisteredVersions(), std::vector<std::wstring>{newVersion});

  // A repair brings back a deleted file, and runs "I" again, not "U", nor "D" (a repair
  // never starts the DHTML package). Wine's msiexec does not implement /f (given a product
  // code it says so, given the package it answers 1605): the same repair through its
  // properties, as /fvamus would run it.
  ASSERT_TRUE(DeleteFileW((installDir_ + L"\\Helper.exe").c_str())) << GetLastError();
  from = LogFrom(0).size();
  const MsiRun repaired = Msi(L"/i \"" + upgrade + L"\" REINSTALL=ALL REINSTALLMODE=vamus", L"repair");
  ASSERT_EQ(repaired.exitCode, 0u);
  EXPECT_FALSE(Contains(repaired.events, "start PostSetupUninstall"));
  EXPECT_TRUE(NoDhtmlEditRun(repaired, from));
  EXPECT_EQ(LogFrom(from), InstallLines()) << "the repair ran other PostSetup actions";
  EXPECT_TRUE(pstest::ReadBytes(installDir_ + L"\\Helper.exe") == pstest::ReadBytes(next + L"\\Helper.exe"))
      << "the repair did not bring Helper.exe back";
  EXPECT_EQ(MsiQueryProductStateW(newCode.c_str()), INSTALLSTATE_DEFAULT);
  EXPECT_EQ(pstest::ReadCommandValues(), list) << "the repair changed the update list";
  EXPECT_TRUE(pstest::Exists(desktopLink) && pstest::Exists(startLink)) << "the repair deleted a shortcut";

  // A repair in the default mode (REINSTALLMODE omus, as msiexec /f or Programs and
  // Features runs it): a missing program comes back; a changed program of the same version
  // stays, since "o" replaces only an older version (Wine's msiexec decides the same by the
  // File table's version; "a", which copies every file, it does not honour for a versioned
  // file). Helper.exe gets bytes after its image, so it still runs.
  const std::string changedHelper = pstest::ReadBytes(installDir_ + L"\\Helper.exe") + "\nPSCHANGED\n";
  ASSERT_TRUE(pstest::WriteBytes(installDir_ + L"\\Helper.exe", changedHelper));
  ASSERT_TRUE(DeleteFileW((installDir_ + L"\\Update.exe").c_str())) << GetLastError();
  from = LogFrom(0).size();
  const MsiRun defaultRepair = Msi(L"/i \"" + upgrade + L"\" REINSTALL=ALL", L"default-repair");
  EXPECT_TRUE(NoDhtmlEditRun(defaultRepair, from));
  EXPECT_EQ(LogFrom(from), InstallLines());
  EXPECT_TRUE(pstest::ReadBytes(installDir_ + L"\\Update.exe") == pstest::ReadBytes(next + L"\\Update.exe"))
      << "the default repair did not bring Update.exe back";
  EXPECT_TRUE(pstest::ReadBytes(installDir_ + L"\\Helper.exe") == changedHelper)
      << "the default repair replaced a program of the same version";

  // An update of the installed product: the application (the installed stand-in) writes
  // the data folder, the site and the command list, and Helper is started from the
  // install folder, as the user.
  const std::wstring newFiles = work_ + L"\\new";
  ASSERT_TRUE(CreateDirectoryW(newFiles.c_str(), nullptr)) << GetLastError();
  const wchar_t* const kUpdated[] = {L"AppStandIn.exe", L"vcredist_x86.exe"};
  std::vector<std::string> newBytes;
  std::wstring commands;
  for (const wchar_t* file : kUpdated) {
    newBytes.push_back(NewBuildOf(installDir_ + L"\\" + file, newFiles + L"\\" + file));
    commands += L" \"copy \\\"" + newFiles + L"\\" + file + L"\\\" \\\"" + installDir_ + L"\\" + file + L"\\\"\"";
  }
  const std::wstring app = installDir_ + L"\\AppStandIn.exe";
  for (const std::wstring& arguments : {L"set-datadir \"" + dataDir_ + L"\"", std::wstring(L"set-site 0"),
                                        L"set-list" + commands}) {
    const pstest::ProcessResult run = pstest::RunProcess(app, arguments, 60000, installDir_);
    ASSERT_TRUE(run.started && !run.timedOut && run.exitCode == 0) << Latin1(arguments) << " " << run.exitCode;
  }
  ASSERT_EQ(pstest::ReadCommandValues().size(), 2u);
  const pstest::ProcessResult helper = pstest::RunProcess(installDir_ + L"\\Helper.exe", L"", 120000, installDir_);
  ASSERT_TRUE(helper.started);
  ASSERT_FALSE(helper.timedOut);
  EXPECT_EQ(helper.exitCode, 0u);
  const std::wstring helperLog = dataDir_ + L"\\ps.upgrd.log";
  const std::vector<std::string> helperLines = Lines(pstest::NormalizedLog(helperLog));
  EXPECT_TRUE(Contains(helperLines, "[T] Succeeded to update new file...")) << pstest::ReadBytes(helperLog);
  EXPECT_TRUE(Contains(helperLines, "[T] All of the registry keys were deleted.")) << pstest::ReadBytes(helperLog);
  for (size_t i = 0; i < newBytes.size(); ++i) {
    EXPECT_EQ(pstest::ReadBytes(installDir_ + L"\\" + kUpdated[i]), newBytes[i])
        << Latin1(kUpdated[i]) << " not updated";
  }
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  for (const std::wstring& folder : {installDir_, dataDir_}) {
    EXPECT_FALSE(pstest::Exists(folder + L"\\PsBckp17")) << "a backup folder is left in " << Latin1(folder);
    EXPECT_TRUE(NamesStarting(folder, L"_").empty()) << "a staging copy is left in " << Latin1(folder);
  }

  // The uninstall: "U" deletes the list and the shortcuts, and nothing of ours is left,
  // Helper's log in the data folder included.
  pstest::SetCommandList(list);
  from = LogFrom(0).size();
  const MsiRun uninstalled = Msi(L"/x \"" + upgrade + L"\"", L"uninstall");
  ASSERT_EQ(uninstalled.exitCode, 0u);
  const std::vector<std::string> removed = LogFrom(from);
  ASSERT_GE(removed.size(), 3u) << pstest::ReadBytes(pstest::kPostSetupLog);
  EXPECT_EQ(std::vector<std::string>(removed.begin(), removed.begin() + 3),
            (std::vector<std::string>{ArgumentLine(L"U"), "Uninstall is called.", LogonLine()}));
  EXPECT_FALSE(ProductKeyExists()) << "the update list is left";
  EXPECT_FALSE(pstest::Exists(desktopLink));
  EXPECT_FALSE(pstest::Exists(startLink));
  EXPECT_EQ(pstest::HelperRunValue(), L"") << "Helper's Run value names a removed program";
  EXPECT_EQ(MsiQueryProductStateW(newCode.c_str()), INSTALLSTATE_UNKNOWN);
  EXPECT_TRUE(pstest::RegisteredVersions().empty());
  EXPECT_FALSE(pstest::Exists(installDir_)) << "the install folder is left";
  EXPECT_FALSE(pstest::Exists(dataDir_)) << "the data folder is left";
  EXPECT_FALSE(pstest::Exists(installDir_.substr(0, installDir_.rfind(L'\\'))));
  EXPECT_FALSE(pstest::Exists(dataDir_.substr(0, dataDir_.rfind(L'\\'))));
}

// An installation whose custom action fails once its files are in place ("I" cannot start:
// a library it imports is disabled for it) is rolled back whole; a second, plain
// installation then succeeds and the life cycle goes on.
TEST_F(LifeCycle, FailedInstallIsRolledBackAndASecondInstallRepairs) {
  const std::wstring code = pstest::PackageProperty(package_, L"ProductCode");
  ASSERT_FALSE(code.empty());
  const std::wstring overrides = L"Software\\Wine\\AppDefaults\\PostSetup.exe\\DllOverrides";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, overrides.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"psapi", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t)),
            ERROR_SUCCESS);
  RegCloseKey(key);

  // Wine's msiexec ends a failed installation with 1627 (ERROR_FUNCTION_FAILED), where
  // Windows' gives 1603.
  const MsiRun failed = Msi(L"/i \"" + package_ + L"\"", L"failed", ERROR_FUNCTION_FAILED);
  EXPECT_TRUE(InOrder(failed.events, {"start InstallInitialize", "start PostSetupInstall"}));
  EXPECT_FALSE(Contains(failed.events, "start PostSetupDhtmlEdit"));
  EXPECT_TRUE(LogFrom(0).empty()) << "PostSetup ran: " << pstest::ReadBytes(pstest::kPostSetupLog);
  EXPECT_EQ(MsiQueryProductStateW(code.c_str()), INSTALLSTATE_UNKNOWN) << "a failed installation is registered";
  EXPECT_TRUE(pstest::RegisteredVersions().empty());
  EXPECT_FALSE(pstest::Exists(installDir_)) << "the rollback left the install folder";
  EXPECT_FALSE(pstest::Exists(dataDir_)) << "the rollback left the data folder";
  EXPECT_FALSE(pstest::Exists(installDir_.substr(0, installDir_.rfind(L'\\'))));

  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, overrides.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(Msi(L"/i \"" + package_ + L"\"", L"install").exitCode, 0u);
  ASSERT_TRUE(WaitForDhtmlEdit(0)) << pstest::ReadBytes(pstest::kPostSetupLog);
  const std::vector<std::string> installed = LogFrom(0);
  ASSERT_GE(installed.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(installed.begin(), installed.begin() + 3),
            (std::vector<std::string>{ArgumentLine(L"I"), "Current OS version is 6 - Vista or higher.", LogonLine()}));
  EXPECT_EQ(MsiQueryProductStateW(code.c_str()), INSTALLSTATE_DEFAULT);
  for (const wchar_t* file : kInstalledFiles) {
    EXPECT_TRUE(pstest::Exists(installDir_ + L"\\" + file)) << Latin1(file) << " not installed";
  }
  EXPECT_EQ(pstest::EveryoneAccess(dataDir_) & kFullControlKept, kFullControlKept) << "the data folder is not granted";

  ASSERT_EQ(Msi(L"/x \"" + package_ + L"\"", L"uninstall").exitCode, 0u);
  EXPECT_FALSE(pstest::Exists(installDir_)) << "the install folder is left";
  EXPECT_FALSE(pstest::Exists(dataDir_)) << "the data folder is left";
}

}  // namespace
