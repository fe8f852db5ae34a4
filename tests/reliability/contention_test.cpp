// Other processes in Helper's way: its log held open without sharing, WinInit.Ini held
// open on Windows 98, a destination folder missing, a destination open for reading in
// another program, and the update key deleted (and written anew) by the application while
// Helper waits for it to close. Each run ends with exit code 0, and every file and value
// is where the logged outcome says.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "common/text_format.h"
#include "tests/reliability/update_rig.h"
#include "tests/support/restart.h"
#include "tests/support/runtime_env.h"

namespace {

using namespace reltest;

constexpr int kFiles = 20;

using pstest::AddErrorLine;

class Contention : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Helper.exe");
    pstest::SetSiteId(0);
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = pstest::FreshDir(L"contention-" + std::wstring(test.begin(), test.end()));
    helper_ = StageRigHelper(root_, /*testBuild=*/false);
    backup_ = helper_.folder + L"\\PsBckp17\\";
    payload_ = std::make_unique<Payload>(root_, kFiles, BaseSeed());
    payload_->Create();
    pstest::SetCommandList(payload_->CommandList());
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Helper.exe");
    DeleteFileW(pstest::WinInitPath().c_str());
  }

  DWORD RunHelper() { return RunToEnd(helper_); }

  std::string SequenceLog() const { return reltest::SequenceLog(helper_.log); }

  std::vector<std::wstring> SequenceStart() const {
    std::vector<std::wstring> lines = {MutexLine()};
    AddErrorLine(lines, L"removeDirectory() ::SetFileAttributes(" + backup_ + L", FILE_ATTRIBUTE_NORMAL)",
                 ERROR_FILE_NOT_FOUND);
    AddErrorLine(lines, L"removeDirectory() ::RemoveDirectory(" + backup_ + L")", ERROR_FILE_NOT_FOUND);
    return lines;
  }

  std::wstring BackupOf(int i) const { return backup_ + payload_->BackupName(i); }

  std::wstring root_, backup_;
  pstest::StagedHelper helper_;
  std::unique_ptr<Payload> payload_;
};

TEST_F(Contention, LogHeldOpenLosesEveryEntryAndTheRunCompletes) {
  ASSERT_TRUE(pstest::WriteBytes(helper_.log, "held by another program\r\n"));
  {
    Holder holder(L"--lock \"" + helper_.log + L"\"");
    EXPECT_EQ(RunHelper(), 0u);
  }
  // Not one entry, not even the old log's deletion: the file is as the holder left it.
  EXPECT_EQ(pstest::ReadBytes(helper_.log), "held by another program\r\n");
  EXPECT_EQ(payload_->CountDestinations(FileState::New), kFiles);
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_TRUE(payload_->DamagedSources().empty());
}

TEST_F(Contention, WinInitHeldOnWindows98FailsTheMoveAndTheRestoreFollows) {
  pstest::SetWineVersion(L"Helper.exe", L"win98");
  const std::string winInit = "[boot]\r\nshell=Explorer.exe\r\n";
  ASSERT_TRUE(pstest::WriteBytes(pstest::WinInitPath(), winInit));
  const int locked = 7;
  const std::wstring& s = payload_->source(locked);
  const std::wstring& d = payload_->destination(locked);
  {
    Holder holder(L"--lock \"" + d + L"\" --lock \"" + pstest::WinInitPath() + L"\"");
    const DWORD reset = SetFileAttributesW(d.c_str(), FILE_ATTRIBUTE_NORMAL) ? ERROR_SUCCESS : GetLastError();
    EXPECT_EQ(RunHelper(), 0u);

    std::vector<std::wstring> lines = SequenceStart();
    auto lockedCopy = [&](const std::wstring& from) {
      if (reset != ERROR_SUCCESS) {
        AddErrorLine(lines, L"fileCopy(src, dst) ::SetFileAttributes(" + d + L", FILE_ATTRIBUTE_NORMAL)", reset);
      }
      AddErrorLine(lines, L"fileCopy(src, dst) ::CopyFile(" + from + L", " + d + L", FALSE)", ERROR_SHARING_VIOLATION);
    };
    lockedCopy(s);
    lockedCopy(s);
    lines.push_back(L"Unable to copy file: " + s + L" to " + d);
    if (reset != ERROR_SUCCESS) {
      AddErrorLine(lines, L"fileMove() ::SetFileAttributes(" + d + L", FILE_ATTRIBUTE_NORMAL)", reset);
    }
    // The rename file cannot be opened: no line of its own, then the run's line.
    lines.push_back(L"Unable to move file: " + s + L" to " + d);
    // The restore puts every saved file back; only the locked one fails.
    lockedCopy(BackupOf(locked));
    lines.push_back(L"Unable to restore file: " + BackupOf(locked) + L" to " + d);
    lines.push_back(L"All of the registry keys were deleted.");
    lines.push_back(kExitLine);
    EXPECT_EQ(SequenceLog(), pstest::ExpectedLog(lines));
  }
  EXPECT_EQ(pstest::ReadBytes(pstest::WinInitPath()), winInit);
  EXPECT_EQ(payload_->DestinationState(locked), FileState::Old);
  EXPECT_EQ(payload_->CountDestinations(FileState::New), kFiles - 1);
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_TRUE(payload_->StrayDestinationFiles().empty());
}

// A destination that another program reads while letting others write it (a virus
// scanner, a search indexer, a backup tool) is updated as a plain copy would update it:
// the run is complete and its log the same as without the reader, with either kind of
// sharing. Windows 8 and later without administrator rights could neither schedule nor
// restore such a file, so an update stopped by it would end half done.
TEST_F(Contention, DestinationsOpenForReadingAreUpdatedAllTheSame) {
  const struct {
    DWORD share;
    const char* name;
  } readers[] = {{FILE_SHARE_READ | FILE_SHARE_WRITE, "sharing read and write"},
                 {FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, "sharing read, write and delete"}};
  const int held[] = {0, 9, kFiles - 1};
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    payload_->ResetDestinations();
    DeleteFileW(helper_.log.c_str());
    pstest::SetCommandList(payload_->CommandList());
    {
      std::vector<UniqueFile> readers;
      for (int i : held) {
        readers.emplace_back(CreateFileW(payload_->destination(i).c_str(), GENERIC_READ, reader.share, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(readers.back()) << GetLastError();
      }
      EXPECT_EQ(RunHelper(), 0u);
    }
    std::vector<std::wstring> lines = SequenceStart();
    lines.push_back(L"Succeeded to update new file...");
    lines.push_back(L"All of the registry keys were deleted.");
    lines.push_back(kExitLine);
    EXPECT_EQ(SequenceLog(), pstest::ExpectedLog(lines));
    EXPECT_EQ(payload_->CountDestinations(FileState::New), kFiles);
    EXPECT_TRUE(pstest::ReadCommandValues().empty());
    EXPECT_FALSE(pstest::Exists(backup_));
    EXPECT_TRUE(payload_->StrayDestinationFiles().empty());
  }
}

TEST_F(Contention, MissingDestinationFolderFailsThatFileAloneOnWindowsXp) {
  pstest::SetWineVersion(L"Helper.exe", L"winxp");
  const std::wstring s = payload_->source(3);
  const std::wstring d = root_ + L"\\gone\\f0000.dll";
  std::vector<std::wstring> list = payload_->CommandList();
  list[3] = L"copy \"" + s + L"\" \"" + d + L"\"";
  pstest::SetCommandList(list);
  EXPECT_EQ(RunHelper(), 0u);

  const std::wstring staging = root_ + L"\\gone\\_f0000.dll";
  std::vector<std::wstring> lines = SequenceStart();
  for (int attempt = 0; attempt < 2; ++attempt) {
    AddErrorLine(lines, L"fileCopy(src, dst) ::SetFileAttributes(" + d + L", FILE_ATTRIBUTE_NORMAL)", ERROR_PATH_NOT_FOUND);
    AddErrorLine(lines, L"fileCopy(src, dst) ::CopyFile(" + s + L", " + d + L", FALSE)", ERROR_PATH_NOT_FOUND);
  }
  lines.push_back(L"Unable to copy file: " + s + L" to " + d);
  AddErrorLine(lines, L"fileMove() ::SetFileAttributes(" + d + L", FILE_ATTRIBUTE_NORMAL)", ERROR_PATH_NOT_FOUND);
  AddErrorLine(lines, L"fileMove() ::CopyFile(" + s + L", " + staging + L", FALSE", ERROR_PATH_NOT_FOUND);
  lines.push_back(L"Unable to move file: " + s + L" to " + d);
  AddErrorLine(lines, L"fileCopy(src, dst) ::SetFileAttributes(" + d + L", FILE_ATTRIBUTE_NORMAL)", ERROR_PATH_NOT_FOUND);
  AddErrorLine(lines, L"fileCopy(src, dst) ::CopyFile(" + BackupOf(3) + L", " + d + L", FALSE)", ERROR_PATH_NOT_FOUND);
  lines.push_back(L"Unable to restore file: " + BackupOf(3) + L" to " + d);
  lines.push_back(L"All of the registry keys were deleted.");
  lines.push_back(kExitLine);
  EXPECT_EQ(SequenceLog(), pstest::ExpectedLog(lines));

  // The folder is not made up; every other file is new, nothing is scheduled.
  EXPECT_FALSE(pstest::Exists(root_ + L"\\gone"));
  EXPECT_EQ(payload_->CountDestinations(FileState::New), kFiles - 1);
  EXPECT_TRUE(pstest::PendingFileRenames().empty());
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_FALSE(pstest::Exists(backup_));
}

// The application deletes the update key while Helper waits for it to close, and writes
// a new list: Helper carries out the list it read at its start, and the new list, in a
// key of its own, is left whole for the next run.
TEST_F(Contention, UpdateKeyDeletedWhileHelperWaits) {
  const std::wstring app = L"PsContentionApp";
  UniqueHandle running(CreateMutexW(nullptr, FALSE, app.c_str()));
  ASSERT_TRUE(running);
  pstest::SetCommandList(payload_->CommandList({L"wait \"" + app + L"\""},
                                               {L"run \"" + root_ + L"\\norun\\followup.exe\""}));
  UniqueProcessInfo helper = pstest::StartProcess(helper_.exe);
  ASSERT_TRUE(helper.process);
  // Helper is in its wait once it hides its progress window for the application's window:
  // it hides it only while it waits, and it looks the wait command up in the key first.
  // So the window is made only once the progress window has been seen shown (it is made
  // hidden, then shown; and it stays shown while Helper waits with no such window). A
  // pause after an earlier sign is too short for the shipped build on a busy machine,
  // which then found the key already deleted and did not wait at all.
  struct Search {
    DWORD pid;
    HWND found;
  } search{helper.processId, nullptr};
  constexpr int kProgressText = 1000;
  auto findProgress = [](HWND window, LPARAM lParam) -> BOOL {
    Search& s = *reinterpret_cast<Search*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == s.pid && GetDlgItem(window, kProgressText)) s.found = window;
    return s.found == nullptr;
  };
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = app.c_str();
  ASSERT_NE(RegisterClassW(&windowClass), 0) << GetLastError();
  HWND appWindow = nullptr;
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (WaitForSingleObject(helper.process.get(), 0) == WAIT_TIMEOUT && GetTickCount64() < deadline) {
    if (!search.found) EnumWindows(findProgress, reinterpret_cast<LPARAM>(&search));
    if (search.found && !appWindow && IsWindowVisible(search.found)) {
      appWindow = CreateWindowW(app.c_str(), L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
      ASSERT_TRUE(appWindow) << GetLastError();
    }
    if (appWindow && !IsWindowVisible(search.found)) break;
    Sleep(20);
  }
  ASSERT_TRUE(appWindow) << "Helper showed no progress window";
  ASSERT_FALSE(IsWindowVisible(search.found)) << "Helper did not wait";
  DestroyWindow(appWindow);
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2\\Update"), ERROR_SUCCESS);
  const std::vector<std::wstring> next = {L"copy \"" + payload_->source(0) + L"\" \"" + root_ + L"\\next.dll\""};
  pstest::SetCommandList(next);
  running.reset();
  EXPECT_EQ(pstest::WaitProcess(helper, 120000), 0u);

  std::vector<std::wstring> lines = {L"Successfully waited on program handle: " + app + L"."};
  const std::vector<std::wstring> start = SequenceStart();
  lines.insert(lines.end(), start.begin(), start.end());
  // The copy list was read before the wait; the run command is looked up afresh, in the
  // deleted key, and is not found; the deleted key no longer holds the list read at the
  // start, so nothing is deleted.
  lines.push_back(L"Succeeded to update new file...");
  lines.push_back(L"The command list changed during the run: it is left for the next run.");
  lines.push_back(kExitLine);
  const std::string log = pstest::NormalizedLog(helper_.log);
  const size_t at = log.find(pstest::ExpectedLog({lines.front()}));
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.substr(at), pstest::ExpectedLog(lines));

  EXPECT_EQ(payload_->CountDestinations(FileState::New), kFiles);
  EXPECT_EQ(pstest::ReadCommandValues(), next);
  EXPECT_FALSE(pstest::Exists(root_ + L"\\next.dll"));
  EXPECT_FALSE(pstest::Exists(backup_));
}

}  // namespace
