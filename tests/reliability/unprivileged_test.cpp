// Read-only and protected files met by a Helper that runs as an unprivileged user (the
// test runs so, see scripts/wine-run.sh; under root Wine checks no access at all):
// read-only destinations, read-only sources whose backups are read-only too, read-only
// debris in the backup folder, and files in C:\protected, which belong to root and which
// the user can neither change nor add to.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>

#include "common/text_format.h"
#include "tests/reliability/update_rig.h"
#include "tests/support/restart.h"

namespace {

using namespace reltest;

const std::wstring kProtected = L"C:\\protected\\protected.dll";

void AddErrorLine(std::vector<std::wstring>& lines, const std::wstring& context, DWORD code) {
  const std::wstring text = pstest::SystemText(code);
  if (code != ERROR_SUCCESS && !text.empty()) lines.push_back(context + L" - " + text);
}

class Unprivileged : public testing::Test {
 protected:
  void SetUp() override {
    // Only meaningful without root's rights: C:\protected must refuse us.
    UniqueFile probe(CreateFileW(L"C:\\protected\\probe.dll", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_FALSE(probe) << "C:\\protected is writable: this test is not running as an unprivileged user";
    ASSERT_TRUE(pstest::Exists(kProtected));

    pstest::DeleteProductKey();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Helper.exe");
    pstest::SetSiteId(0);
    root_ = pstest::FreshDir(L"unprivileged");
    helper_ = StageRigHelper(root_, /*testBuild=*/false);
    backup_ = helper_.folder + L"\\PsBckp17\\";
    payload_ = std::make_unique<Payload>(root_, 10, BaseSeed());
    payload_->Create();
  }

  DWORD RunHelper() { return RunToEnd(helper_); }

  std::string SequenceLog() const { return reltest::SequenceLog(helper_.log); }

  std::wstring root_, backup_;
  pstest::StagedHelper helper_;
  std::unique_ptr<Payload> payload_;
};

TEST_F(Unprivileged, ReadOnlyDestinationsSourcesAndDebrisDoNotStopTheUpdate) {
  for (int i = 0; i < 5; ++i) SetFileAttributesW(payload_->destination(i).c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(SetFileAttributesW(payload_->source(6).c_str(), FILE_ATTRIBUTE_READONLY));
  // Without the right to, a read-only file cannot be overwritten or deleted here.
  ASSERT_FALSE(CopyFileW(payload_->source(9).c_str(), payload_->destination(0).c_str(), FALSE));
  CreateDirectoryW(backup_.c_str(), nullptr);
  ASSERT_TRUE(pstest::WriteBytes(backup_ + L"left.dll", "debris"));
  ASSERT_TRUE(SetFileAttributesW((backup_ + L"left.dll").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_FALSE(DeleteFileW((backup_ + L"left.dll").c_str()));
  pstest::SetCommandList(payload_->CommandList());

  EXPECT_EQ(RunHelper(), 0u);

  // Every attribute is reset before its copy, and read-only backups are deleted after
  // theirs is: nothing fails.
  EXPECT_EQ(SequenceLog(), pstest::ExpectedLog({MutexLine(),
                                                L"Succeeded to update new file...",
                                                L"All of the registry keys were deleted.", kExitLine}));
  EXPECT_EQ(payload_->CountDestinations(FileState::New), payload_->count());
  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_TRUE(payload_->DamagedSources().empty());
}

// On Windows XP a file the user cannot change fails its copies, its staging copy beside it
// and its restore; a file that cannot be made in a protected folder fails the same way.
// The other files are updated, the protected ones are untouched, nothing is left behind.
TEST_F(Unprivileged, ProtectedFilesFailAloneAndStayUntouched) {
  pstest::SetWineVersion(L"Helper.exe", L"winxp");
  const std::string protectedBefore = pstest::ReadBytes(kProtected);
  const std::wstring added = L"C:\\protected\\added.dll";
  std::vector<std::wstring> list = payload_->CommandList();
  list[2] = L"copy \"" + payload_->source(2) + L"\" \"" + kProtected + L"\"";
  list[4] = L"copy \"" + payload_->source(4) + L"\" \"" + added + L"\"";
  pstest::SetCommandList(list);

  // What the system answers each call Helper will make, asked the same way here.
  auto resetCode = [](const std::wstring& path) {
    return SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL) ? ERROR_SUCCESS : GetLastError();
  };
  auto copyCode = [](const std::wstring& from, const std::wstring& to) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE) ? ERROR_SUCCESS : GetLastError();
  };
  struct Stuck {
    std::wstring source, destination, backup;
    DWORD reset, copy, stagingCopy, restore;
  };
  std::vector<Stuck> stuck;
  for (int i : {2, 4}) {
    Stuck s;
    s.source = payload_->source(i);
    s.destination = i == 2 ? kProtected : added;
    s.backup = backup_ + payload_->BackupName(i);
    s.reset = resetCode(s.destination);
    s.copy = copyCode(s.source, s.destination);
    const std::wstring staging = L"C:\\protected\\_" + s.destination.substr(13);
    s.stagingCopy = copyCode(s.source, staging);
    s.restore = s.copy;  // the same copy, from the backup
    ASSERT_NE(s.copy, static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(s.stagingCopy, static_cast<DWORD>(ERROR_SUCCESS));
    stuck.push_back(s);
  }

  EXPECT_EQ(RunHelper(), 0u);

  std::vector<std::wstring> lines = {MutexLine()};
  AddErrorLine(lines, L"removeDirectory() ::SetFileAttributes(" + backup_ + L", FILE_ATTRIBUTE_NORMAL)",
               ERROR_FILE_NOT_FOUND);
  AddErrorLine(lines, L"removeDirectory() ::RemoveDirectory(" + backup_ + L")", ERROR_FILE_NOT_FOUND);
  auto copyLines = [&](const Stuck& s, const std::wstring& from, DWORD code) {
    AddErrorLine(lines, L"fileCopy(src, dst) ::SetFileAttributes(" + s.destination + L", FILE_ATTRIBUTE_NORMAL)",
                 s.reset);
    AddErrorLine(lines, L"fileCopy(src, dst) ::CopyFile(" + from + L", " + s.destination + L", FALSE)", code);
  };
  for (const Stuck& s : stuck) {
    copyLines(s, s.source, s.copy);
    copyLines(s, s.source, s.copy);
    lines.push_back(L"Unable to copy file: " + s.source + L" to " + s.destination);
  }
  for (const Stuck& s : stuck) {
    AddErrorLine(lines, L"fileMove() ::SetFileAttributes(" + s.destination + L", FILE_ATTRIBUTE_NORMAL)", s.reset);
    const std::wstring staging = L"C:\\protected\\_" + s.destination.substr(13);
    AddErrorLine(lines, L"fileMove() ::CopyFile(" + s.source + L", " + staging + L", FALSE", s.stagingCopy);
    lines.push_back(L"Unable to move file: " + s.source + L" to " + s.destination);
  }
  for (const Stuck& s : stuck) {
    copyLines(s, s.backup, s.restore);
    lines.push_back(L"Unable to restore file: " + s.backup + L" to " + s.destination);
  }
  lines.push_back(L"All of the registry keys were deleted.");
  lines.push_back(kExitLine);
  EXPECT_EQ(SequenceLog(), pstest::ExpectedLog(lines));

  EXPECT_EQ(pstest::ReadBytes(kProtected), protectedBefore);
  EXPECT_FALSE(pstest::Exists(added));
  for (int i : {0, 1, 3, 5, 6, 7, 8, 9}) EXPECT_EQ(payload_->DestinationState(i), FileState::New) << i;
  EXPECT_TRUE(pstest::PendingFileRenames().empty());
  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
}

}  // namespace

namespace {

// The main end-to-end cases once more without root's rights: a complete update through
// each route (direct copies on Windows XP and 98, the update agent on Windows Vista), with
// its run command; and a destination held open on Windows XP, scheduled for the next
// start (the user answers No), which the restart then puts in place.
class UnprivilegedRoutes : public Unprivileged, public testing::WithParamInterface<const wchar_t*> {};

TEST_P(UnprivilegedRoutes, CompleteUpdateStartsTheFollowUpProgram) {
  const std::wstring version = GetParam();
  pstest::SetWineVersion(L"Helper.exe", version);
  if (version == L"vista") pstest::CopyInto(pstest::BinPath(L"Update.exe"), helper_.folder);
  // Outside the update's folders: the follow-up program may still be ending when the
  // next case lays them out again.
  const std::wstring folder = pstest::FreshDir(L"followup-" + version);
  pstest::CopyInto(pstest::BinPath(L"FollowUpStandIn.exe"), folder);
  const std::wstring followUp = folder + L"\\FollowUpStandIn.exe";
  pstest::SetCommandList(payload_->CommandList({}, {L"run \"" + followUp + L"\""}));
  EXPECT_EQ(RunHelper(), 0u);
  std::vector<std::wstring> lines = {MutexLine()};
  AddErrorLine(lines, L"removeDirectory() ::SetFileAttributes(" + backup_ + L", FILE_ATTRIBUTE_NORMAL)",
               ERROR_FILE_NOT_FOUND);
  AddErrorLine(lines, L"removeDirectory() ::RemoveDirectory(" + backup_ + L")", ERROR_FILE_NOT_FOUND);
  lines.insert(lines.end(), {L"Succeeded to update new file...", L"Successfully ran program: " + followUp + L".",
                             L"All of the registry keys were deleted.", kExitLine});
  EXPECT_EQ(SequenceLog(), pstest::ExpectedLog(lines));
  EXPECT_EQ(payload_->CountDestinations(FileState::New), payload_->count());
  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_TRUE(payload_->DamagedSources().empty());
  const ULONGLONG deadline = GetTickCount64() + 30000;
  while (!pstest::Exists(folder + L"\\FollowUpStandIn.trace") && GetTickCount64() < deadline) Sleep(50);
  EXPECT_TRUE(pstest::Exists(folder + L"\\FollowUpStandIn.trace")) << "the follow-up program left no trace";
}

INSTANTIATE_TEST_SUITE_P(Routes, UnprivilegedRoutes, testing::Values(L"winxp", L"vista", L"win98"));

TEST_F(Unprivileged, HeldDestinationIsScheduledAndTheRestartPutsItInPlace) {
  pstest::SetWineVersion(L"Helper.exe", L"winxp");
  pstest::SetCommandList(payload_->CommandList());
  const int held = 3;
  {
    Holder holder(L"--lock \"" + payload_->destination(held) + L"\"");
    UniqueProcessInfo helper = pstest::StartProcess(helper_.exe);
    ASSERT_TRUE(helper.process);
    DialogWatch dialogs(helper.processId);
    EXPECT_EQ(pstest::WaitProcess(helper, 120000), 0u);
    EXPECT_EQ(dialogs.pressed(), 2) << "the restart question and the message after it";
  }
  const std::vector<std::string> log = NormalizedLogLines(helper_.log);
  EXPECT_TRUE(LogHasInOrder(log, {L"Unable to copy file: " + payload_->source(held) + L" to " +
                                      payload_->destination(held),
                                  L"User didn't restart Windows", L"All of the registry keys were deleted.",
                                  kExitLine}));
  EXPECT_EQ(CountLogLines(log, "[T] Unable to move file: "), 0);
  EXPECT_EQ(payload_->DestinationState(held), FileState::Old);
  EXPECT_EQ(payload_->CountDestinations(FileState::New), payload_->count() - 1);
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_FALSE(pstest::Exists(backup_));
  ASSERT_EQ(pstest::PendingFileRenames().size(), 1u);
  pstest::SimulateRestart();
  EXPECT_EQ(payload_->CountDestinations(FileState::New), payload_->count());
  EXPECT_FALSE(pstest::Exists(payload_->StagingPath(held)));
}

// An update key the user may only read: Helper cannot open it for its work, says so, and
// ends with -1; the command list and every file stay as they were.
TEST_F(Unprivileged, UpdateKeyTheUserMayOnlyReadRefusesTheRun) {
  pstest::SetCommandList(payload_->CommandList());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  UniqueLocal owned(descriptor);
  {
    UniqueKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2\\Update", 0, WRITE_DAC, key.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
  }
  UniqueKey probe;
  const LONG refused = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2\\Update", 0,
                                     KEY_ALL_ACCESS, probe.put());
  ASSERT_NE(refused, ERROR_SUCCESS) << "the key's access list is not enforced here";

  EXPECT_EQ(RunHelper(), 0xFFFFFFFFu);
  const std::string log = pstest::NormalizedLog(helper_.log);
  EXPECT_NE(log.find(pstest::ExpectedLog(
                {L"Unable to open registry Root: Software\\Orvane\\Parcel Studio2 and Key: "
                 L"Software\\Orvane\\Parcel Studio2\\Update",
                 L"Helper.exe exited ==============================================================="})),
            std::string::npos)
      << log;
  EXPECT_EQ(pstest::ReadCommandValues(), payload_->CommandList());
  EXPECT_EQ(payload_->CountDestinations(FileState::Old), payload_->count());
  EXPECT_FALSE(pstest::Exists(backup_));
}

}  // namespace
