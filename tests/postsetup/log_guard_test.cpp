// PostSetup's log at the root of the system drive, where any user may read it and make
// folders and links: a reader who holds the writers' turn, and a folder or a link in the
// log's place. The real PostSetup.exe is run; the run must end soon, do its work, and
// write its lines where they belong or nowhere.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/text_format.h"
#include "tests/support/host_side.h"
#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

using pstest::PostSetupLogBytes;

constexpr wchar_t kStartMenu[] = L"C:\\ProgramData\\MicroSoft\\Windows\\Start Menu\\Programs\\Orvane";
constexpr wchar_t kShortcut[] = L"C:\\ProgramData\\MicroSoft\\Windows\\Start Menu\\Programs\\Orvane\\Orvane Parcel Studio 2.lnk";

// Whatever stands at the log's path, a link or a folder with content included, goes from
// the host: Wine cannot remove a link itself.
void ClearLogPath() {
  ASSERT_EQ(pstest::RunHostShell("rm -rf '" + pstest::HostPath(pstest::kPostSetupLog) + "'"), 0);
  ASSERT_FALSE(pstest::Exists(pstest::kPostSetupLog));
}

class LogGuard : public testing::Test {
 protected:
  void SetUp() override {
    ClearLogPath();
    pstest::DeleteProductKey();
    staged_ = pstest::StagePostSetup(L"log-guard");
    pstest::RemoveTree(kStartMenu);
  }
  void TearDown() override { ClearLogPath(); }
  pstest::StagedPostSetup staged_;
};

// The byte at 2^62 is the writers' turn. A reader holds it for the whole run, through a
// handle opened for reading only, as anyone who may read the log can. "U" without a shell
// writes 16 lines: the run waits for the turn two seconds in all, not two seconds a
// line, and then writes every line all the same.
TEST_F(LogGuard, ATurnHeldByAReaderCostsTheRunItsBoundOnceAndNoLine) {
  const std::string earlier = "from an earlier run\r\n";
  ASSERT_TRUE(pstest::WriteBytes(pstest::kPostSetupLog, earlier));
  UniqueFile reader(CreateFileW(pstest::kPostSetupLog, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(reader) << GetLastError();
  OVERLAPPED turn{};
  turn.OffsetHigh = 0x40000000;
  ASSERT_TRUE(LockFileEx(reader.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn))
      << GetLastError();

  const ULONGLONG start = GetTickCount64();
  const pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"U");
  const ULONGLONG elapsed = GetTickCount64() - start;
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0u);
  // The first line waited its turn for the whole bound; no later line waited at all. Before,
  // each of the 16 lines waited about two seconds (over 30 s here, 8 minutes on Windows).
  EXPECT_GE(elapsed, 2000u);
  EXPECT_LT(elapsed, 15000u);
  std::printf("[log turn] \"U\" took %llu ms with its turn held by a reader\n", elapsed);

  wchar_t appData[MAX_PATH] = {};
  GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH);
  ASSERT_EQ(std::wstring(appData), L"C:\\users\\" + pstest::OwnAccountName() + L"\\AppData\\Roaming");
  const std::wstring computer = pstest::OwnComputerName();
  const wchar_t* quickLaunch = L"\\MicroSoft\\Internet Explorer\\Quick Launch\\Orvane Parcel Studio 2.lnk";
  // Without a shell the user's names are empty: these are the lines of that run.
  std::vector<std::wstring> expected = {L"argv[0] = " + staged_.exe + L", argv[1] = U\n", L"Uninstall is called.\n"};
  struct Removal {
    std::wstring path;
    const wchar_t* kind;
  };
  const Removal removals[] = {
      {L"C:\\users\\\\AppData\\Roaming" + std::wstring(quickLaunch), L"quick launch"},
      {L"C:\\users\\." + computer + L"\\AppData\\Roaming" + quickLaunch, L"quick launch"},
      {L"\\Users\\\\DeskTop\\Orvane Parcel Studio 2.lnk", L"DeskTop"},
      {L"\\Users\\." + computer + L"\\DeskTop\\Orvane Parcel Studio 2.lnk", L"DeskTop"},
      {std::wstring(kStartMenu) + L"\\Orvane Parcel Studio 2.lnk", L"Start Menu"},
      {std::wstring(kStartMenu) + L"\\Uninstall Parcel Studio 2.lnk", L"Start Menu"},
  };
  for (const Removal& removal : removals) {
    expected.push_back(Format(L"SetFileAttributes for %ls icon %ls failed error 3.\n", removal.kind, removal.path.c_str()));
    expected.push_back(Format(L"Delete %ls icon %ls failed error 3.\n", removal.kind, removal.path.c_str()));
  }
  expected.push_back(L"RegDeleteKey \\Software\\Orvane\\Parcel Studio2\\Update failed error 161.\n");
  expected.push_back(L"RegDeleteKey \\Software\\Orvane\\Parcel Studio2 failed error 161.\n");
  ASSERT_EQ(expected.size(), 16u);
  reader.reset();
  EXPECT_EQ(pstest::ReadBytes(pstest::kPostSetupLog), earlier + PostSetupLogBytes(expected));
}

// A folder, a link to a file, a link to a folder, and a link that leads nowhere yet, in
// the log's place: the run has no log, writes nothing where the link leads and creates
// nothing there, and does its work all the same.
TEST_F(LogGuard, NoLogThroughAFolderOrALinkInItsPlace) {
  const std::wstring targets = pstest::FreshDir(L"log-guard-targets");
  const std::wstring file = targets + L"\\system.ini";
  const std::wstring folder = targets + L"\\folder";
  const std::wstring missing = targets + L"\\missing.txt";
  struct Case {
    const char* name;
    std::wstring linkTarget;  // empty: a folder of that name
  };
  const Case cases[] = {
      {"a folder", L""},
      {"a link to a file", file},
      {"a link to a folder", folder},
      {"a link to a file that does not exist", missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLogPath();
    const std::string content = "[boot]\r\nshell=explorer.exe\r\n";
    ASSERT_TRUE(pstest::WriteBytes(file, content));
    pstest::RemoveTree(folder);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    DeleteFileW(missing.c_str());
    if (c.linkTarget.empty()) {
      ASSERT_TRUE(CreateDirectoryW(pstest::kPostSetupLog, nullptr));
    } else {
      pstest::MakeHostLink(c.linkTarget, pstest::kPostSetupLog);
    }
    pstest::RemoveTree(kStartMenu);
    ASSERT_TRUE(CreateDirectoryW(kStartMenu, nullptr)) << GetLastError();
    ASSERT_TRUE(pstest::WriteBytes(kShortcut, "L\0\0\0shortcut"));

    const pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"U");
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_FALSE(pstest::Exists(kShortcut)) << "the action did not run";
    EXPECT_EQ(pstest::ReadBytes(file), content);
    WIN32_FIND_DATAW found{};
    const HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &found);
    ASSERT_NE(listing, INVALID_HANDLE_VALUE);
    size_t entries = 0;
    do {
      if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) ++entries;
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
    EXPECT_EQ(entries, 0u) << "something was made in the linked folder";
    EXPECT_FALSE(pstest::Exists(missing)) << "the link's target was created";
    if (c.linkTarget.empty()) {
      EXPECT_TRUE(RemoveDirectoryW(pstest::kPostSetupLog)) << "the folder is not as it was: " << GetLastError();
    }
  }
}

}  // namespace
