// The backup folder attacked while a run relies on it. The data folder, where the backup
// folder goes, is open to every user, so another user can try to rename the folder away
// and put one of their own in its place between the backup and the restore, or make the
// folder before the run so that Helper saves into a folder they own. Each test stops the
// run at the same point: one file is held open, so it cannot be copied, and its
// scheduling goes to an update agent that takes the command and never answers (a silent
// FaultyAgent as Update.exe). While Helper waits for that answer the test acts; then it
// ends the agent, the scheduling fails, and the run ends in the restore (Windows 7: the
// copies and the restore are Helper's own, the scheduling the agent's).
#include <windows.h>
#include <gtest/gtest.h>

#include <map>

#include "tests/helper/update/update_fixture.h"
#include "tests/support/host_side.h"
#include "tests/support/test_env.h"

namespace {

using pstest::AddErrorLine;
using pstest::ExpectedLog;
using updatetest::Narrow;
using updatetest::WaitUntil;

const std::wstring kExit = L"Helper.exe exited. ===============================================================";
const std::wstring kAllDeleted = L"All of the registry keys were deleted.";

// The files of a folder, one level, with their bytes ("<folder>" for a folder).
std::map<std::wstring, std::string> Contents(const std::wstring& folder) {
  std::map<std::wstring, std::string> files;
  WIN32_FIND_DATAW data{};
  UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return files;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    files[name] = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "<folder>" : pstest::ReadBytes(folder + L"\\" + name);
  } while (FindNextFileW(find.get(), &data));
  return files;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class BackupFolderUnderAttack : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    pstest::SetSiteId(0);
    pstest::SetWineVersion(L"Helper.exe", L"win7");
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::wstring name(test.begin(), test.end());
    helper_ = pstest::StageHelper(L"guard-" + name);
    pstest::CopyInto(pstest::BinPath(L"FaultyAgent.exe"), helper_.folder, L"Update.exe");
    root_ = pstest::FreshDir(L"guard-files-" + name);
    data_ = root_ + L"\\data";
    ASSERT_TRUE(CreateDirectoryW(data_.c_str(), nullptr));
    pstest::SetDataDir(data_);
    log_ = data_ + L"\\ps.upgrd.log";
    backup_ = data_ + L"\\PsBckp17";
    for (const wchar_t* sub : {L"\\app", L"\\new"}) ASSERT_TRUE(CreateDirectoryW((root_ + sub).c_str(), nullptr));
    kept_ = root_ + L"\\app\\kept.dat";
    stuck_ = root_ + L"\\app\\stuck.dat";
    keptSource_ = root_ + L"\\new\\kept.dat";
    stuckSource_ = root_ + L"\\new\\stuck.dat";
    ASSERT_TRUE(pstest::WriteBytes(kept_, "kept v1"));
    ASSERT_TRUE(pstest::WriteBytes(stuck_, "stuck v1"));
    ASSERT_TRUE(pstest::WriteBytes(keptSource_, "kept v2"));
    ASSERT_TRUE(pstest::WriteBytes(stuckSource_, "stuck v2"));
    pstest::CreateUpdateKey();
    pstest::SetCommandList({L"copy \"" + keptSource_ + L"\" \"" + kept_ + L"\"",
                            L"copy \"" + stuckSource_ + L"\" \"" + stuck_ + L"\""});
    tally_ = root_ + L"\\agent.tally";
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"silent");
    SetEnvironmentVariableW(L"PS_FAULTY_TALLY", tally_.c_str());
  }

  void TearDown() override {
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", nullptr);
    SetEnvironmentVariableW(L"PS_FAULTY_TALLY", nullptr);
    EndAgent();
    if (helperProcess_.process) pstest::WaitProcess(helperProcess_, 1000);
  }

  // Starts the agent (Helper finds it running), the program that holds one destination,
  // and Helper.
  void StartRun() {
    agent_ = pstest::StartProcess(helper_.folder + L"\\Update.exe");
    ASSERT_TRUE(agent_.process);
    ASSERT_TRUE(WaitUntil([] { return FindWindowW(nullptr, L"PSUpdateHelper") != nullptr; }))
        << "the agent's window did not come up";
    holder_.Start(L"--lock \"" + stuck_ + L"\"");
    helperProcess_ = pstest::StartProcess(helper_.exe);
    ASSERT_TRUE(helperProcess_.process);
  }

  // Starts the run and returns once Helper waits for the agent's answer to the scheduling
  // of the held file: the backup is made, the copies are done, the restore is still to
  // come.
  void RunUntilHelperWaitsForTheAgent() {
    ASSERT_NO_FATAL_FAILURE(StartRun());
    const bool waiting = WaitUntil([&] {
      return pstest::ReadBytes(tally_).find("command ") != std::string::npos ||
             WaitForSingleObject(helperProcess_.process.get(), 0) != WAIT_TIMEOUT;
    });
    ASSERT_TRUE(waiting && pstest::ReadBytes(tally_).find("command ") != std::string::npos)
        << "Helper did not hand the scheduling to the agent\n" << pstest::NormalizedLog(log_);
  }

  // Ends the silent agent: the scheduling fails, and Helper goes on to the restore and
  // the end of its run. Its exit code.
  DWORD FinishRun() {
    EndAgent();
    const DWORD code = pstest::WaitProcess(helperProcess_, 120000);
    holder_.End();
    return code;
  }

  void EndAgent() {
    if (!agent_.process || WaitForSingleObject(agent_.process.get(), 0) != WAIT_TIMEOUT) return;
    TerminateProcess(agent_.process.get(), 9);
    WaitForSingleObject(agent_.process.get(), 30000);
  }

  // The log from the scheduling's failure on: the line each test is about, and the end.
  std::string MoveFailureLine() const {
    return ExpectedLog({L"Unable to move file: " + stuckSource_ + L" to " + stuck_});
  }

  pstest::StagedHelper helper_;
  std::wstring root_, data_, log_, backup_, tally_;
  std::wstring kept_, stuck_, keptSource_, stuckSource_;
  UniqueProcessInfo agent_, helperProcess_;
  updatetest::Holder holder_;
};

// Held with an access that takes part in sharing, without delete sharing: another program
// cannot rename the backup folder while the run holds it, and the restore then finds its
// saved files where it put them.
TEST_F(BackupFolderUnderAttack, AnotherProgramCannotRenameTheFolder) {
  ASSERT_NO_FATAL_FAILURE(RunUntilHelperWaitsForTheAgent());
  const std::wstring aside = backup_ + L"-renamed";
  const BOOL renamed = MoveFileExW(backup_.c_str(), aside.c_str(), 0);
  const DWORD code = renamed ? ERROR_SUCCESS : GetLastError();
  if (renamed) MoveFileExW(aside.c_str(), backup_.c_str(), 0);  // the rest of the run as it would be
  EXPECT_FALSE(renamed) << "another program renamed the folder Helper holds";
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  EXPECT_EQ(FinishRun(), 0u);

  // The restore puts the saved file back (the held one fails again), and the folder goes.
  const std::string log = pstest::NormalizedLog(log_);
  const size_t moved = log.find(MoveFailureLine());
  ASSERT_NE(moved, std::string::npos) << log;
  const std::string after = log.substr(moved + MoveFailureLine().size());
  EXPECT_NE(after.find(ExpectedLog({L"Unable to restore file: " + backup_ + L"\\stuck.dat to " + stuck_})),
            std::string::npos)
      << after;
  EXPECT_EQ(after.find("Unable to restore file: " + Narrow(backup_ + L"\\kept.dat")), std::string::npos) << after;
  EXPECT_TRUE(EndsWith(after, ExpectedLog({kAllDeleted, kExit}))) << after;
  EXPECT_EQ(pstest::ReadBytes(kept_), "kept v2");
  EXPECT_FALSE(pstest::Exists(backup_));
}

// What Windows refuses, a process outside it can do: under Wine a host process renames
// the held folder away and puts its own in its place, holding files under the names of
// the saved ones. The folder at the path is no longer the one made: nothing is restored
// from it and nothing in it is deleted, and one line says so.
TEST_F(BackupFolderUnderAttack, AFolderPutInItsPlaceIsNeitherRestoredFromNorEmptied) {
  ASSERT_NO_FATAL_FAILURE(RunUntilHelperWaitsForTheAgent());
  const std::string host = pstest::HostPath(backup_);
  ASSERT_FALSE(host.empty());
  ASSERT_EQ(pstest::RunHostShell("mv '" + host + "' '" + host + "-ours' && mkdir '" + host + "' && printf planted > '" +
                                 host + "/kept.dat' && printf planted > '" + host + "/stuck.dat'"),
            0);
  const std::map<std::wstring, std::string> planted = Contents(backup_);
  ASSERT_EQ(planted.size(), 2u);

  EXPECT_EQ(FinishRun(), 0u);

  EXPECT_EQ(pstest::ReadBytes(kept_), "kept v2") << "a planted file was restored";
  EXPECT_EQ(Contents(backup_), planted) << "the planted folder was emptied";
  const std::string log = pstest::NormalizedLog(log_);
  const size_t moved = log.find(MoveFailureLine());
  ASSERT_NE(moved, std::string::npos) << log;
  EXPECT_EQ(log.substr(moved + MoveFailureLine().size()),
            ExpectedLog({L"Backup folder " + backup_ +
                             L" is no longer the one this run made: nothing is restored from it or deleted in it.",
                         kAllDeleted, kExit}));
  holder_.End();
  EXPECT_EQ(pstest::ReadBytes(stuck_), "stuck v1");
  pstest::RemoveTree(backup_);
  pstest::RemoveTree(backup_ + L"-ours");
}

// The same swap while the user is asked about the restart (the agent scheduled the held
// file): no restore comes, and the clean-up at the end must leave the folder put in the
// place of the one made alone.
TEST_F(BackupFolderUnderAttack, AFolderPutInItsPlaceIsNotEmptiedAtTheEnd) {
  SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"late");  // "done" after a moment, doing nothing
  SetEnvironmentVariableW(L"PS_FAULTY_LATE_MS", L"200");
  ASSERT_NO_FATAL_FAILURE(StartRun());
  SetEnvironmentVariableW(L"PS_FAULTY_LATE_MS", nullptr);
  constexpr int kNoButton = 1003;
  constexpr int kNoRestartText = 1004;
  const HWND question = updatetest::WaitForDialog(helperProcess_, kNoButton);
  ASSERT_TRUE(question) << "no restart question\n" << pstest::NormalizedLog(log_);
  const std::string host = pstest::HostPath(backup_);
  ASSERT_FALSE(host.empty());
  ASSERT_EQ(pstest::RunHostShell("mv '" + host + "' '" + host + "-ours' && mkdir '" + host + "' && printf planted > '" +
                                 host + "/kept.dat'"),
            0);
  const std::map<std::wstring, std::string> planted = Contents(backup_);
  SendMessageW(GetDlgItem(question, kNoButton), BM_CLICK, 0, 0);
  const HWND message = updatetest::WaitForDialog(helperProcess_, kNoRestartText);
  EXPECT_TRUE(message) << "no no-restart message";
  if (message) SendMessageW(GetDlgItem(message, IDOK), BM_CLICK, 0, 0);

  EXPECT_EQ(pstest::WaitProcess(helperProcess_, 120000), 0u);

  EXPECT_EQ(Contents(backup_), planted) << "the planted folder was emptied";
  const std::string log = pstest::NormalizedLog(log_);
  const std::string answered = ExpectedLog({L"User didn't restart Windows"});
  const size_t at = log.find(answered);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.substr(at + answered.size()),
            ExpectedLog({kAllDeleted,
                         L"Backup folder " + backup_ +
                             L" is no longer the one this run made: nothing is restored from it or deleted in it.",
                         kExit}));
  pstest::RemoveTree(backup_);
  pstest::RemoveTree(backup_ + L"-ours");
}

// A backup folder someone made before the run, with a folder inside so that the run's
// clear-out cannot remove it, keeps its maker's owner and access list: its maker could
// change the saved files before the restore. Only a folder the run made is used: the
// update goes on without a backup, so without a restore, and one line says why.
TEST_F(BackupFolderUnderAttack, AFolderLeftBySomeoneElseIsNotUsed) {
  ASSERT_TRUE(CreateDirectoryW(backup_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((backup_ + L"\\theirs").c_str(), nullptr));
  ASSERT_NO_FATAL_FAILURE(RunUntilHelperWaitsForTheAgent());
  // Its maker writes over whatever the run saved there.
  ASSERT_TRUE(pstest::WriteBytes(backup_ + L"\\kept.dat", "planted"));

  EXPECT_EQ(FinishRun(), 0u);

  EXPECT_EQ(pstest::ReadBytes(kept_), "kept v2") << "a file its maker wrote was restored";
  EXPECT_EQ(Contents(backup_), (std::map<std::wstring, std::string>{{L"kept.dat", "planted"}, {L"theirs", "<folder>"}}));
  const std::string log = pstest::NormalizedLog(log_);
  std::vector<std::wstring> clearOut;
  AddErrorLine(clearOut, L"removeDirectory() ::RemoveDirectory(" + backup_ + L"\\)", ERROR_DIR_NOT_EMPTY);
  AddErrorLine(clearOut, L"::CreateDirectory(" + backup_ + L"\\", ERROR_ALREADY_EXISTS);
  clearOut.push_back(L"Backup folder " + backup_ +
                     L" was there already and could not be cleared: the update goes on without a backup.");
  EXPECT_NE(log.find(ExpectedLog(clearOut)), std::string::npos) << log;
  EXPECT_EQ(log.find("fileCopy(src, dst) ::CopyFile(" + Narrow(keptSource_) + ", " + Narrow(backup_)),
            std::string::npos)
      << "nothing is saved\n" << log;
  const size_t moved = log.find(MoveFailureLine());
  ASSERT_NE(moved, std::string::npos) << log;
  EXPECT_EQ(log.substr(moved + MoveFailureLine().size()), ExpectedLog({kAllDeleted, kExit}));
  pstest::RemoveTree(backup_);
}

}  // namespace
