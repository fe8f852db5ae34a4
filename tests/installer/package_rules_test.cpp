// What the package decides as Windows Installer runs it, shown under the prefix's own
// msiexec: "D" only when the DHTML Editing Component is missing, a rebuild of the same
// version that is the same product, the custom actions keyed to what happens to
// PostSetup.exe (a feature removal), a data folder that the command line cannot move, and
// an uninstall that waits for the application to close. The shipped 32-bit build's
// packages, as on 64-bit Windows (see tests/support/msiexec_env.h).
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
using pstest::InOrder;
using pstest::kFullControlKept;
using pstest::kInstalledFiles;
using pstest::Latin1;
using pstest::MsiRun;

class PackageRules : public pstest::InstallerTest {
 protected:
  bool ProductKeyExists() const {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2", 0, KEY_READ, &key);
    if (key) RegCloseKey(key);
    return status == ERROR_SUCCESS;
  }
  bool AnyInstalledFile() const {
    for (const wchar_t* file : kInstalledFiles) {
      if (pstest::Exists(installDir_ + L"\\" + file)) return true;
    }
    return false;
  }
};

// With the DHTML class registered, no installation starts "D": a first installation (here
// the component was installed with an earlier product, or as the prerequisite the docs
// ask for), an installation over the installed product, and a repair. "I" runs each time.
TEST_F(PackageRules, DhtmlEditNotStartedWhenTheComponentIsThere) {
  RegisterDhtmlClass();
  size_t from = 0;
  for (const auto& [arguments, name] : std::vector<std::pair<std::wstring, std::wstring>>{
           {L"/i \"" + package_ + L"\"", L"install"},
           {L"/i \"" + package_ + L"\"", L"install-again"},
           {L"/i \"" + package_ + L"\" REINSTALL=ALL", L"repair"}}) {
    SCOPED_TRACE(Latin1(name));
    const MsiRun run = Msi(arguments, name);
    EXPECT_TRUE(NoDhtmlEditRun(run, from));
    EXPECT_TRUE(Contains(run.events, "start PostSetupInstall"));
    EXPECT_EQ(LogFrom(from), InstallLines());
    from = LogFrom(0).size();
  }
  ASSERT_EQ(Msi(L"/x \"" + package_ + L"\"", L"uninstall").exitCode, 0u);
  EXPECT_FALSE(pstest::Exists(installDir_));
}

// A build that raises only the fourth field (2.0.4.113 over 2.0.4.112) is the same
// version to Windows Installer, and the same product: a plain installation over the
// release is refused (1638, another version of this product is installed) and changes
// nothing; as a minor update (REINSTALL=ALL REINSTALLMODE=vomus) it replaces the release
// in place. Either way one product is registered, never a second beside the first.
TEST_F(PackageRules, RebuildOfTheSameVersionIsTheSameProduct) {
  const std::wstring rebuild = pstest::BinPath(L"ParcelStudioRebuild.msi");
  ASSERT_TRUE(pstest::Exists(rebuild)) << Latin1(rebuild);
  const std::wstring version = pstest::PackageProperty(package_, L"ProductVersion");
  const std::wstring rebuildVersion = pstest::PackageProperty(rebuild, L"ProductVersion");
  ASSERT_NE(version, rebuildVersion);

  ASSERT_EQ(Msi(L"/i \"" + package_ + L"\"", L"install").exitCode, 0u);
  ASSERT_TRUE(WaitForDhtmlEdit(0)) << pstest::ReadBytes(pstest::kPostSetupLog);
  const size_t from = LogFrom(0).size();
  const MsiRun refused = Msi(L"/i \"" + rebuild + L"\"", L"rebuild", ERROR_PRODUCT_VERSION);
  EXPECT_FALSE(Contains(refused.events, "start InstallFiles"));
  EXPECT_TRUE(LogFrom(from).empty()) << "PostSetup ran";
  EXPECT_EQ(pstest::RegisteredVersions(), std::vector<std::wstring>{version});

  ASSERT_EQ(Msi(L"/i \"" + rebuild + L"\" REINSTALL=ALL REINSTALLMODE=vomus", L"minor-update").exitCode, 0u);
  EXPECT_EQ(pstest::RegisteredVersions(), std::vector<std::wstring>{rebuildVersion});
  EXPECT_EQ(pstest::RelatedProducts(pstest::PackageProperty(rebuild, L"UpgradeCode")).size(), 1u);

  // One uninstall removes the product whole, with "U".
  const size_t before = LogFrom(0).size();
  ASSERT_EQ(Msi(L"/x \"" + rebuild + L"\"", L"uninstall").exitCode, 0u);
  const std::vector<std::string> removed = LogFrom(before);
  ASSERT_FALSE(removed.empty());
  EXPECT_EQ(removed.front(), ArgumentLine(L"U"));
  EXPECT_TRUE(pstest::RegisteredVersions().empty());
  EXPECT_FALSE(pstest::Exists(installDir_)) << "the install folder is left";
}

// Removing the feature (REMOVE=Main, not ALL) removes PostSetup.exe: "U" runs before the
// files go, as in a full uninstall, and "I" does not run after them.
TEST_F(PackageRules, FeatureRemovalRunsTheUninstallCleanUp) {
  ASSERT_EQ(Msi(L"/i \"" + package_ + L"\"", L"install").exitCode, 0u);
  ASSERT_TRUE(WaitForDhtmlEdit(0)) << pstest::ReadBytes(pstest::kPostSetupLog);
  pstest::SetCommandList({L"COPY \"C:\\new.txt\" \"C:\\old.txt\""});

  const size_t from = LogFrom(0).size();
  const MsiRun removal = Msi(L"/i \"" + package_ + L"\" REMOVE=Main", L"remove-feature");
  EXPECT_TRUE(InOrder(removal.events, {"start InstallInitialize", "start PostSetupUninstall", "start RemoveFiles"}));
  EXPECT_FALSE(Contains(removal.events, "start PostSetupInstall"));
  EXPECT_FALSE(Contains(removal.events, "start PostSetupDhtmlEdit"));
  const std::vector<std::string> removed = LogFrom(from);
  ASSERT_GE(removed.size(), 3u) << pstest::ReadBytes(pstest::kPostSetupLog);
  EXPECT_EQ(std::vector<std::string>(removed.begin(), removed.begin() + 3),
            (std::vector<std::string>{ArgumentLine(L"U"), "Uninstall is called.", LogonLine()}));
  EXPECT_FALSE(Contains(removed, ArgumentLine(L"I")));
  EXPECT_FALSE(ProductKeyExists()) << "the update list is left";
  EXPECT_FALSE(AnyInstalledFile());
}

// The data folder is where PostSetup grants it, whatever the command line says of the
// folder's property (public) or of the folders above it.
TEST_F(PackageRules, DataFolderCannotBeMovedFromTheCommandLine) {
  const std::wstring elsewhere = L"C:\\Data";
  pstest::RemoveTree(elsewhere);
  const MsiRun install = Msi(L"/i \"" + package_ + L"\" DATADIR=\"" + elsewhere + L"\\Parcel Studio2\" OrvaneDataFolder=" +
                                 elsewhere + L"\\Orvane CommonAppDataFolder=" + elsewhere,
                             L"install");
  ASSERT_EQ(install.exitCode, 0u);
  ASSERT_TRUE(WaitForDhtmlEdit(0)) << pstest::ReadBytes(pstest::kPostSetupLog);
  EXPECT_FALSE(pstest::Exists(elsewhere)) << "the package made a folder where the command line said";
  EXPECT_TRUE(pstest::Exists(dataDir_));
  EXPECT_EQ(pstest::EveryoneAccess(dataDir_) & kFullControlKept, kFullControlKept) << "the data folder is not granted";
  const std::vector<std::string> lines = LogFrom(0);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), InstallLines())
      << "\"I\" did not grant the folder: " << pstest::ReadBytes(pstest::kPostSetupLog);

  ASSERT_EQ(Msi(L"/x \"" + package_ + L"\"", L"uninstall").exitCode, 0u);
  EXPECT_FALSE(pstest::Exists(dataDir_)) << "the data folder is left";
}

// While the application runs (its mutex exists, whatever that mutex's access list allows
// us), an uninstall stops before it changes anything, with the package's message and
// 1603; once the application has closed, the same uninstall goes through.
TEST_F(PackageRules, UninstallWaitsForTheApplicationToClose) {
  ASSERT_EQ(Msi(L"/i \"" + package_ + L"\"", L"install").exitCode, 0u);
  ASSERT_TRUE(WaitForDhtmlEdit(0)) << pstest::ReadBytes(pstest::kPostSetupLog);
  const std::vector<std::wstring> list = {L"COPY \"C:\\new.txt\" \"C:\\old.txt\""};
  pstest::SetCommandList(list);
  const std::string message =
      "Orvane Parcel Studio 2 is running, or an update of it is under way. Close the application (or wait until "
      "the update has ended), then uninstall again.";

  for (const wchar_t* hold : {L"--mutex", L"--denied-mutex"}) {
    SCOPED_TRACE(Latin1(hold));
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, L"installer-app-held"));
    UniqueProcessInfo application = pstest::StartProcess(
        installDir_ + L"\\AppStandIn.exe",
        std::wstring(L"hold ") + hold + L" \"Parcel Studio Class\" --ready-event installer-app-held --seconds 600");
    ASSERT_EQ(WaitForSingleObject(ready.get(), 60000), WAIT_OBJECT_0);

    const size_t from = LogFrom(0).size();
    const MsiRun refused = Msi(L"/x \"" + package_ + L"\"", std::wstring(L"refused") + hold, ERROR_INSTALL_FAILURE);
    EXPECT_NE(refused.log.find(message), std::string::npos) << refused.log;
    EXPECT_FALSE(Contains(refused.events, "start InstallInitialize"));
    EXPECT_TRUE(LogFrom(from).empty()) << "\"U\" ran: " << pstest::ReadBytes(pstest::kPostSetupLog);
    EXPECT_EQ(pstest::ReadCommandValues(), list);
    for (const wchar_t* file : kInstalledFiles) {
      EXPECT_TRUE(pstest::Exists(installDir_ + L"\\" + file)) << Latin1(file) << " is gone";
    }
    EXPECT_EQ(pstest::RegisteredVersions().size(), 1u);

    TerminateProcess(application.process.get(), 0);
    WaitForSingleObject(application.process.get(), 30000);
  }

  const size_t from = LogFrom(0).size();
  const MsiRun uninstall = Msi(L"/x \"" + package_ + L"\"", L"uninstall");
  EXPECT_TRUE(Contains(uninstall.events, "start PostSetupUninstall"));
  ASSERT_FALSE(LogFrom(from).empty());
  EXPECT_EQ(LogFrom(from).front(), ArgumentLine(L"U"));
  EXPECT_FALSE(AnyInstalledFile());
  EXPECT_TRUE(pstest::RegisteredVersions().empty());
}

}  // namespace
