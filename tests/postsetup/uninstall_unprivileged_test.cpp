// The uninstall clean-up run by an account without every right on a shortcut. Wine makes
// no access checks for root, so this program runs as an unprivileged user (its name
// says so: tests/CMakeLists.txt), for whom Wine refuses to change a file that the user
// may not write, while the file may still be deleted from a folder the user may write.
#include <gtest/gtest.h>

#include "common/text_format.h"
#include "tests/support/host_side.h"
#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

using pstest::PostSetupLogBytes;

constexpr wchar_t kStartMenu[] = L"C:\\ProgramData\\MicroSoft\\Windows\\Start Menu\\Programs\\Orvane";

// The right to change a shortcut's attributes and the right to delete it are asked for
// together first; an account that has only the second must still see the shortcut go,
// as it would by two separate calls. Before, the open that asked for both was refused
// and neither step was made: both lines with 5, and the shortcut stayed.
TEST(UninstallUnprivileged, AShortcutThatMayBeDeletedButNotChangedStillGoes) {
  pstest::RemovePostSetupLog();
  pstest::DeleteProductKey();
  const pstest::StagedPostSetup staged = pstest::StagePostSetup(L"uninstall-unprivileged");
  pstest::RemoveTree(kStartMenu);
  ASSERT_TRUE(CreateDirectoryW(kStartMenu, nullptr)) << GetLastError();
  const std::wstring shortcut = std::wstring(kStartMenu) + L"\\Orvane Parcel Studio 2.lnk";
  ASSERT_TRUE(pstest::WriteBytes(shortcut, "L\0\0\0shortcut"));
  // Readable by its owner, this user, and writable only by the group: the user may not
  // change it, and it counts as no read-only file.
  ASSERT_EQ(pstest::RunHostShell("chmod 0464 '" + pstest::HostPath(shortcut) + "'"), 0);
  {
    UniqueFile change(CreateFileW(shortcut.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_FALSE(change) << "this user may change the shortcut: the test cannot show the split";
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    UniqueFile remove(CreateFileW(shortcut.c_str(), FILE_READ_ATTRIBUTES | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(remove) << "this user may not delete the shortcut: " << GetLastError();
  }

  // No shell: the user's names are empty, and these are the lines of that run.
  const pstest::CapturedRun run = pstest::RunPostSetup(staged, L"U");
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_FALSE(pstest::Exists(shortcut)) << "the shortcut stayed";

  const std::wstring account = pstest::OwnAccountName();
  const std::wstring computer = pstest::OwnComputerName();
  wchar_t appData[MAX_PATH] = {};
  GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH);
  ASSERT_EQ(std::wstring(appData), L"C:\\users\\" + account + L"\\AppData\\Roaming");
  const std::wstring quickLaunch = L"\\MicroSoft\\Internet Explorer\\Quick Launch\\Orvane Parcel Studio 2.lnk";
  std::vector<std::wstring> expected = {L"argv[0] = " + staged.exe + L", argv[1] = U\n", L"Uninstall is called.\n"};
  struct Removal {
    std::wstring path;
    const wchar_t* kind;
    DWORD attributesCode;
    DWORD deleteCode;  // 0: deleted, no line
  };
  const Removal removals[] = {
      {L"C:\\users\\\\AppData\\Roaming" + quickLaunch, L"quick launch", 3, 3},
      {L"C:\\users\\." + computer + L"\\AppData\\Roaming" + quickLaunch, L"quick launch", 3, 3},
      {L"\\Users\\\\DeskTop\\Orvane Parcel Studio 2.lnk", L"DeskTop", 3, 3},
      {L"\\Users\\." + computer + L"\\DeskTop\\Orvane Parcel Studio 2.lnk", L"DeskTop", 3, 3},
      {shortcut, L"Start Menu", 5, 0},
      {std::wstring(kStartMenu) + L"\\Uninstall Parcel Studio 2.lnk", L"Start Menu", 2, 2},
  };
  for (const Removal& removal : removals) {
    expected.push_back(Format(L"SetFileAttributes for %ls icon %ls failed error %lu.\n", removal.kind,
                              removal.path.c_str(), removal.attributesCode));
    if (removal.deleteCode != 0) {
      expected.push_back(
          Format(L"Delete %ls icon %ls failed error %lu.\n", removal.kind, removal.path.c_str(), removal.deleteCode));
    }
  }
  expected.push_back(L"RegDeleteKey \\Software\\Orvane\\Parcel Studio2\\Update failed error 161.\n");
  expected.push_back(L"RegDeleteKey \\Software\\Orvane\\Parcel Studio2 failed error 161.\n");
  EXPECT_EQ(pstest::ReadBytes(pstest::kPostSetupLog), PostSetupLogBytes(expected));
}

}  // namespace
