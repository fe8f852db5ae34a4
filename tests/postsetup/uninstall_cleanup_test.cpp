// The uninstall clean-up: shortcuts built from the logged-on user's names and removed,
// and the per-user product keys deleted through HKEY_USERS, by the "U" action.
#include "postsetup/uninstall_cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/text_format.h"
#include "postsetup/app_data_folder.h"
#include "postsetup/log_file.h"
#include "tests/support/host_side.h"
#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

using pstest::Env;
using pstest::PostSetupLogBytes;

TEST(ReplaceAccountName, FirstOccurrenceExactly) {
  struct Case {
    const wchar_t* appData;
    const wchar_t* account;
    const wchar_t* replacement;
    std::optional<std::wstring> result;
  };
  const Case cases[] = {
      {L"C:\\Users\\admin\\AppData\\Roaming", L"admin", L"bob", L"C:\\Users\\bob\\AppData\\Roaming"},
      {L"C:\\Users\\admin\\AppData\\Roaming", L"admin", L"bob.PC", L"C:\\Users\\bob.PC\\AppData\\Roaming"},
      // Only the first occurrence, even where it is not the profile folder.
      {L"C:\\Users\\Users\\AppData\\Roaming", L"Users", L"bob", L"C:\\bob\\Users\\AppData\\Roaming"},
      {L"C:\\Users\\ann\\AppData\\Roaming", L"an", L"bob", L"C:\\Users\\bobn\\AppData\\Roaming"},
      // An empty logged-on user name takes the stretch away.
      {L"C:\\Users\\admin\\AppData\\Roaming", L"admin", L"", L"C:\\Users\\\\AppData\\Roaming"},
      {L"admin", L"admin", L"bob", L"bob"},
      // Case matters; an empty or unreadable running name is no stretch at all.
      {L"C:\\Users\\Admin\\AppData\\Roaming", L"admin", L"bob", std::nullopt},
      {L"C:\\Users\\admin\\AppData\\Roaming", L"", L"bob", std::nullopt},
      {L"", L"admin", L"bob", std::nullopt},
      {L"C:\\Profiles\\adm\\AppData", L"admin", L"bob", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.appData, c.appData + wcslen(c.appData)) << " / "
                                    << std::string(c.account, c.account + wcslen(c.account)));
    EXPECT_EQ(ReplaceAccountName(c.appData, c.account, c.replacement), c.result);
  }
}

// The logged-on user's application-data folder for a run as another account, from the
// user's shell-folder setting and profile folder, as Windows itself gives them.
TEST(UserAppDataFolder, TheSettingAsTheShellTakesItTheProfileListOnlyWhereItsNameIsFixed) {
  struct Case {
    std::optional<std::wstring> setting;
    std::optional<std::wstring> profile;
    bool vista;
    std::optional<std::wstring> folder;
  };
  const std::wstring vistaProfile = L"C:\\Users\\bob";
  const std::wstring xpProfile = L"C:\\Dokumente und Einstellungen\\bob";
  const Case cases[] = {
      // The settings Windows writes.
      {L"%USERPROFILE%\\AppData\\Roaming", vistaProfile, true, L"C:\\Users\\bob\\AppData\\Roaming"},
      {L"%USERPROFILE%\\Anwendungsdaten", xpProfile, false, L"C:\\Dokumente und Einstellungen\\bob\\Anwendungsdaten"},
      {L"%USERPROFILE%\\Application Data", L"C:\\Documents and Settings\\bob", false,
       L"C:\\Documents and Settings\\bob\\Application Data"},
      {L"%UserProfile%\\AppData\\Roaming", vistaProfile, true, L"C:\\Users\\bob\\AppData\\Roaming"},
      // A profile folder given with a separator at its end.
      {L"%USERPROFILE%\\AppData\\Roaming", L"C:\\Users\\bob\\", true, L"C:\\Users\\bob\\AppData\\Roaming"},
      // Redirected by policy: the setting is the folder, whatever the profile.
      {L"\\\\server\\profiles$\\bob\\AppData", vistaProfile, true, L"\\\\server\\profiles$\\bob\\AppData"},
      {L"D:\\Roaming\\bob\\", std::nullopt, false, L"D:\\Roaming\\bob"},
      // No setting: the fixed name from Vista on, no guess before.
      {std::nullopt, vistaProfile, true, L"C:\\Users\\bob\\AppData\\Roaming"},
      {L"", vistaProfile, true, L"C:\\Users\\bob\\AppData\\Roaming"},
      {std::nullopt, xpProfile, false, std::nullopt},
      {std::nullopt, std::nullopt, true, std::nullopt},
      // What this process cannot know, or is no full path: none.
      {L"%USERPROFILE%\\AppData\\Roaming", std::nullopt, true, std::nullopt},
      {L"%USERPROFILE%\\AppData\\Roaming", L"%SystemDrive%\\Users\\bob", true, std::nullopt},
      {L"%HOMEDRIVE%%HOMEPATH%\\AppData", vistaProfile, true, std::nullopt},
      {L"%USERPROFILE%\\%USERNAME%", vistaProfile, true, std::nullopt},
      {L"AppData\\Roaming", vistaProfile, true, std::nullopt},
      {std::nullopt, L"Users\\bob", true, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::wstring setting = c.setting.value_or(L"(none)");
    SCOPED_TRACE(std::string(setting.begin(), setting.end()));
    EXPECT_EQ(UserAppDataFolder(c.setting, c.profile, c.vista), c.folder);
  }
}

constexpr wchar_t kQuickLaunch[] = L"\\MicroSoft\\Internet Explorer\\Quick Launch\\Orvane Parcel Studio 2.lnk";
constexpr wchar_t kDesktop[] = L"\\DeskTop\\Orvane Parcel Studio 2.lnk";
constexpr wchar_t kStartMenu[] = L"C:\\ProgramData\\MicroSoft\\Windows\\Start Menu\\Programs\\Orvane";

void MakeFolders(const std::wstring& folder) {
  for (size_t at = folder.find(L'\\', 3); ; at = folder.find(L'\\', at + 1)) {
    CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    if (at == std::wstring::npos) break;
  }
}

// PostSetup runs in C:\\pstest\\uninstall: a path without a drive is on C:.
std::wstring OnC(const std::wstring& path) { return path[0] == L'\\' ? L"C:" + path : path; }

bool Exists(const std::wstring& path) { return pstest::Exists(OnC(path)); }

void MakeShortcut(const std::wstring& given, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  const std::wstring path = OnC(given);
  MakeFolders(path.substr(0, path.find_last_of(L'\\')));
  ASSERT_TRUE(pstest::WriteBytes(path, "L\0\0\0shortcut")) << std::string(path.begin(), path.end());
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes));
}

// The lines the removal of a path leaves: the attribute reset's failure with its code,
// then the deletion's; a code of 0 means that step succeeds and leaves no line. The codes
// are Windows' own for each case: 2 for a missing file, 3 for a missing folder on the way.
std::vector<std::wstring> FailureLines(const std::wstring& path, const wchar_t* attributesText,
                                       const wchar_t* deleteText, DWORD attributesCode, DWORD deleteCode) {
  std::vector<std::wstring> lines;
  if (attributesCode != 0) lines.push_back(Format(attributesText, path.c_str(), attributesCode));
  if (deleteCode != 0) lines.push_back(Format(deleteText, path.c_str(), deleteCode));
  return lines;
}
std::vector<std::wstring> QuickLaunchFailure(const std::wstring& path, DWORD attributesCode, DWORD deleteCode) {
  return FailureLines(path, L"SetFileAttributes for quick launch icon %ls failed error %lu.\n",
                      L"Delete quick launch icon %ls failed error %lu.\n", attributesCode, deleteCode);
}
std::vector<std::wstring> DesktopFailure(const std::wstring& path, DWORD attributesCode, DWORD deleteCode) {
  return FailureLines(path, L"SetFileAttributes for DeskTop icon %ls failed error %lu.\n",
                      L"Delete DeskTop icon %ls failed error %lu.\n", attributesCode, deleteCode);
}
std::vector<std::wstring> StartMenuFailure(const std::wstring& path, DWORD attributesCode, DWORD deleteCode) {
  return FailureLines(path, L"SetFileAttributes for Start Menu icon %ls failed error %lu.\n",
                      L"Delete Start Menu icon %ls failed error %lu.\n", attributesCode, deleteCode);
}
constexpr DWORD kNoFile = ERROR_FILE_NOT_FOUND;     // 2
constexpr DWORD kNoFolder = ERROR_PATH_NOT_FOUND;   // 3
constexpr DWORD kThroughALink = ERROR_CANT_ACCESS_FILE;  // 1920

bool KeyExists(const std::wstring& path) {
  UniqueKey key;
  return RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

void CreateKeyWithValue(const std::wstring& path) {
  UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  const wchar_t value[] = L"copy \"a\" \"b\"";
  ASSERT_EQ(RegSetValueExW(key.get(), L"q7cmd0", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value),
            ERROR_SUCCESS);
}

constexpr wchar_t kProductKey[] = L"Software\\Orvane\\Parcel Studio2";
// The system account's APPDATA, as the installer's actions see it.
constexpr wchar_t kSystemProfileAppData[] = L"C:\\windows\\system32\\config\\systemprofile\\AppData\\Roaming";
constexpr wchar_t kUpdateKey[] = L"Software\\Orvane\\Parcel Studio2\\Update";

class Uninstall : public testing::Test {
 protected:
  void SetUp() override {
    pstest::RemovePostSetupLog();
    pstest::DeleteProductKey();
    staged_ = pstest::StagePostSetup(L"uninstall");
    user_ = pstest::OwnAccountName();
    computer_ = pstest::OwnComputerName();
    ASSERT_FALSE(user_.empty() || computer_.empty());
    alternate_ = user_ + L"." + computer_;
    sid_ = pstest::OwnSid();
    appData_ = Env(L"APPDATA");
    ASSERT_NE(appData_.find(user_), std::wstring::npos) << "the test expects its own profile in APPDATA";
    // The desktop must be a folder of this prefix, not a link to the host's home.
    const DWORD desktop = GetFileAttributesW((L"C:\\Users\\" + user_ + L"\\Desktop").c_str());
    ASSERT_NE(desktop, INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(desktop & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the template prefix links the desktop outside";
    pstest::RemoveTree(L"C:\\Users\\" + alternate_);
    pstest::RemoveTree(kStartMenu);
    q1_ = *ReplaceAccountName(appData_, user_, user_) + kQuickLaunch;
    q2_ = *ReplaceAccountName(appData_, user_, alternate_) + kQuickLaunch;
    d1_ = L"\\Users\\" + user_ + kDesktop;
    d2_ = L"\\Users\\" + alternate_ + kDesktop;
    s1_ = std::wstring(kStartMenu) + L"\\Orvane Parcel Studio 2.lnk";
    s2_ = std::wstring(kStartMenu) + L"\\Uninstall Parcel Studio 2.lnk";
    for (const std::wstring& path : {q1_, d1_}) {
      SetFileAttributesW(OnC(path).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(OnC(path).c_str());
    }
  }
  std::string Log() const { return pstest::ReadBytes(pstest::kPostSetupLog); }
  std::vector<std::wstring> Head() const {
    return {L"argv[0] = " + staged_.exe + L", argv[1] = U\n", L"Uninstall is called.\n",
            L"Logon user is " + computer_ + L"\\" + user_ + L"\n"};
  }
  void ExpectUninstallWithoutNames();
  pstest::StagedPostSetup staged_;
  std::wstring user_, computer_, alternate_, sid_, appData_;
  std::wstring q1_, q2_, d1_, d2_, s1_, s2_;
};

std::vector<std::wstring> operator+(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Uninstall, AllSixShortcutsAndBothKeysGo) {
  MakeShortcut(q1_, FILE_ATTRIBUTE_READONLY);
  MakeShortcut(q2_, FILE_ATTRIBUTE_HIDDEN);
  MakeShortcut(d1_, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  MakeShortcut(d2_);
  MakeShortcut(s1_, FILE_ATTRIBUTE_READONLY);
  MakeShortcut(s2_);
  CreateKeyWithValue(kProductKey);
  CreateKeyWithValue(kUpdateKey);
  // A 64-bit shell, as on 64-bit Windows: the 32-bit build may not list its modules, and
  // must find it all the same.
  pstest::StandIn shell(L"C:\\pstest\\uninstall-shell", L"Explorer.EXE");
  ASSERT_EQ(shell.Bits(), 64);
  const pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"U");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(Log(), PostSetupLogBytes(Head()));
  for (const std::wstring& path : {q1_, q2_, d1_, d2_, s1_, s2_}) {
    EXPECT_FALSE(Exists(path)) << std::string(path.begin(), path.end());
  }
  // The start menu folder itself stays.
  EXPECT_TRUE(pstest::Exists(kStartMenu));
  EXPECT_FALSE(KeyExists(kUpdateKey));
  EXPECT_FALSE(KeyExists(kProductKey));
  EXPECT_TRUE(KeyExists(L"Software\\Orvane"));
}

TEST_F(Uninstall, MissingShortcutsAndKeysEachLeaveTheirLines) {
  // The usual case: no profile folders of the alternate form, here no other shortcut
  // either, and the keys already gone.
  MakeShortcut(q1_);
  MakeShortcut(d1_);
  pstest::StandIn shell(L"C:\\pstest\\uninstall-shell", L"Explorer.EXE");
  const std::vector<std::wstring> expected =
      Head() + QuickLaunchFailure(q2_, kNoFolder, kNoFolder) + DesktopFailure(d2_, kNoFolder, kNoFolder) +
      StartMenuFailure(s1_, kNoFolder, kNoFolder) + StartMenuFailure(s2_, kNoFolder, kNoFolder) +
      std::vector<std::wstring>{L"RegDeleteKey " + sid_ + L"\\" + kUpdateKey + L" failed error 2.\n",
                                L"RegDeleteKey " + sid_ + L"\\" + kProductKey + L" failed error 2.\n"};
  ASSERT_EQ(expected.size(), 3u + 8u + 2u);
  pstest::RunPostSetup(staged_, L"U");
  EXPECT_EQ(Log(), PostSetupLogBytes(expected));
  EXPECT_FALSE(Exists(q1_));
  EXPECT_FALSE(Exists(d1_));
}

TEST_F(Uninstall, ProductKeyWithAnotherSubkeyStays) {
  CreateKeyWithValue(kUpdateKey);
  CreateKeyWithValue(std::wstring(kProductKey) + L"\\Other");
  MakeShortcut(q1_);
  MakeShortcut(q2_);
  MakeShortcut(d1_);
  MakeShortcut(d2_);
  MakeShortcut(s1_);
  MakeShortcut(s2_);
  pstest::StandIn shell(L"C:\\pstest\\uninstall-shell", L"Explorer.EXE");
  pstest::RunPostSetup(staged_, L"U");
  // Wine, like Windows, refuses to delete a key that has subkeys: access denied.
  EXPECT_EQ(Log(), PostSetupLogBytes(Head() + std::vector<std::wstring>{L"RegDeleteKey " + sid_ + L"\\" + kProductKey +
                                                                       L" failed error 5.\n"}));
  EXPECT_FALSE(KeyExists(kUpdateKey));
  EXPECT_TRUE(KeyExists(kProductKey));
  EXPECT_TRUE(KeyExists(std::wstring(kProductKey) + L"\\Other"));
}

// No shell, or a shell whose token may not be read (the user comes from the shell's
// token, never from PostSetup's own, which it could read): the names stay empty.
TEST_F(Uninstall, WithoutTheShellsUserNamesAreEmptyAndEveryStepStillRuns) {
  for (const bool lockedShell : {false, true}) {
    SCOPED_TRACE(lockedShell ? "shell with a locked token" : "no shell");
    SetUp();
    pstest::StandIn shell;
    if (lockedShell) shell = pstest::StandIn(L"C:\\pstest\\uninstall-shell", L"Explorer.EXE", L"--lock-token");
    ExpectUninstallWithoutNames();
  }
}

void Uninstall::ExpectUninstallWithoutNames() {
  CreateKeyWithValue(kUpdateKey);
  MakeShortcut(s1_);
  const std::wstring emptyUser = *ReplaceAccountName(appData_, user_, L"") + kQuickLaunch;
  const std::wstring dotComputer = *ReplaceAccountName(appData_, user_, L"." + computer_) + kQuickLaunch;
  std::vector<std::wstring> expected = {L"argv[0] = " + staged_.exe + L", argv[1] = U\n", L"Uninstall is called.\n"};
  expected = expected + QuickLaunchFailure(emptyUser, kNoFolder, kNoFolder) +
             QuickLaunchFailure(dotComputer, kNoFolder, kNoFolder) +
             DesktopFailure(L"\\Users\\" + std::wstring(kDesktop), kNoFolder, kNoFolder) +
             DesktopFailure(L"\\Users\\." + computer_ + kDesktop, kNoFolder, kNoFolder) +
             StartMenuFailure(s2_, kNoFile, kNoFile);
  for (const wchar_t* key : {kUpdateKey, kProductKey}) {
    const std::wstring path = std::wstring(L"\\") + key;
    const LSTATUS code = RegDeleteKeyW(HKEY_USERS, path.c_str());
    // A path that begins with a backslash is refused as a bad path, as the PostSetup page
    // says of error 161.
    ASSERT_EQ(code, ERROR_BAD_PATHNAME);
    expected.push_back(Format(L"RegDeleteKey %ls failed error %ld.\n", path.c_str(), static_cast<long>(code)));
  }
  ASSERT_TRUE(KeyExists(kUpdateKey));
  pstest::RunPostSetup(staged_, L"U");
  EXPECT_EQ(Log(), PostSetupLogBytes(expected));
  EXPECT_FALSE(Exists(s1_));
  EXPECT_TRUE(KeyExists(kUpdateKey));
}

// The installer runs "U" as the system account: its APPDATA is the system profile's,
// which does not carry the account's name ("SYSTEM"), as a profile folder named in
// another letter case does not either. The quick launch shortcut is then taken from the
// logged-on user's own folder (here the one APPDATA names for this account), and the
// alternate form of the name is not tried. Before, both were skipped with a line and the
// shortcut stayed, pointing at a removed program.
TEST_F(Uninstall, AppDataWithoutTheAccountNameTakesTheUsersOwnFolder) {
  std::wstring upper = user_;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  ASSERT_NE(upper, user_);
  for (const std::wstring& appData : {std::wstring(kSystemProfileAppData), L"C:\\Users\\" + upper + L"\\AppData\\Roaming"}) {
    SCOPED_TRACE(std::string(appData.begin(), appData.end()));
    pstest::RemovePostSetupLog();
    for (const std::wstring& path : {q1_, q2_, d1_, d2_, s1_, s2_}) MakeShortcut(path);
    CreateKeyWithValue(kUpdateKey);
    pstest::StandIn shell(L"C:\\pstest\\uninstall-shell", L"Explorer.EXE");
    pstest::RunPostSetup(staged_, L"U", {{L"APPDATA", appData}});
    EXPECT_EQ(Log(), PostSetupLogBytes(Head()));
    EXPECT_FALSE(Exists(q1_)) << "the user's quick launch shortcut stayed";
    EXPECT_TRUE(Exists(q2_));
    for (const std::wstring& path : {d1_, d2_, s1_, s2_}) EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(KeyExists(kUpdateKey));
    DeleteFileW(q2_.c_str());
  }
}

// The user's own shell-folder setting names that user's folder, as the user's shell
// takes it: a redirected folder, or before Vista the language's name for it, with
// "%USERPROFILE%" standing for the profile folder of the profile list (here the
// account's name in C:\users). Without a setting, Vista and later have "AppData\Roaming"
// under the profile folder; before Vista that name is the language's and is not
// guessed. A setting that names another variable of the user's environment is not
// guessed either: then the shortcuts are skipped with their line, as without a user.
TEST_F(Uninstall, AsTheSystemAccountTheUsersShellFolderSettingNamesTheFolder) {
  const std::wstring profile = L"C:\\users\\" + user_;
  ASSERT_EQ(q1_, profile + L"\\AppData\\Roaming" + kQuickLaunch);
  const std::wstring shellFolders =
      sid_ + L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  struct Setting {
    UniqueKey key;
    ~Setting() { Set(L"%USERPROFILE%\\AppData\\Roaming"); }
    void Set(const std::optional<std::wstring>& value) const {
      if (!value) {
        RegDeleteValueW(key.get(), L"AppData");
        return;
      }
      ASSERT_EQ(RegSetValueExW(key.get(), L"AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                               static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
  } setting;
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, shellFolders.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, setting.key.put()),
            ERROR_SUCCESS);
  const std::wstring skipped = L"Quick launch icons skipped: account name " + user_ + L" not found in APPDATA " +
                               kSystemProfileAppData + L".\n";
  struct Case {
    const char* name;
    const wchar_t* windows;  // Wine's version for PostSetup.exe; null: the prefix's, Windows 7
    std::optional<std::wstring> setting;
    std::wstring folder;  // the folder whose quick launch shortcut goes; empty: none goes
  };
  const Case cases[] = {
      {"the usual setting", nullptr, L"%USERPROFILE%\\AppData\\Roaming", profile + L"\\AppData\\Roaming"},
      {"the variable in other letters", nullptr, L"%userprofile%\\AppData\\Roaming", profile + L"\\AppData\\Roaming"},
      {"a German Windows XP", L"winxp", L"%USERPROFILE%\\Anwendungsdaten", profile + L"\\Anwendungsdaten"},
      {"a redirected folder", nullptr, L"C:\\pstest\\redirected\\" + user_ + L"\\AppData",
       L"C:\\pstest\\redirected\\" + user_ + L"\\AppData"},
      {"no setting", nullptr, std::nullopt, profile + L"\\AppData\\Roaming"},
      {"no setting before Vista", L"winxp", std::nullopt, L""},
      {"another variable", nullptr, L"%HOMESHARE%\\AppData", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pstest::RemovePostSetupLog();
    pstest::ClearWineVersion(L"PostSetup.exe");
    if (c.windows) pstest::SetWineVersion(L"PostSetup.exe", c.windows);
    setting.Set(c.setting);
    pstest::RemoveTree(L"C:\\pstest\\redirected");
    pstest::RemoveTree(profile + L"\\Anwendungsdaten");
    const std::wstring shortcut = c.folder.empty() ? q1_ : c.folder + kQuickLaunch;
    for (const std::wstring& path : {shortcut, q1_, d1_, d2_, s1_, s2_}) MakeShortcut(path);
    pstest::StandIn shell(L"C:\\pstest\\uninstall-shell", L"Explorer.EXE");
    pstest::RunPostSetup(staged_, L"U", {{L"APPDATA", std::wstring(kSystemProfileAppData)}});
    pstest::ClearWineVersion(L"PostSetup.exe");
    std::vector<std::wstring> expected = Head();
    if (c.folder.empty()) expected.push_back(skipped);
    expected = expected + std::vector<std::wstring>{L"RegDeleteKey " + sid_ + L"\\" + kUpdateKey + L" failed error 2.\n",
                                                    L"RegDeleteKey " + sid_ + L"\\" + kProductKey + L" failed error 2.\n"};
    EXPECT_EQ(Log(), PostSetupLogBytes(expected));
    EXPECT_EQ(Exists(shortcut), c.folder.empty());
    // The shortcut of the account's usual folder goes only when that is the user's folder.
    EXPECT_EQ(Exists(q1_), c.folder.empty() || shortcut != q1_);
    for (const std::wstring& path : {d1_, d2_, s1_, s2_}) EXPECT_FALSE(Exists(path));
  }
  pstest::RemoveTree(L"C:\\pstest\\redirected");
  pstest::RemoveTree(profile + L"\\Anwendungsdaten");
}

TEST_F(Uninstall, OnlyTheFirstOccurrenceOfTheAccountNameIsReplaced) {
  const std::wstring appData = L"C:\\pstest\\" + user_ + L"\\profiles\\" + user_ + L"\\AppData\\Roaming";
  const std::wstring own = appData + kQuickLaunch;
  const std::wstring alternate =
      L"C:\\pstest\\" + alternate_ + L"\\profiles\\" + user_ + L"\\AppData\\Roaming" + kQuickLaunch;
  pstest::RemoveTree(L"C:\\pstest\\" + user_);
  pstest::RemoveTree(L"C:\\pstest\\" + alternate_);
  MakeShortcut(own);
  MakeShortcut(alternate);
  MakeShortcut(d1_);
  MakeShortcut(d2_);
  MakeShortcut(s1_);
  MakeShortcut(s2_);
  CreateKeyWithValue(kUpdateKey);
  pstest::StandIn shell(L"C:\\pstest\\uninstall-shell", L"Explorer.EXE");
  pstest::RunPostSetup(staged_, L"U", {{L"APPDATA", appData}});
  EXPECT_EQ(Log(), PostSetupLogBytes(Head()));
  EXPECT_FALSE(Exists(own));
  EXPECT_FALSE(Exists(alternate));
}

// The file system sets letter case aside for every letter that has one: start menu
// shortcuts in a folder "äll" asked for as "ÄLL" are those shortcuts, and go. Before,
// names were compared with A to Z only, and each was refused as reached through a link
// (both lines with 1920) and stayed.
TEST_F(Uninstall, ShortcutsAskedForInOtherLettersGo) {
  const std::wstring root = pstest::FreshDir(L"uninstall-case");
  const std::wstring programs = L"\\MicroSoft\\Windows\\Start Menu\\Programs\\Orvane\\";
  const std::wstring onDisk[] = {root + L"\\\x00E4ll" + programs + L"Orvane Parcel Studio 2.lnk",
                                 root + L"\\\x00E4ll" + programs + L"Uninstall Parcel Studio 2.lnk"};
  for (const std::wstring& path : {q1_, q2_, d1_, d2_, onDisk[0], onDisk[1]}) MakeShortcut(path);
  CreateKeyWithValue(kUpdateKey);
  pstest::StandIn shell(L"C:\\pstest\\uninstall-shell", L"Explorer.EXE");
  pstest::RunPostSetup(staged_, L"U", {{L"ALLUSERSPROFILE", root + L"\\\x00C4LL"}});
  EXPECT_EQ(Log(), PostSetupLogBytes(Head()));
  for (const std::wstring& path : {q1_, q2_, d1_, d2_, onDisk[0], onDisk[1]}) {
    EXPECT_FALSE(Exists(path)) << std::string(path.begin(), path.end());
  }
}

TEST_F(Uninstall, ALockedShortcutIsLoggedAndTheRestGoes) {
  for (const std::wstring& path : {q1_, q2_, d1_, d2_, s1_, s2_}) MakeShortcut(path);
  CreateKeyWithValue(kUpdateKey);
  pstest::StandIn shell(L"C:\\pstest\\uninstall-shell", L"Explorer.EXE");
  UniqueFile held(CreateFileW(OnC(d2_).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  // The attributes of a file held open without sharing can be reset; it cannot be deleted.
  const std::vector<std::wstring> lockedLines = DesktopFailure(d2_, 0, ERROR_SHARING_VIOLATION);
  pstest::RunPostSetup(staged_, L"U");
  held.reset();
  EXPECT_EQ(Log(), PostSetupLogBytes(Head() + lockedLines));
  for (const std::wstring& path : {q1_, q2_, d1_, s1_, s2_}) EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(d2_));
  EXPECT_FALSE(KeyExists(kProductKey));
}

// A folder named like a shortcut: its attributes are reset, but it is no file to delete
// (5). The one line carries the deletion's own code, not the attribute reset's.
TEST_F(Uninstall, AFolderInAShortcutsPlaceLeavesOnlyTheDeletionLine) {
  for (const std::wstring& path : {q1_, q2_, d2_, s1_, s2_}) MakeShortcut(path);
  MakeFolders(OnC(d1_));
  pstest::StandIn shell(L"C:\\pstest\\uninstall-shell", L"Explorer.EXE");
  pstest::RunPostSetup(staged_, L"U");
  const std::vector<std::wstring> expected =
      Head() + DesktopFailure(d1_, 0, ERROR_ACCESS_DENIED) +
      std::vector<std::wstring>{L"RegDeleteKey " + sid_ + L"\\" + kUpdateKey + L" failed error 2.\n",
                                L"RegDeleteKey " + sid_ + L"\\" + kProductKey + L" failed error 2.\n"};
  EXPECT_EQ(Log(), PostSetupLogBytes(expected));
  EXPECT_TRUE(RemoveDirectoryW(OnC(d1_).c_str())) << GetLastError();
}

// A link on the way to a shortcut (a folder of the path, or the shortcut itself) leads
// elsewhere: the file there, read-only, hidden and system, keeps its attributes and
// stays, and each refused shortcut leaves both its lines. The other shortcuts go.
TEST_F(Uninstall, NothingIsResetOrDeletedThroughALink) {
  const std::wstring victims = L"C:\\pstest\\uninstall-victims";
  const std::wstring linkedFolder = victims + L"\\folder";
  const std::wstring linkedFile = victims + L"\\file.lnk";
  const std::wstring alternateProfile = L"C:\\Users\\" + alternate_;
  struct Case {
    const char* name;
    std::wstring link;                  // made a link...
    std::wstring target;                // ...to this
    std::vector<std::wstring> victims;  // files there that must stay as they are
    std::vector<std::wstring> refused;  // the shortcuts that leave their lines
  };
  const std::wstring quickLaunchFolder = q2_.substr(0, q2_.find_last_of(L'\\'));
  const Case cases[] = {
      {"desktop folder a link", alternateProfile + L"\\DeskTop", linkedFolder,
       {linkedFolder + L"\\Orvane Parcel Studio 2.lnk"}, {d2_}},
      {"shortcut a link to a file", OnC(d2_), linkedFile, {linkedFile}, {d2_}},
      {"quick launch folder a link", quickLaunchFolder, linkedFolder,
       {linkedFolder + L"\\Orvane Parcel Studio 2.lnk"}, {q2_}},
      {"start menu folder a link", kStartMenu, linkedFolder,
       {linkedFolder + L"\\Orvane Parcel Studio 2.lnk", linkedFolder + L"\\Uninstall Parcel Studio 2.lnk"},
       {s1_, s2_}},
  };
  const auto removeLinks = [&] {
    for (const std::wstring& place : {alternateProfile, std::wstring(kStartMenu), victims}) {
      ASSERT_EQ(pstest::RunHostShell("rm -rf '" + pstest::HostPath(place) + "'"), 0);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pstest::RemovePostSetupLog();
    removeLinks();
    MakeFolders(linkedFolder);
    std::vector<DWORD> attributes;
    for (const std::wstring& victim : c.victims) {
      MakeShortcut(victim, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
      attributes.push_back(GetFileAttributesW(victim.c_str()));
      ASSERT_NE(attributes.back() & FILE_ATTRIBUTE_READONLY, 0u);
    }
    MakeFolders(c.link.substr(0, c.link.find_last_of(L'\\')));
    pstest::MakeHostLink(c.target, c.link);
    ASSERT_NE(GetFileAttributesW(c.link.c_str()), INVALID_FILE_ATTRIBUTES);
    const std::wstring all[] = {q1_, q2_, d1_, d2_, s1_, s2_};
    std::vector<std::wstring> expected = Head();
    for (const std::wstring& path : all) {
      if (std::find(c.refused.begin(), c.refused.end(), path) == c.refused.end()) {
        MakeShortcut(path);
        continue;
      }
      const bool startMenu = path == s1_ || path == s2_;
      const bool quickLaunch = path == q1_ || path == q2_;
      expected = expected + (quickLaunch ? QuickLaunchFailure(path, kThroughALink, kThroughALink)
                             : startMenu ? StartMenuFailure(path, kThroughALink, kThroughALink)
                                         : DesktopFailure(path, kThroughALink, kThroughALink));
    }
    CreateKeyWithValue(kUpdateKey);
    pstest::StandIn shell(L"C:\\pstest\\uninstall-shell", L"Explorer.EXE");
    pstest::RunPostSetup(staged_, L"U");
    EXPECT_EQ(Log(), PostSetupLogBytes(expected));
    for (size_t i = 0; i < c.victims.size(); ++i) {
      EXPECT_EQ(GetFileAttributesW(c.victims[i].c_str()), attributes[i])
          << std::string(c.victims[i].begin(), c.victims[i].end());
    }
    for (const std::wstring& path : all) {
      if (std::find(c.refused.begin(), c.refused.end(), path) == c.refused.end()) {
        EXPECT_FALSE(Exists(path));
      }
    }
    EXPECT_FALSE(KeyExists(kUpdateKey));
  }
  removeLinks();
}

}  // namespace
