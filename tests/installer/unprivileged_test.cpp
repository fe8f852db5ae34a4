// The reference flow of an update through Helper as a standard user (the test runs as an
// unprivileged user, see scripts/wine-run.sh; under root Wine checks no access at all).
// An administrator (root) has installed ParcelStudio.msi into the prefix before the user
// got it, so the install folder is closed to the user as a per-machine install under
// Program Files is on Windows: it may be read and run, not written. Helper, started by
// the user from there, can replace nothing in it: every copy is refused, nothing can be
// scheduled, every copy back is refused, and every file stays as it was. The same programs
// in a folder of the user's own, where a per-user install puts them, are updated.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "tests/support/restart.h"
#include "tests/support/test_env.h"

namespace {

using pstest::Env;
using pstest::Latin1;

bool Has(const std::vector<std::string>& lines, const std::wstring& text) {
  const std::string line = "[T] " + pstest::AnsiLine(text);
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

class StandardUser : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pstest::ProgramBits(), 32) << "the installer packs the shipped 32-bit build";
    installDir_ = Env(L"ProgramFiles(x86)") + L"\\Orvane\\Parcel Studio 2";
    dataDir_ = Env(L"ALLUSERSPROFILE") + L"\\Orvane\\Parcel Studio2";
    ASSERT_EQ(pstest::ReadBytes(installDir_ + L"\\Helper.exe"), pstest::ReadBytes(pstest::BinPath(L"Helper.exe")))
        << "the package of the build under test was not installed for the test";
    // Only meaningful without the administrator's rights: the install folder must refuse us.
    UniqueFile probe(CreateFileW((installDir_ + L"\\probe.dll").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                 nullptr));
    ASSERT_FALSE(probe) << "the install folder is open to this user: not a standard user's view of it";
    pstest::DeleteProductKey();
    work_ = pstest::FreshDir(L"standard-user");
    newFiles_ = work_ + L"\\new";
    ASSERT_TRUE(CreateDirectoryW(newFiles_.c_str(), nullptr)) << GetLastError();
  }

  // Runs the application (the installed stand-in) as the user runs it.
  void Application(const std::wstring& folder, const std::wstring& arguments) const {
    const pstest::ProcessResult run = pstest::RunProcess(folder + L"\\AppStandIn.exe", arguments, 60000, folder);
    ASSERT_TRUE(run.started && !run.timedOut && run.exitCode == 0) << Latin1(arguments) << " " << run.exitCode;
  }

  // The application hands over new builds of these files of the program folder, with the
  // shared data folder as DataDir, and starts Helper from the folder; Helper's exit code.
  DWORD HandOver(const std::wstring& folder, const std::vector<std::wstring>& files) {
    std::wstring commands = L" \"wait \\\"Parcel Studio Class\\\"\"";
    newBytes_.clear();
    for (const std::wstring& file : files) {
      const std::wstring source = newFiles_ + L"\\" + file;
      newBytes_.push_back(pstest::ReadBytes(folder + L"\\" + file) + "\nPSNEW\n");
      EXPECT_TRUE(pstest::WriteBytes(source, newBytes_.back())) << Latin1(source);
      commands += L" \"copy \\\"" + source + L"\\\" \\\"" + folder + L"\\" + file + L"\\\"\"";
    }
    Application(folder, L"set-datadir \"" + dataDir_ + L"\"");
    Application(folder, L"set-site 0");
    Application(folder, L"set-list" + commands);
    DeleteFileW((dataDir_ + L"\\ps.upgrd.log").c_str());
    const pstest::ProcessResult helper = pstest::RunProcess(folder + L"\\Helper.exe", L"", 180000, folder);
    EXPECT_TRUE(helper.started && !helper.timedOut);
    return helper.exitCode;
  }

  std::wstring installDir_, dataDir_, work_, newFiles_;
  std::vector<std::string> newBytes_;
};

const std::vector<std::wstring> kUpdated = {L"AppStandIn.exe", L"vcredist_x86.exe"};

TEST_F(StandardUser, PerMachineInstallIsNotUpdatedAndNothingChanges) {
  std::vector<std::string> before;
  for (const std::wstring& file : kUpdated) before.push_back(pstest::ReadBytes(installDir_ + L"\\" + file));

  EXPECT_EQ(HandOver(installDir_, kUpdated), 0u);

  const std::wstring logPath = dataDir_ + L"\\ps.upgrd.log";
  const std::vector<std::string> log = pstest::Lines(pstest::NormalizedLog(logPath));
  SCOPED_TRACE(pstest::ReadBytes(logPath));
  for (const std::wstring& file : kUpdated) {
    const std::wstring source = newFiles_ + L"\\" + file;
    const std::wstring destination = installDir_ + L"\\" + file;
    EXPECT_TRUE(Has(log, L"Unable to copy file: " + source + L" to " + destination));
    EXPECT_TRUE(Has(log, L"Unable to move file: " + source + L" to " + destination));
    EXPECT_TRUE(Has(log, L"Unable to restore file: " + dataDir_ + L"\\PsBckp17\\" + file + L" to " + destination));
  }
  EXPECT_FALSE(Has(log, L"Succeeded to update new file..."));
  EXPECT_TRUE(Has(log, L"All of the registry keys were deleted."));
  for (size_t i = 0; i < kUpdated.size(); ++i) {
    EXPECT_EQ(pstest::ReadBytes(installDir_ + L"\\" + kUpdated[i]), before[i]) << Latin1(kUpdated[i]) << " changed";
    EXPECT_FALSE(pstest::Exists(installDir_ + L"\\_" + kUpdated[i])) << "a staging copy in the install folder";
  }
  EXPECT_TRUE(pstest::PendingFileRenames().empty());
  EXPECT_TRUE(pstest::ReadCommandValues().empty()) << "the list is deleted all the same";
}

TEST_F(StandardUser, TheSameProgramsInAFolderOfTheUsersOwnAreUpdated) {
  const std::wstring perUser = Env(L"LOCALAPPDATA") + L"\\Programs\\Parcel Studio 2";
  pstest::RemoveTree(perUser);
  CreateDirectoryW((Env(L"LOCALAPPDATA") + L"\\Programs").c_str(), nullptr);
  ASSERT_TRUE(CreateDirectoryW(perUser.c_str(), nullptr)) << GetLastError();
  for (const wchar_t* file : {L"Helper.exe", L"Update.exe", L"mres000.dll", L"AppStandIn.exe", L"vcredist_x86.exe"}) {
    pstest::CopyInto(installDir_ + L"\\" + file, perUser);
  }

  EXPECT_EQ(HandOver(perUser, kUpdated), 0u);

  const std::wstring logPath = dataDir_ + L"\\ps.upgrd.log";
  const std::vector<std::string> log = pstest::Lines(pstest::NormalizedLog(logPath));
  SCOPED_TRACE(pstest::ReadBytes(logPath));
  EXPECT_TRUE(Has(log, L"Succeeded to update new file..."));
  EXPECT_TRUE(Has(log, L"All of the registry keys were deleted."));
  for (size_t i = 0; i < kUpdated.size(); ++i) {
    EXPECT_EQ(pstest::ReadBytes(perUser + L"\\" + kUpdated[i]), newBytes_[i]) << Latin1(kUpdated[i]) << " not updated";
  }
}

}  // namespace
