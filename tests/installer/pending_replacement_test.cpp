// An update of the installed product that could replace some files only at the next start
// of Windows, the user's "No" to the restart, then the product's uninstall and, last, the
// restart: nothing of the product may come back. Run under the prefix's real msiexec with
// the shipped build's package (ParcelStudio.msi), on both routes a file in use takes: the
// staging copy that Helper makes and schedules itself (Windows XP), and the one that the
// update agent makes and schedules (Windows Vista and later). The files in use are Helper's
// own program, which runs, and a file of the product that another program holds open.
// Beside it, the tables that make it so: the uninstall removes the staging copy of every
// file the package installs into the install folder, and Helper's notes of a refused start.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/helper/update/update_fixture.h"
#include "tests/support/postsetup_env.h"
#include "tests/support/restart.h"
#include "tests/support/test_env.h"

namespace {

using pstest::Env;
using pstest::Latin1;
using pstest::NamesStarting;

using updatetest::Holder;

constexpr int kNoButton = 1003;
constexpr int kNoRestartText = 1004;

// Whether the restart is to put the staging copy "_<name>" beside path over path, as
// Windows keeps such an entry ("\??\<staging copy>", then "!\??\<path>").
bool Scheduled(const std::wstring& path) {
  const size_t slash = path.rfind(L'\\');
  const std::wstring staging = path.substr(0, slash + 1) + L"_" + path.substr(slash + 1);
  for (const auto& [from, to] : pstest::PendingFileRenames()) {
    if (_wcsicmp(from.c_str(), (L"\\??\\" + staging).c_str()) == 0 &&
        _wcsicmp(to.c_str(), (L"!\\??\\" + path).c_str()) == 0) {
      return true;
    }
  }
  return false;
}

// A new build of an installed program: its bytes and a mark past the image, so that it
// still runs and differs from the installed file.
std::string NewBuildOf(const std::wstring& installed, const std::wstring& copy) {
  const std::string bytes = pstest::ReadBytes(installed) + "\nPSNEW " + Latin1(copy) + "\n";
  EXPECT_TRUE(pstest::WriteBytes(copy, bytes)) << Latin1(copy);
  return bytes;
}

class PendingReplacement : public testing::TestWithParam<const wchar_t*> {
 protected:
  void SetUp() override {
    ASSERT_EQ(pstest::ProgramBits(), 32) << "the installer packs the shipped 32-bit build";
    package_ = pstest::BinPath(L"ParcelStudio.msi");
    ASSERT_TRUE(pstest::Exists(package_)) << Latin1(package_);
    const std::wstring programFiles = Env(L"ProgramFiles(x86)");
    ASSERT_FALSE(programFiles.empty()) << "not a WoW64 prefix";
    installDir_ = programFiles + L"\\Orvane\\Parcel Studio 2";
    dataDir_ = Env(L"ALLUSERSPROFILE") + L"\\Orvane\\Parcel Studio2";
    work_ = pstest::FreshDir(std::wstring(L"pending-") + GetParam());
    pstest::DeleteProductKey();
    shell_ = pstest::StandIn(work_, L"Explorer.EXE");
  }

  // msiexec with these arguments, silently, with a verbose log <name>.log in the test's
  // folder, which is printed when the exit code is not 0.
  DWORD RunMsiexec(const std::wstring& arguments, const std::wstring& name) const {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring log = work_ + L"\\" + name + L".log";
    const pstest::ProcessResult run = pstest::RunProcess(std::wstring(system) + L"\\msiexec.exe",
                                                         arguments + L" /qn /l*v \"" + log + L"\"", 300000);
    EXPECT_TRUE(run.started && !run.timedOut) << Latin1(name);
    EXPECT_EQ(run.exitCode, 0u) << "msiexec " << Latin1(arguments) << ", its log:\n" << pstest::ReadBytes(log);
    return run.exitCode;
  }

  // Runs the installed application stand-in as the application would run it.
  void Application(const std::wstring& arguments) const {
    const pstest::ProcessResult run = pstest::RunProcess(installDir_ + L"\\AppStandIn.exe", arguments, 60000, installDir_);
    ASSERT_TRUE(run.started && !run.timedOut && run.exitCode == 0) << Latin1(arguments) << " " << run.exitCode;
  }

  std::wstring package_, installDir_, dataDir_, work_;
  pstest::StandIn shell_;
};

TEST_P(PendingReplacement, UninstallAfterNoLeavesNothingForTheRestartToBringBack) {
  pstest::SetWineVersion(L"Helper.exe", GetParam());
  ASSERT_EQ(RunMsiexec(L"/i \"" + package_ + L"\"", L"install"), 0u);
  // PostSetup "D", which the installation started without waiting, finds the DHTML
  // component (Wine's own) and ends; nothing of the product may be in use at the uninstall.
  ASSERT_TRUE(updatetest::WaitUntil([] { return !updatetest::ProcessRunning(L"PostSetup.exe"); }, 120000));

  // The application hands over an update of Helper itself and of another file of the
  // product, which a program holds open.
  const std::wstring newFiles = work_ + L"\\new";
  ASSERT_TRUE(CreateDirectoryW(newFiles.c_str(), nullptr)) << GetLastError();
  const std::vector<std::wstring> updated = {L"Helper.exe", L"vcredist_x86.exe"};
  std::vector<std::string> newBytes;
  std::wstring commands = L" \"wait \\\"Parcel Studio Class\\\"\"";
  for (const std::wstring& file : updated) {
    newBytes.push_back(NewBuildOf(installDir_ + L"\\" + file, newFiles + L"\\" + file));
    commands += L" \"copy \\\"" + newFiles + L"\\" + file + L"\\\" \\\"" + installDir_ + L"\\" + file + L"\\\"\"";
  }
  Application(L"set-datadir \"" + dataDir_ + L"\"");
  Application(L"set-site 0");
  Application(L"set-list" + commands);
  Holder holder(L"--lock \"" + installDir_ + L"\\vcredist_x86.exe\"");

  UniqueProcessInfo helper = pstest::StartProcess(installDir_ + L"\\Helper.exe", L"", installDir_);
  ASSERT_TRUE(helper.process);
  ASSERT_TRUE(updatetest::WaitUntil(
      [&] { return updatetest::FindDialog(helper.processId, kNoButton) || !updatetest::ProcessRunning(L"Helper.exe"); }))
      << pstest::ReadBytes(dataDir_ + L"\\ps.upgrd.log");
  // A second start of Helper meanwhile ends at once and leaves its note in the data folder.
  const pstest::ProcessResult second = pstest::RunProcess(installDir_ + L"\\Helper.exe", L"", 60000, installDir_);
  EXPECT_EQ(second.exitCode, 0xFFFFFFFFu);
  EXPECT_TRUE(pstest::Exists(dataDir_ + L"\\ps.upgrd.busy.log"));
  // The user answers No, then closes the message that follows.
  ASSERT_TRUE(updatetest::PressWhenShown(helper, kNoButton)) << "no restart question";
  const HWND message = updatetest::WaitForDialog(helper, kNoRestartText);
  EXPECT_TRUE(message) << "no no-restart message";
  if (message) SendMessageW(GetDlgItem(message, IDOK), BM_CLICK, 0, 0);
  EXPECT_EQ(pstest::WaitProcess(helper), 0u);

  const std::string log = pstest::NormalizedLog(dataDir_ + L"\\ps.upgrd.log");
  EXPECT_NE(log.find("[T] User didn't restart Windows\r\n"), std::string::npos) << log;
  for (size_t i = 0; i < updated.size(); ++i) {
    const std::wstring installed = installDir_ + L"\\" + updated[i];
    EXPECT_EQ(pstest::ReadBytes(installDir_ + L"\\_" + updated[i]), newBytes[i]) << Latin1(updated[i]);
    EXPECT_TRUE(Scheduled(installed)) << Latin1(updated[i]) << " is not waiting for the restart";
  }

  // Later, with nothing of the product in use, the product is uninstalled.
  holder.End();
  ASSERT_TRUE(updatetest::WaitUntil([] {
    return !updatetest::ProcessRunning(L"Helper.exe") && !updatetest::ProcessRunning(L"Update.exe");
  }));
  ASSERT_EQ(RunMsiexec(L"/x \"" + package_ + L"\"", L"uninstall"), 0u);
  EXPECT_TRUE(NamesStarting(installDir_, L"_").empty()) << "a staging copy is left in the install folder";
  EXPECT_FALSE(pstest::Exists(installDir_)) << "the install folder is left";
  EXPECT_FALSE(pstest::Exists(dataDir_)) << "the data folder is left";
  // What is still named for the restart has nothing left to move into the product's folder.
  const std::wstring ours = L"\\??\\" + installDir_ + L"\\";
  for (const auto& [from, to] : pstest::PendingFileRenames()) {
    if (_wcsnicmp(from.c_str(), ours.c_str(), ours.size()) == 0) {
      EXPECT_FALSE(pstest::Exists(from.substr(4))) << Latin1(from) << " would still be moved at the restart";
    }
  }

  pstest::SimulateRestart();
  EXPECT_TRUE(pstest::PendingFileRenames().empty());
  for (const std::wstring& file : updated) {
    EXPECT_FALSE(pstest::Exists(installDir_ + L"\\" + file)) << Latin1(file) << " came back at the restart";
  }
  EXPECT_FALSE(pstest::Exists(installDir_)) << "the install folder came back at the restart";
  EXPECT_FALSE(pstest::Exists(dataDir_));
}

// The rows of a package's table, each as its columns' texts (numbers as decimal text).
std::vector<std::vector<std::wstring>> TableRows(const std::wstring& package, const std::wstring& query) {
  std::vector<std::vector<std::wstring>> rows;
  MSIHANDLE database = 0;
  if (MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &database) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot open " << Latin1(package);
    return rows;
  }
  MSIHANDLE view = 0;
  if (MsiDatabaseOpenViewW(database, query.c_str(), &view) == ERROR_SUCCESS && MsiViewExecute(view, 0) == ERROR_SUCCESS) {
    MSIHANDLE record = 0;
    while (MsiViewFetch(view, &record) == ERROR_SUCCESS) {
      std::vector<std::wstring> row;
      for (UINT field = 1; field <= MsiRecordGetFieldCount(record); ++field) {
        wchar_t text[512] = {};
        DWORD units = 512;
        MsiRecordGetStringW(record, field, text, &units);
        row.emplace_back(text);
      }
      rows.push_back(std::move(row));
      MsiCloseHandle(record);
    }
  } else {
    ADD_FAILURE() << Latin1(query);
  }
  if (view) MsiCloseHandle(view);
  MsiCloseHandle(database);
  return rows;
}

// The long name of a file name column ("SHORT~1.EXE|Long name.exe" or a name alone).
std::wstring LongName(const std::wstring& name) { return name.substr(name.find(L'|') + 1); }

// Windows Installer removes only what the RemoveFile table names (its FileName may hold
// wildcards on Windows, but Wine's msiexec takes the name as it stands): a row per file.
TEST(PendingReplacementTables, TheUninstallRemovesEveryStagingCopyAndTheBusyNotes) {
  for (const wchar_t* name : {L"ParcelStudio.msi", L"ParcelStudioUpgrade.msi"}) {
    const std::wstring package = pstest::BinPath(name);
    SCOPED_TRACE(Latin1(package));
    std::map<std::wstring, std::wstring> directoryOf;
    for (const auto& row : TableRows(package, L"SELECT `Component`, `Directory_` FROM `Component`")) {
      directoryOf[row[0]] = row[1];
    }
    // (component, directory property, long name) of every file removed on uninstall.
    std::vector<std::vector<std::wstring>> removed;
    for (const auto& row :
         TableRows(package, L"SELECT `Component_`, `DirProperty`, `FileName`, `InstallMode` FROM `RemoveFile`")) {
      if (row[3] == L"2" || row[3] == L"3") removed.push_back({row[0], row[1], LongName(row[2])});
    }
    size_t installed = 0;
    for (const auto& row : TableRows(package, L"SELECT `FileName`, `Component_` FROM `File`")) {
      if (directoryOf[row[1]] != L"INSTALLDIR") continue;
      ++installed;
      const std::vector<std::wstring> staging = {row[1], L"INSTALLDIR", L"_" + LongName(row[0])};
      EXPECT_NE(std::find(removed.begin(), removed.end(), staging), removed.end())
          << "no removal of the staging copy " << Latin1(staging[2]) << " with its component " << Latin1(row[1]);
    }
    EXPECT_EQ(installed, 7u);
    for (const std::wstring folder : {L"INSTALLDIR", L"DATADIR"}) {
      bool busyNote = false;
      for (const auto& row : removed) busyNote = busyNote || (row[1] == folder && row[2] == L"ps.upgrd.busy.log");
      EXPECT_TRUE(busyNote) << "ps.upgrd.busy.log stays in " << Latin1(folder);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, PendingReplacement, testing::Values(L"winxp", L"win7"),
                         [](const testing::TestParamInfo<const wchar_t*>& info) {
                           return std::string(info.param, info.param + wcslen(info.param));
                         });

}  // namespace
