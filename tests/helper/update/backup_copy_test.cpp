// Backup, copy and restore of the copy list, called in this process on real files, with
// real obstacles (files held open without sharing by a stand-in process).
#include "helper/update/backup_copy.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include "common/text_format.h"
#include "helper/base/process_state.h"
#include "helper/support/log.h"
#include "tests/helper/update/update_fixture.h"
#include "tests/support/host_side.h"
#include "tests/support/test_env.h"

namespace {

using pstest::ExpectedLog;
using pstest::SystemText;

using pstest::AddErrorLine;

std::vector<std::wstring> MissingFolderLines(const std::wstring& folder) {
  std::vector<std::wstring> lines;
  AddErrorLine(lines, L"removeDirectory() ::SetFileAttributes(" + folder + L", FILE_ATTRIBUTE_NORMAL)",
               ERROR_FILE_NOT_FOUND);
  AddErrorLine(lines, L"removeDirectory() ::RemoveDirectory(" + folder + L")", ERROR_FILE_NOT_FOUND);
  return lines;
}

// ---- The pure rules ------------------------------------------------------------------

TEST(HelpFileRule, ExcusesOnlyHelpFilesOfOurs) {
  struct Case {
    const wchar_t* source;
    bool excused;
  };
  const Case cases[] = {
      {L"C:\\In\\PS_Guide.chm", true},
      {L"C:\\In\\ps_guide.chm", true},
      {L"C:\\In\\Ps_guide.chm", true},
      {L"C:\\In\\pS_guide.chm", false},  // the three forms only
      {L"C:\\In\\Guide.chm", false},     // no PS_ form
      {L"C:\\In\\ps_help.CHM", false},   // ".chm" in lower case only
      {L"C:\\PS_Files\\readme.txt", false},
      {L"C:\\PS_Files\\guide.chm", true},  // the whole path counts, folders too
      {L"C:\\In.chm\\ps_notes.txt", true},
      {L"C:\\In\\PS-Guide.chm", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(updatetest::Narrow(c.source));
    EXPECT_EQ(IsExcusedHelpFile(c.source), c.excused);
  }
}

// Windows takes "/" as a separator too: a source written with it is backed up by name.
TEST(FileNamePart, IsTheTextAfterTheLastSeparator) {
  struct Case {
    const wchar_t* path;
    const wchar_t* name;
  };
  const Case cases[] = {
      {L"C:\\In\\module.dll", L"module.dll"},
      {L"\\\\server\\share\\x.dat", L"x.dat"},
      {L"C:\\In\\", L""},
      {L"module.dll", L""},  // no separator: the backup folder itself
      {L"C:module.dll", L""},
      {L"C:/In/module.dll", L"module.dll"},
      {L"C:\\In/module.dll", L"module.dll"},
      {L"C:/In\\module.dll", L"module.dll"},
      {L"//server/share/x.dat", L"x.dat"},
      {L"C:/In/", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(updatetest::Narrow(c.path));
    EXPECT_EQ(FileNamePart(c.path), c.name);
  }
}

TEST(UniqueBackupName, FirstKeepsItsNameLaterClashesAreNumbered) {
  struct Case {
    const wchar_t* name;
    std::vector<std::wstring> taken;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"same.dat", {}, L"same.dat"},
      {L"same.dat", {L"other.dat"}, L"same.dat"},
      {L"same.dat", {L"same.dat"}, L"same(2).dat"},
      {L"same.dat", {L"same.dat", L"same(2).dat"}, L"same(3).dat"},
      {L"SAME.DAT", {L"same.dat"}, L"SAME(2).DAT"},  // the file system ignores case
      {L"same.dat", {L"same(2).dat"}, L"same.dat"},
      {L"same(2).dat", {L"same.dat", L"same(2).dat"}, L"same(2)(2).dat"},
      {L"same.dat", {L"same.dat", L"SAME(2).dat", L"same(3).DAT"}, L"same(4).dat"},
      {L"readme", {L"readme"}, L"readme(2)"},
      {L".config", {L".config"}, L".config(2)"},
      {L"a.tar.gz", {L"a.tar.gz"}, L"a.tar(2).gz"},
      {L"", {L""}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(updatetest::Narrow(c.name));
    EXPECT_EQ(UniqueBackupName(c.name, c.taken), c.expected);
  }
}

TEST(BackupNames, ABackupNamesEachFileAsItComes) {
  // Each name given is added as BackupFiles adds it, so a later clash sees every earlier
  // backup name, the numbered ones included.
  const std::vector<std::pair<std::wstring, std::wstring>> steps = {
      {L"a.dat", L"a.dat"},           {L"A.DAT", L"A(2).DAT"},     {L"a.dat", L"a(3).dat"},
      {L"a(2).dat", L"a(2)(2).dat"},  {L"b.dat", L"b.dat"},        {L"", L""},
  };
  BackupNames names;
  for (const auto& [name, expected] : steps) {
    SCOPED_TRACE(updatetest::Narrow(name));
    const std::wstring unique = names.Unique(name);
    EXPECT_EQ(unique, expected);
    EXPECT_TRUE(name.empty() || !names.Taken(unique));
    names.Add(unique);
    EXPECT_TRUE(names.Taken(unique));
  }
}

TEST(BackupFolder, FollowsTheDataFolderElseTheProgramFolder) {
  State().programFolder = L"C:\\Apps";
  State().dataFolder = L"D:\\Data";
  EXPECT_EQ(GetBackupFolder(), L"D:\\Data\\PsBckp17\\");
  EXPECT_EQ(GetBackupPath(L"C:\\In\\module.dll"), L"D:\\Data\\PsBckp17\\module.dll");
  EXPECT_EQ(GetBackupPath(L"module.dll"), L"D:\\Data\\PsBckp17\\");
  State().dataFolder.clear();
  EXPECT_EQ(GetBackupFolder(), L"C:\\Apps\\PsBckp17\\");
  State().dataFolder = L"D:\\Data\\";
  EXPECT_EQ(GetBackupFolder(), L"D:\\Data\\\\PsBckp17\\");
}

// The access list a new backup folder is made with, read back from the descriptor built
// from it: full control for the user, Administrators and SYSTEM only, inherited by the
// folder's files and folders, and none of the parent's.
TEST(BackupFolder, OpenOnlyToTheUserAdministratorsAndSystem) {
  const std::wstring user = L"S-1-5-21-1-2-3-1001";
  PSECURITY_DESCRIPTOR raw = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(BackupFolderSddl(user).c_str(), SDDL_REVISION_1,
                                                                   &raw, nullptr))
      << GetLastError();
  const UniqueLocal descriptor(raw);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(raw, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);
  std::vector<std::wstring> trustees;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    wchar_t* sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid));
    trustees.push_back(sid);
    LocalFree(sid);
  }
  EXPECT_EQ(trustees, (std::vector<std::wstring>{user, L"S-1-5-32-544", L"S-1-5-18"}));
}

// ---- The operations on real files ----------------------------------------------------

class BackupCopy : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    State().backupFolder = HeldBackupFolder();  // a folder an earlier test made stays held until then
    root_ = pstest::FreshDir(L"backup");
    data_ = root_ + L"\\data";
    program_ = root_ + L"\\program";
    ASSERT_TRUE(CreateDirectoryW(data_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(program_.c_str(), nullptr));
    // The data folder takes the log, so that LogLastError writes into this test's folder.
    pstest::SetDataDir(data_);
    ProcessState& state = State();
    state.programFolder = program_;
    state.dataFolder.clear();
    state.copyList = PairList();
    state.backupList = PairList();
    state.pendingList = PairList();
    logPath_ = GetLogPath(nullptr).value_or(L"");
    ASSERT_EQ(logPath_, data_ + L"\\ps.upgrd.log");
    backup_ = data_ + L"\\PsBckp17\\";
  }

  std::wstring MakeFile(const std::wstring& relative, const std::string& content) {
    const std::wstring path = root_ + L"\\" + relative;
    const size_t slash = path.rfind(L'\\');
    CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    EXPECT_TRUE(pstest::WriteBytes(path, content)) << updatetest::Narrow(path);
    return path;
  }

  void AddCopy(const std::wstring& source, const std::wstring& destination) {
    State().copyList.Append(source, destination);
  }

  std::string Log() const { return pstest::NormalizedLog(logPath_); }

  std::wstring root_, data_, program_, logPath_, backup_;
};

TEST_F(BackupCopy, SourcesSharingANameEachGetABackupOfTheirOwn) {
  const std::wstring a = MakeFile(L"in1\\same.dat", "first");
  const std::wstring b = MakeFile(L"in2\\same.dat", "second");
  const std::wstring c = MakeFile(L"in3\\SAME.DAT", "third");
  const std::wstring d = MakeFile(L"in1\\other.dat", "other");
  AddCopy(a, root_ + L"\\app\\one.dat");
  AddCopy(b, root_ + L"\\app\\two.dat");
  AddCopy(c, root_ + L"\\app\\three.dat");
  AddCopy(d, root_ + L"\\app\\other.dat");

  ASSERT_TRUE(BackupFiles(logPath_));

  const PairList& backups = State().backupList;
  EXPECT_EQ(backups.first, (std::vector<std::wstring>{backup_ + L"same.dat", backup_ + L"same(2).dat",
                                                       backup_ + L"SAME(3).DAT", backup_ + L"other.dat"}));
  EXPECT_EQ(backups.second, State().copyList.second);
  EXPECT_EQ(pstest::ReadBytes(backup_ + L"same.dat"), "first");
  EXPECT_EQ(pstest::ReadBytes(backup_ + L"same(2).dat"), "second");
  EXPECT_EQ(pstest::ReadBytes(backup_ + L"SAME(3).DAT"), "third");
  EXPECT_EQ(pstest::ReadBytes(backup_ + L"other.dat"), "other");
  // No folder was left from an earlier run: only removeDirectory's lines for it.
  EXPECT_EQ(Log(), ExpectedLog(MissingFolderLines(backup_)));
}

TEST_F(BackupCopy, RestorePutsEachBackupOnItsOwnDestination) {
  const std::wstring one = MakeFile(L"app\\one.dat", "installed one");
  const std::wstring two = MakeFile(L"app\\two.dat", "installed two");
  AddCopy(MakeFile(L"in1\\same.dat", "first"), one);
  AddCopy(MakeFile(L"in2\\same.dat", "second"), two);
  ASSERT_TRUE(BackupFiles(logPath_));
  pstest::WriteBytes(one, "damaged");
  SetFileAttributesW(two.c_str(), FILE_ATTRIBUTE_READONLY);

  RestoreFiles(logPath_);

  EXPECT_EQ(pstest::ReadBytes(one), "first");
  EXPECT_EQ(pstest::ReadBytes(two), "second");
  EXPECT_EQ(Log(), ExpectedLog(MissingFolderLines(backup_)));
}

TEST_F(BackupCopy, BackupClearsWhatAnEarlierRunLeft) {
  ASSERT_TRUE(CreateDirectoryW(backup_.c_str(), nullptr));
  pstest::WriteBytes(backup_ + L"stale.dat", "stale");
  SetFileAttributesW((backup_ + L"stale.dat").c_str(), FILE_ATTRIBUTE_READONLY);
  pstest::WriteBytes(backup_ + L"module.dat", "old backup");
  AddCopy(MakeFile(L"in\\module.dat", "new"), root_ + L"\\app\\module.dat");

  ASSERT_TRUE(BackupFiles(logPath_));

  EXPECT_FALSE(pstest::Exists(backup_ + L"stale.dat"));
  EXPECT_EQ(pstest::ReadBytes(backup_ + L"module.dat"), "new");
  EXPECT_EQ(Log(), "");
}

TEST_F(BackupCopy, FailedBackupRemovesTheFolderAndKeepsWhatWasListed) {
  const std::wstring good = MakeFile(L"in\\good.dat", "good");
  const std::wstring missing = root_ + L"\\in\\missing.dat";
  AddCopy(good, root_ + L"\\app\\good.dat");
  AddCopy(missing, root_ + L"\\app\\missing.dat");
  AddCopy(MakeFile(L"in\\never.dat", "never"), root_ + L"\\app\\never.dat");

  EXPECT_FALSE(BackupFiles(logPath_));

  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_EQ(State().backupList.first, std::vector<std::wstring>{backup_ + L"good.dat"});
  std::vector<std::wstring> lines = MissingFolderLines(backup_);
  AddErrorLine(lines, L"fileCopy(src, dst) ::CopyFile(" + missing + L", " + backup_ + L"missing.dat, FALSE)",
               ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Log(), ExpectedLog(lines));
}

TEST_F(BackupCopy, SourceWithoutAFolderCannotBeBackedUp) {
  AddCopy(L"module.dat", root_ + L"\\app\\module.dat");
  EXPECT_FALSE(BackupFiles(logPath_));
  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_NE(Log().find(updatetest::Narrow(L"fileCopy(src, dst) ::CopyFile(module.dat, " + backup_ +
                                          L", FALSE) - ")),
            std::string::npos)
      << Log();
}

TEST_F(BackupCopy, EmptyListBacksUpAndCopiesNothingAndSucceeds) {
  EXPECT_TRUE(BackupFiles(logPath_));
  EXPECT_TRUE(pstest::Exists(backup_));
  EXPECT_TRUE(CopyFiles(logPath_));
  RemoveBackupFolder();
  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_EQ(Log(), ExpectedLog(MissingFolderLines(backup_)));
}

TEST_F(BackupCopy, FolderThatCannotBeClearedIsNotUsed) {
  // A subfolder keeps the backup folder from being removed. A folder the run did not make
  // keeps its maker's owner and access list, so nothing is saved in it: the update goes on
  // without a backup, and the folder is left as its maker left it.
  ASSERT_TRUE(CreateDirectoryW(backup_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((backup_ + L"sub").c_str(), nullptr));
  AddCopy(MakeFile(L"in\\module.dat", "new"), root_ + L"\\app\\module.dat");

  EXPECT_FALSE(BackupFiles(logPath_));

  EXPECT_FALSE(pstest::Exists(backup_ + L"module.dat"));
  EXPECT_TRUE(pstest::Exists(backup_ + L"sub"));
  EXPECT_TRUE(State().backupList.empty());
  std::vector<std::wstring> lines;
  AddErrorLine(lines, L"removeDirectory() ::RemoveDirectory(" + backup_ + L")", ERROR_DIR_NOT_EMPTY);
  AddErrorLine(lines, L"::CreateDirectory(" + backup_, ERROR_ALREADY_EXISTS);
  lines.push_back(L"Backup folder " + backup_.substr(0, backup_.size() - 1) +
                  L" was there already and could not be cleared: the update goes on without a backup.");
  EXPECT_EQ(Log(), ExpectedLog(lines));
}

TEST_F(BackupCopy, RemoveBackupFolderDeletesReadOnlyFilesAndLeavesFolders) {
  ASSERT_TRUE(CreateDirectoryW(backup_.c_str(), nullptr));
  pstest::WriteBytes(backup_ + L"plain.dat", "x");
  pstest::WriteBytes(backup_ + L"locked-down.dat", "x");
  SetFileAttributesW((backup_ + L"locked-down.dat").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(CreateDirectoryW((backup_ + L"sub").c_str(), nullptr));

  RemoveBackupFolder();

  EXPECT_FALSE(pstest::Exists(backup_ + L"plain.dat"));
  EXPECT_FALSE(pstest::Exists(backup_ + L"locked-down.dat"));
  EXPECT_TRUE(pstest::Exists(backup_ + L"sub"));
  std::vector<std::wstring> lines;
  AddErrorLine(lines, L"removeDirectory() ::RemoveDirectory(" + backup_ + L")", ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(Log(), ExpectedLog(lines));
}

TEST_F(BackupCopy, CopiesOverReadOnlyAndIntoNewDestinations) {
  const std::wstring readOnly = MakeFile(L"app\\read-only.dat", "old");
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
  const std::wstring fresh = root_ + L"\\app\\fresh.dat";
  AddCopy(MakeFile(L"in\\read-only.dat", "new one"), readOnly);
  AddCopy(MakeFile(L"in\\fresh.dat", "new two"), fresh);

  EXPECT_TRUE(CopyFiles(logPath_));

  EXPECT_EQ(pstest::ReadBytes(readOnly), "new one");
  EXPECT_EQ(pstest::ReadBytes(fresh), "new two");
  EXPECT_TRUE(State().pendingList.empty());
  // The destination that did not exist yet could not have its attributes reset.
  std::vector<std::wstring> lines;
  AddErrorLine(lines, L"fileCopy(src, dst) ::SetFileAttributes(" + fresh + L", FILE_ATTRIBUTE_NORMAL)",
               ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Log(), ExpectedLog(lines));
}

// The lines of one failed attempt onto a destination held open without sharing.
std::vector<std::wstring> LockedAttemptLines(const std::wstring& source, const std::wstring& destination,
                                             DWORD attributesCode) {
  std::vector<std::wstring> lines;
  if (attributesCode != ERROR_SUCCESS) {
    AddErrorLine(lines,
                 L"fileCopy(src, dst) ::SetFileAttributes(" + destination + L", FILE_ATTRIBUTE_NORMAL)",
                 attributesCode);
  }
  AddErrorLine(lines, L"fileCopy(src, dst) ::CopyFile(" + source + L", " + destination + L", FALSE)",
               ERROR_SHARING_VIOLATION);
  return lines;
}

// What resetting the attributes of a file held open without sharing gives here.
DWORD AttributeResetCodeOfLockedFile(const std::wstring& path) {
  const BOOL ok = SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return ok ? ERROR_SUCCESS : GetLastError();
}

TEST_F(BackupCopy, LockedDestinationIsPendingAfterTwoAttempts) {
  const std::wstring locked = MakeFile(L"app\\locked.dat", "old locked");
  const std::wstring after = MakeFile(L"app\\after.dat", "old after");
  const std::wstring lockedSource = MakeFile(L"in\\locked.dat", "new locked");
  AddCopy(lockedSource, locked);
  AddCopy(MakeFile(L"in\\after.dat", "new after"), after);
  updatetest::Holder holder(L"--lock \"" + locked + L"\"");
  const DWORD attributesCode = AttributeResetCodeOfLockedFile(locked);

  EXPECT_FALSE(CopyFiles(logPath_));

  EXPECT_EQ(pstest::ReadBytes(after), "new after");  // the pairs after it still go
  holder.End();
  EXPECT_EQ(pstest::ReadBytes(locked), "old locked");
  EXPECT_EQ(State().pendingList.first, std::vector<std::wstring>{lockedSource});
  EXPECT_EQ(State().pendingList.second, std::vector<std::wstring>{locked});
  std::vector<std::wstring> lines = LockedAttemptLines(lockedSource, locked, attributesCode);
  const std::vector<std::wstring> second = LockedAttemptLines(lockedSource, locked, attributesCode);
  lines.insert(lines.end(), second.begin(), second.end());
  lines.push_back(L"Unable to copy file: " + lockedSource + L" to " + locked);
  EXPECT_EQ(Log(), ExpectedLog(lines));
}

TEST_F(BackupCopy, LockedHelpFileOfOursCountsAsCopied) {
  const std::wstring locked = MakeFile(L"app\\PS_Guide.chm", "old help");
  const std::wstring source = MakeFile(L"in\\PS_Guide.chm", "new help");
  AddCopy(source, locked);
  updatetest::Holder holder(L"--lock \"" + locked + L"\"");
  const DWORD attributesCode = AttributeResetCodeOfLockedFile(locked);

  EXPECT_TRUE(CopyFiles(logPath_));

  EXPECT_TRUE(State().pendingList.empty());
  std::vector<std::wstring> lines = LockedAttemptLines(source, locked, attributesCode);
  const std::vector<std::wstring> second = LockedAttemptLines(source, locked, attributesCode);
  lines.insert(lines.end(), second.begin(), second.end());
  EXPECT_EQ(Log(), ExpectedLog(lines));
}

TEST_F(BackupCopy, LockedHelpFileOfAnyoneElseIsPending) {
  const std::wstring locked = MakeFile(L"app\\Guide.chm", "old help");
  const std::wstring source = MakeFile(L"in\\Guide.chm", "new help");
  AddCopy(source, locked);
  updatetest::Holder holder(L"--lock \"" + locked + L"\"");

  EXPECT_FALSE(CopyFiles(logPath_));

  EXPECT_EQ(State().pendingList.first, std::vector<std::wstring>{source});
  EXPECT_NE(Log().find(ExpectedLog({L"Unable to copy file: " + source + L" to " + locked})), std::string::npos);
}

TEST_F(BackupCopy, RestoreLogsEachFailureAndGoesOn) {
  const std::wstring first = root_ + L"\\app\\first.dat";
  const std::wstring second = MakeFile(L"app\\second.dat", "damaged");
  AddCopy(MakeFile(L"in\\gone.dat", "first"), first);
  AddCopy(MakeFile(L"in\\second.dat", "saved"), second);
  ASSERT_TRUE(BackupFiles(logPath_));
  const std::wstring missingBackup = backup_ + L"gone.dat";
  ASSERT_TRUE(DeleteFileW(missingBackup.c_str()));
  const std::string before = Log();

  RestoreFiles(logPath_);

  EXPECT_EQ(pstest::ReadBytes(second), "saved");
  std::vector<std::wstring> lines;
  AddErrorLine(lines, L"fileCopy(src, dst) ::SetFileAttributes(" + first + L", FILE_ATTRIBUTE_NORMAL)",
               ERROR_FILE_NOT_FOUND);
  AddErrorLine(lines, L"fileCopy(src, dst) ::CopyFile(" + missingBackup + L", " + first + L", FALSE)",
               ERROR_FILE_NOT_FOUND);
  lines.push_back(L"Unable to restore file: " + missingBackup + L" to " + first);
  EXPECT_EQ(Log(), before + ExpectedLog(lines));
}

// The folder the run made and holds, renamed away from outside Windows (a host process
// here; Windows itself refuses the rename while the folder is held) and another put in
// its place with files under the saved files' names: the restore takes nothing from it,
// the clean-up deletes nothing in it, and one line says so, once.
TEST_F(BackupCopy, AFolderPutInPlaceOfTheOneMadeIsNeitherRestoredFromNorEmptied) {
  const std::wstring destination = MakeFile(L"app\\module.dat", "installed");
  AddCopy(MakeFile(L"in\\module.dat", "new"), destination);
  ASSERT_TRUE(BackupFiles(logPath_));
  const std::string host = pstest::HostPath(backup_.substr(0, backup_.size() - 1));
  ASSERT_FALSE(host.empty());
  ASSERT_EQ(pstest::RunHostShell("mv '" + host + "' '" + host + "-ours' && mkdir '" + host + "' && printf planted > '" +
                                 host + "/module.dat'"),
            0);
  const std::string before = Log();

  RestoreFiles(logPath_);
  RemoveBackupFolder();

  EXPECT_EQ(pstest::ReadBytes(destination), "installed");
  EXPECT_EQ(pstest::ReadBytes(backup_ + L"module.dat"), "planted");
  EXPECT_EQ(pstest::ReadBytes(data_ + L"\\PsBckp17-ours\\module.dat"), "new");
  EXPECT_EQ(Log(), before + ExpectedLog({L"Backup folder " + backup_.substr(0, backup_.size() - 1) +
                                         L" is no longer the one this run made: nothing is restored from it or "
                                         L"deleted in it."}));
}

// The same swap in a run that restores nothing: the clean-up checks by itself.
TEST_F(BackupCopy, AFolderPutInPlaceOfTheOneMadeIsNotEmptiedByTheCleanUp) {
  AddCopy(MakeFile(L"in\\module.dat", "new"), root_ + L"\\app\\module.dat");
  ASSERT_TRUE(BackupFiles(logPath_));
  const std::string host = pstest::HostPath(backup_.substr(0, backup_.size() - 1));
  ASSERT_FALSE(host.empty());
  ASSERT_EQ(pstest::RunHostShell("mv '" + host + "' '" + host + "-ours' && mkdir '" + host + "' && printf planted > '" +
                                 host + "/module.dat'"),
            0);
  const std::string before = Log();

  RemoveBackupFolder();

  EXPECT_EQ(pstest::ReadBytes(backup_ + L"module.dat"), "planted");
  EXPECT_EQ(Log(), before + ExpectedLog({L"Backup folder " + backup_.substr(0, backup_.size() - 1) +
                                         L" is no longer the one this run made: nothing is restored from it or "
                                         L"deleted in it."}));
}

}  // namespace
