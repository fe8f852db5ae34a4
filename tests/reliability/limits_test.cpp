// Runs at the edges of Helper's fixed sizes: a program folder whose paths just fit or
// just miss the 259 units of a path, a data folder of 246 and 247 characters, command
// arguments of 255 and 256 units, and a list of 10,000 commands. Each either runs to a
// complete update or is refused before it touches anything.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "common/text_format.h"
#include "tests/reliability/update_rig.h"

namespace {

using namespace reltest;

// Makes the folder (and its parents under C:\pstest\limits) so that its path is exactly
// `units` long: nested folders of at most 200 characters.
std::wstring FolderOfLength(const std::wstring& base, size_t units) {
  std::wstring path = base;
  CreateDirectoryW(path.c_str(), nullptr);
  while (path.size() < units) {
    const size_t room = units - path.size() - 1;  // after the separator
    // A last piece of at least 2 characters, so that no piece is left too short.
    size_t piece = std::min<size_t>(room, 200);
    if (room > 200 && room - 200 < 3) piece = room - 3;
    path += L"\\" + std::wstring(piece, static_cast<wchar_t>(L'a' + path.size() % 26));
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        << "CreateDirectoryW of " << path.size() << " units: error " << GetLastError();
  }
  EXPECT_EQ(path.size(), units);
  return path;
}

class Limits : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Helper.exe");
    pstest::SetSiteId(0);
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = pstest::FreshDir(L"limits-" + std::wstring(test.begin(), test.end()).substr(0, 20));
  }

  // Helper and its language library in the given folder.
  pstest::StagedHelper StageIn(const std::wstring& folder) {
    pstest::StagedHelper staged;
    staged.folder = folder;
    pstest::CopyInto(pstest::BinPath(L"Helper.exe"), folder);
    pstest::CopyInto(pstest::BinPath(L"mres000.dll"), folder);
    staged.exe = folder + L"\\Helper.exe";
    staged.log = folder + L"\\ps.upgrd.log";
    return staged;
  }

  DWORD Run(const pstest::StagedHelper& helper, DWORD limitMs = 120000) {
    const pstest::ProcessResult r = pstest::RunProcess(helper.exe, L"", limitMs);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    return r.exitCode;
  }

  void ExpectComplete(const Payload& payload, const std::wstring& log, const std::wstring& backup) {
    EXPECT_EQ(payload.CountDestinations(FileState::New), payload.count());
    EXPECT_TRUE(pstest::ReadCommandValues().empty());
    EXPECT_FALSE(pstest::Exists(backup)) << "backup folder left";
    const std::vector<std::string> lines = NormalizedLogLines(log);
    ASSERT_FALSE(lines.empty()) << "no log at " << Narrow(log);
    EXPECT_EQ(lines.front(), LogEntry(kStartedLine));
    EXPECT_EQ(lines.back(), LogEntry(kExitLine));
    EXPECT_EQ(CountLogLines(lines, "[T] Succeeded to update new file..."), 1);
  }

  // Whether the run's backup copies were made (the long backup paths may be refused).
  static std::string BackupOutcome(const std::wstring& log) {
    return CountLogLines(NormalizedLogLines(log), "[T] fileCopy(src, dst) ::CopyFile(") ? "backup refused"
                                                                                        : "backup made";
  }

  std::wstring root_;
};

// Helper.exe at 257 units: the program folder is 246 units, the log path 259, and the
// run is complete. At 258 the log path no longer fits, at 259 the module path itself
// does not: the run ends with -1 before its first line and touches nothing.
TEST_F(Limits, ProgramFolderAtAndPastTheLimit) {
  for (size_t exeUnits : {257u, 258u, 259u}) {
    SCOPED_TRACE(testing::Message() << "Helper.exe path of " << exeUnits << " units");
    const std::wstring folder = FolderOfLength(root_ + Format(L"\\p%zu", exeUnits), exeUnits - 11);
    const pstest::StagedHelper helper = StageIn(folder);
    ASSERT_EQ(helper.exe.size(), exeUnits);
    Payload payload(root_ + Format(L"\\files%zu", exeUnits), 5, BaseSeed());
    payload.Create();
    pstest::SetCommandList(payload.CommandList());
    const DWORD code = Run(helper);
    if (exeUnits == 257) {
      EXPECT_EQ(code, 0u);
      ExpectComplete(payload, helper.log, folder + L"\\PsBckp17");
      std::printf("[reliability] Helper.exe path of 257 units: complete run, %s\n", BackupOutcome(helper.log).c_str());
    } else {
      EXPECT_EQ(code, 0xFFFFFFFFu);
      EXPECT_FALSE(pstest::Exists(helper.log));
      EXPECT_EQ(pstest::ReadCommandValues().size(), 5u);
      EXPECT_EQ(payload.CountDestinations(FileState::Old), 5);
    }
  }
}

// A data folder of 246 characters takes the log (259 units) and the backup folder; one
// of 247 would make a log path of 260, so both stay in the program folder and nothing is
// written in the data folder.
TEST_F(Limits, DataFolderOf246And247Characters) {
  for (size_t dataUnits : {246u, 247u}) {
    SCOPED_TRACE(testing::Message() << "DataDir of " << dataUnits << " characters");
    const std::wstring data = FolderOfLength(root_ + Format(L"\\d%zu", dataUnits), dataUnits);
    const pstest::StagedHelper helper = StageRigHelper(pstest::FreshDir(Format(L"limits-prog%zu", dataUnits)), false);
    pstest::SetDataDir(data);
    Payload payload(root_ + Format(L"\\files%zu", dataUnits), 5, BaseSeed());
    payload.Create();
    pstest::SetCommandList(payload.CommandList());
    EXPECT_EQ(Run(helper), 0u);
    if (dataUnits == 246) {
      ExpectComplete(payload, data + L"\\ps.upgrd.log", data + L"\\PsBckp17");
      EXPECT_FALSE(pstest::Exists(helper.log));
      std::printf("[reliability] DataDir of 246 characters: log there, %s\n",
                  BackupOutcome(data + L"\\ps.upgrd.log").c_str());
    } else {
      ExpectComplete(payload, helper.log, helper.folder + L"\\PsBckp17");
      Tree tree;
      AddTree(tree, data);
      EXPECT_TRUE(tree.empty()) << "written in the unusable data folder";
      // The backup folder went to the program folder with the log.
      EXPECT_EQ(BackupOutcome(helper.log), "backup made");
    }
    pstest::DeleteProductKey();
    pstest::SetSiteId(0);
  }
}

// Arguments of 255 units are carried out; one of 256 makes its command unparsable, which
// ends the list there: the commands after it are not carried out, and (as for any
// unparsable value) every readable value is deleted all the same.
TEST_F(Limits, ArgumentsOf255And256Units) {
  const std::wstring src = FolderOfLength(root_ + L"\\s", 200);
  const std::wstring dst = FolderOfLength(root_ + L"\\t", 200);
  const std::wstring source255 = src + L"\\" + std::wstring(255 - src.size() - 5, L'S') + L".dll";
  const std::wstring dest255 = dst + L"\\" + std::wstring(255 - dst.size() - 5, L'D') + L".dll";
  const std::wstring dest256 = dst + L"\\" + std::wstring(256 - dst.size() - 5, L'E') + L".dll";
  ASSERT_EQ(source255.size(), 255u);
  ASSERT_EQ(dest256.size(), 256u);
  ASSERT_TRUE(pstest::WriteBytes(source255, "PSDATA new long"));
  ASSERT_TRUE(pstest::WriteBytes(dest255, "PSDATA old long"));
  const std::wstring after = root_ + L"\\after.dll";
  ASSERT_TRUE(pstest::WriteBytes(after, "PSDATA old after"));
  const pstest::StagedHelper helper = StageRigHelper(root_, false);
  pstest::SetCommandList({L"copy \"" + source255 + L"\" \"" + dest255 + L"\"",
                          L"copy \"" + source255 + L"\" \"" + dest256 + L"\"",
                          L"copy \"" + source255 + L"\" \"" + after + L"\""});
  EXPECT_EQ(Run(helper), 0u);
  EXPECT_EQ(pstest::ReadBytes(dest255), "PSDATA new long");
  EXPECT_FALSE(pstest::Exists(dest256));
  EXPECT_EQ(pstest::ReadBytes(after), "PSDATA old after");
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_FALSE(pstest::Exists(helper.folder + L"\\PsBckp17"));
}

// The update agent's Source field holds 259 units and the terminator. Paths from the
// command list stop at 255, but a restore sends backup paths: on Windows Vista a backup
// path of 259 units goes to the agent whole, one of 260 is refused before anything is
// written to the block (and logged), never cut or written past the field. The restore
// is brought on by a copy into a missing folder, which the agent can neither copy nor
// move.
TEST_F(Limits, AgentSourceFieldOf259And260UnitsInARestore) {
  pstest::SetWineVersion(L"Helper.exe", L"vista");
  const size_t name259 = 150;
  const std::wstring data = FolderOfLength(root_ + L"\\d", 259 - 10 - name259);
  pstest::SetDataDir(data);
  const pstest::StagedHelper helper = StageRigHelper(root_, false, {L"Update.exe"});
  const std::wstring src = root_ + L"\\s", dst = root_ + L"\\t";
  CreateDirectoryW(src.c_str(), nullptr);
  CreateDirectoryW(dst.c_str(), nullptr);
  const std::wstring fits = std::wstring(name259 - 4, L'f') + L".dll";
  const std::wstring over = std::wstring(name259 - 3, L'o') + L".dll";
  const std::wstring backup = data + L"\\PsBckp17\\";
  ASSERT_EQ((backup + fits).size(), 259u);
  ASSERT_EQ((backup + over).size(), 260u);
  for (const std::wstring* name : {&fits, &over}) {
    ASSERT_TRUE(pstest::WriteBytes(src + L"\\" + *name, "PSDATA new " + Narrow(*name).substr(0, 1)));
    ASSERT_TRUE(pstest::WriteBytes(dst + L"\\" + *name, "PSDATA old"));
  }
  ASSERT_TRUE(pstest::WriteBytes(src + L"\\lost.dll", "PSDATA new lost"));
  const std::wstring nowhere = root_ + L"\\gone\\lost.dll";
  pstest::SetCommandList({L"copy \"" + src + L"\\" + fits + L"\" \"" + dst + L"\\" + fits + L"\"",
                          L"copy \"" + src + L"\\" + over + L"\" \"" + dst + L"\\" + over + L"\"",
                          L"copy \"" + src + L"\\lost.dll\" \"" + nowhere + L"\""});
  EXPECT_EQ(Run(helper), 0u);

  const std::string log = pstest::NormalizedLog(data + L"\\ps.upgrd.log");
  // Whether this system takes a backup path past 259 units at all: Wine does.
  ASSERT_EQ(log.find("[T] fileCopy(src, dst) ::CopyFile("), std::string::npos) << log;
  std::vector<std::wstring> restore;
  const std::wstring refused = L"fileCopy1(src, dst) LaunchUpdate(" + backup + over + L", " + dst + L"\\" + over +
                               L", UPDATE_COPY)";
  if (!pstest::SystemText(ERROR_FILENAME_EXCED_RANGE).empty()) {
    restore.push_back(refused + L" - " + pstest::SystemText(ERROR_FILENAME_EXCED_RANGE));
  }
  restore.push_back(L"Unable to restore file: " + backup + over + L" to " + dst + L"\\" + over);
  EXPECT_NE(log.find(pstest::ExpectedLog(restore)), std::string::npos) << log;
  EXPECT_EQ(log.find(Narrow(L"Unable to restore file: " + backup + fits)), std::string::npos) << log;
  EXPECT_NE(log.find(Narrow(L"Unable to restore file: " + backup + L"lost.dll to " + nowhere)), std::string::npos);
  // Both long files were put in place by their copies; the restore changed nothing.
  EXPECT_EQ(pstest::ReadBytes(dst + L"\\" + fits), "PSDATA new f");
  EXPECT_EQ(pstest::ReadBytes(dst + L"\\" + over), "PSDATA new o");
  EXPECT_FALSE(pstest::Exists(nowhere));
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_FALSE(pstest::Exists(backup));
  std::printf("[reliability] agent Source field: backup path of 259 units restored, 260 refused and logged\n");
}

// 10,000 commands: a wait, copies, ignored commands and a run. `make reliability` makes
// every one a copy of a file of its own; CI copies 100 and fills up with deletes.
TEST_F(Limits, TenThousandCommands) {
  const int copies = Trials(3) >= 30 ? 9998 : 100;
  Payload payload(root_ + L"\\files", copies, BaseSeed());
  const ULONGLONG made = GetTickCount64();
  payload.Create();
  std::vector<std::wstring> fill;
  for (int i = copies + 2; i < 10000; ++i) fill.push_back(Format(L"delete \"%ls\\nothing%d.dll\"", root_.c_str(), i));
  fill.push_back(L"run \"" + root_ + L"\\norun\\followup.exe\"");
  std::vector<std::wstring> list = payload.CommandList({L"wait \"PsLimitsNoSuchApp\""}, fill);
  ASSERT_EQ(list.size(), 10000u);
  pstest::SetCommandList(list);
  const pstest::StagedHelper helper = StageRigHelper(root_, false);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(Run(helper, 1800000), 0u);
  const ULONGLONG ran = GetTickCount64() - start;
  ExpectComplete(payload, helper.log, helper.folder + L"\\PsBckp17");
  EXPECT_TRUE(UpdateKeyValueNames().empty());
  std::printf("[reliability] 10,000 commands, %d of them copies: files laid in %llu ms, run took %llu ms\n", copies,
              start - made, ran);
}

}  // namespace

namespace {

// A profile whose account name lies above U+00FF (Polish, Chinese, Greek, and a letter
// outside the basic plane): the data folder holding the log and the backup folder, the
// sources and the destinations all lie under it. The files travel in UTF-16 (through
// the update agent's block too on Windows Vista); only the log, written in the ANSI
// code page, shows those letters as its default character.
class AccountNames : public Limits, public testing::WithParamInterface<const wchar_t*> {};

TEST_P(AccountNames, AboveU00FFTheUpdateIsCompleteAndTheLogNamesThePathsInItsCodePage) {
  const std::wstring version = GetParam();
  pstest::SetWineVersion(L"Helper.exe", version);
  const std::wstring profile = L"C:\\users\\\x0141ukasz \x738B\x03A9\xD83D\xDE00";
  CreateDirectoryW(L"C:\\users", nullptr);
  pstest::RemoveTree(profile);
  ASSERT_TRUE(CreateDirectoryW(profile.c_str(), nullptr)) << GetLastError();
  const std::wstring data = profile + L"\\Application Data";
  ASSERT_TRUE(CreateDirectoryW(data.c_str(), nullptr)) << GetLastError();
  pstest::SetDataDir(data);
  std::vector<std::wstring> extras;
  if (version == L"vista") extras.push_back(L"Update.exe");
  const pstest::StagedHelper helper = StageRigHelper(root_, false, extras);
  Payload payload(profile + L"\\Parcel \x738B", 6, BaseSeed());
  payload.Create();
  pstest::SetCommandList(payload.CommandList());

  EXPECT_EQ(Run(helper), 0u);

  const std::wstring log = data + L"\\ps.upgrd.log";
  ExpectComplete(payload, log, data + L"\\PsBckp17");
  EXPECT_FALSE(pstest::Exists(helper.log));
  // The lines naming the (missing) backup folder at the start carry the name as the
  // code page writes it, byte for byte.
  const std::wstring backup = data + L"\\PsBckp17\\";
  const std::string text = pstest::NormalizedLog(log);
  const std::string reset = pstest::ExpectedLog(
      {L"removeDirectory() ::SetFileAttributes(" + backup + L", FILE_ATTRIBUTE_NORMAL) - " +
       pstest::SystemText(ERROR_FILE_NOT_FOUND)});
  EXPECT_NE(text.find(reset), std::string::npos) << text;
  pstest::RemoveTree(profile);
}

INSTANTIATE_TEST_SUITE_P(Routes, AccountNames, testing::Values(L"winxp", L"vista", L"win98"));

}  // namespace
