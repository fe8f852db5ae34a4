// PostSetup in a hostile environment: variables missing or 32,000 units long, its log
// held by another program, names with characters above U+00FF. Every run must end with
// 0, carry out its action, and log what it can without writing past any buffer.
#include <gtest/gtest.h>
#include <aclapi.h>

#include <regex>

#include "common/text_format.h"
#include "postsetup/dispatch.h"
#include "postsetup/log_file.h"
#include "postsetup/logon_user.h"
#include "postsetup/uninstall_cleanup.h"
#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

using pstest::Env;
using pstest::PostSetupLogBytes;
using Environment = std::vector<std::pair<std::wstring, std::optional<std::wstring>>>;

constexpr wchar_t kQuickLaunch[] = L"\\MicroSoft\\Internet Explorer\\Quick Launch\\Orvane Parcel Studio 2.lnk";
constexpr wchar_t kDesktop[] = L"\\DeskTop\\Orvane Parcel Studio 2.lnk";
constexpr wchar_t kStartMenu[] = L"\\MicroSoft\\Windows\\Start Menu\\Programs\\Orvane";
constexpr wchar_t kProductKey[] = L"Software\\Orvane\\Parcel Studio2";
constexpr wchar_t kUpdateKey[] = L"Software\\Orvane\\Parcel Studio2\\Update";
constexpr size_t kLongValueUnits = 32000;

// A path without a drive is on C:, the current drive of every PostSetup run here.
std::wstring OnC(const std::wstring& path) { return path[0] == L'\\' ? L"C:" + path : path; }

void MakeFolders(const std::wstring& folder) {
  for (size_t at = folder.find(L'\\', 3);; at = folder.find(L'\\', at + 1)) {
    CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    if (at == std::wstring::npos) break;
  }
}

void MakeShortcut(const std::wstring& given) {
  const std::wstring path = OnC(given);
  MakeFolders(path.substr(0, path.find_last_of(L'\\')));
  ASSERT_TRUE(pstest::WriteBytes(path, "L\0\0\0shortcut")) << "shortcut not made";
}

bool Exists(const std::wstring& path) { return pstest::Exists(OnC(path)); }

// A log text as LogLine writes it: at most 1023 units, a cut one still ending in "\n".
std::wstring AsLogged(const std::wstring& text) {
  if (text.size() <= kLogTextUnits - 1) return text;
  return text.substr(0, kLogTextUnits - 2) + L"\n";
}

// The two lines the removal of a missing path leaves, as logged (cut to the line limit);
// both calls fail with the code given: 2 for a missing file, 3 for a missing folder.
std::vector<std::wstring> FailureLines(const std::wstring& path, const wchar_t* kind, DWORD code) {
  return {AsLogged(Format(L"SetFileAttributes for %ls icon %ls failed error %lu.\n", kind, path.c_str(), code)),
          AsLogged(Format(L"Delete %ls icon %ls failed error %lu.\n", kind, path.c_str(), code))};
}
constexpr DWORD kNoFile = ERROR_FILE_NOT_FOUND;    // 2
constexpr DWORD kNoFolder = ERROR_PATH_NOT_FOUND;  // 3

std::vector<std::wstring> operator+(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool KeyExists(const std::wstring& path) {
  UniqueKey key;
  return RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

void CreateUpdateKeyWithValue() {
  UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  const wchar_t value[] = L"copy \"a\" \"b\"";
  ASSERT_EQ(RegSetValueExW(key.get(), L"q7cmd0", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value),
            ERROR_SUCCESS);
}

bool EveryoneHasFullControl(const std::wstring& folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  UniqueLocal owned(descriptor);
  BYTE world[SECURITY_MAX_SID_SIZE];
  DWORD worldSize = sizeof world;
  if (!dacl || !CreateWellKnownSid(WinWorldSid, nullptr, world, &worldSize)) return false;
  // Full control as far as Wine keeps it: WRITE_DAC and WRITE_OWNER have no mode bits.
  const ACCESS_MASK full = FILE_ALL_ACCESS & ~(WRITE_DAC | WRITE_OWNER);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (EqualSid(const_cast<DWORD*>(&allowed->SidStart), world) && (allowed->Mask & full) == full) return true;
  }
  return false;
}

class Hostile : public testing::Test {
 protected:
  void SetUp() override {
    pstest::RemovePostSetupLog();
    pstest::DeleteProductKey();
    pstest::ClearWineVersion(L"PostSetup.exe");
    staged_ = pstest::StagePostSetup(L"hostile", {{L"ComStandInOk.dll", L"ImageDepot.dll"}});
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"ParcelStudioStandIn.ImageDepot.dll");
    user_ = pstest::OwnAccountName();
    computer_ = pstest::OwnComputerName();
    ASSERT_FALSE(user_.empty() || computer_.empty());
    allUsers_ = Env(L"ALLUSERSPROFILE");
    appData_ = Env(L"APPDATA");
    ASSERT_NE(appData_.find(user_), std::wstring::npos);
    pstest::RemoveTree(allUsers_ + L"\\Orvane");
    pstest::RemoveTree(L"C:\\MicroSoft");
    pstest::RemoveTree(L"C:\\Orvane");
    for (const std::wstring& path : {QuickLaunch(user_), QuickLaunch(Alternate(user_)), Desktop(user_),
                                     Desktop(Alternate(user_))}) {
      DeleteFileW(OnC(path).c_str());
    }
  }
  // The in-process runs work in the staged folder; FreshDir must be able to remove it.
  void TearDown() override { SetCurrentDirectoryW(L"C:\\pstest"); }
  std::string Log() const { return pstest::ReadBytes(pstest::kPostSetupLog); }
  std::wstring Alternate(const std::wstring& name) const { return name + L"." + computer_; }
  std::wstring QuickLaunch(const std::wstring& name) const {
    return *ReplaceAccountName(appData_, user_, name) + kQuickLaunch;
  }
  static std::wstring Desktop(const std::wstring& name) { return L"\\Users\\" + name + kDesktop; }
  std::wstring StartMenu(const wchar_t* file) const { return allUsers_ + kStartMenu + L"\\" + file; }
  std::vector<std::wstring> Head(const std::wstring& argument) const {
    return {L"argv[0] = " + staged_.exe + L", argv[1] = " + argument + L"\n"};
  }
  std::wstring UserLine() const { return L"Logon user is " + computer_ + L"\\" + user_ + L"\n"; }
  bool Registered() const {
    UniqueKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, L"ParcelStudioStandIn.ImageDepot.dll", 0, KEY_READ, key.put()) ==
           ERROR_SUCCESS;
  }
  // Every shortcut of the uninstall action in place, and the update key.
  void MakeUninstallWork() {
    for (const std::wstring& path :
         {QuickLaunch(user_), QuickLaunch(Alternate(user_)), Desktop(user_), Desktop(Alternate(user_)),
          StartMenu(L"Orvane Parcel Studio 2.lnk"), StartMenu(L"Uninstall Parcel Studio 2.lnk")}) {
      MakeShortcut(path);
    }
    CreateUpdateKeyWithValue();
  }
  pstest::StagedPostSetup staged_;
  std::wstring user_, computer_, allUsers_, appData_;
};

// Wine gives every process it starts SystemDrive=C:, whatever the environment handed to
// CreateProcessW (unset, empty, another drive, 32,000 units), so the frame itself is run
// here, in this process, where the variable can really be missing.
TEST_F(Hostile, SystemDriveMissingOrUnusableMeansNoLogAndTheActionStillRuns) {
  const std::wstring drive = Env(L"SystemDrive");
  ASSERT_EQ(drive, L"C:");
  ASSERT_TRUE(SetCurrentDirectoryW(staged_.folder.c_str()));
  // The shell gives the run the user whose keys go.
  pstest::StandIn shell(L"C:\\pstest\\hostile-shell", L"Explorer.EXE");
  const std::optional<std::wstring> values[] = {std::nullopt, L"", L"Q:", std::wstring(kLongValueUnits, L'C')};
  for (const std::optional<std::wstring>& value : values) {
    SCOPED_TRACE(value ? value->size() : size_t{99999});
    pstest::RemovePostSetupLog();
    MakeShortcut(StartMenu(L"Uninstall Parcel Studio 2.lnk"));
    CreateUpdateKeyWithValue();
    ASSERT_TRUE(SetEnvironmentVariableW(L"SystemDrive", value ? value->c_str() : nullptr));
    wchar_t program[] = L"PostSetup.exe";
    wchar_t argument[] = L"U";
    wchar_t* argv[] = {program, argument, nullptr};
    const int exitCode = RunPostSetup(2, argv);
    const bool logged = IsLogFileOpen();
    CloseLogFile();
    SetEnvironmentVariableW(L"SystemDrive", drive.c_str());
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(logged);
    EXPECT_FALSE(pstest::Exists(pstest::kPostSetupLog));
    EXPECT_FALSE(Exists(StartMenu(L"Uninstall Parcel Studio 2.lnk")));
    EXPECT_FALSE(KeyExists(kUpdateKey));
  }
}

TEST_F(Hostile, LogHeldWithoutSharingLosesTheLinesButNotTheWork) {
  const std::string earlier = "from an earlier installation\r\n";
  ASSERT_TRUE(pstest::WriteBytes(pstest::kPostSetupLog, earlier));
  MakeUninstallWork();
  const std::wstring folder = allUsers_ + L"\\Orvane\\Parcel Studio2";
  MakeFolders(folder);
  ASSERT_FALSE(EveryoneHasFullControl(folder)) << "a new folder must not be open to everyone yet";
  {
    // Another program holds the log open without sharing for the three runs.
    UniqueProcessInfo holder = pstest::StartProcess(
        pstest::BinPath(L"AppStandIn.exe"), L"hold --lock " + std::wstring(pstest::kPostSetupLog) +
                                                L" --ready-event hostile-log-held --seconds 600");
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, L"hostile-log-held"));
    const HANDLE waits[2] = {ready.get(), holder.process.get()};
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60000), WAIT_OBJECT_0) << "the holder did not start";
    ASSERT_EQ(CreateFileW(pstest::kPostSetupLog, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    pstest::StandIn shell(L"C:\\pstest\\hostile-shell", L"Explorer.EXE");
    for (const wchar_t* arguments : {L"U", L"P", L""}) {
      SCOPED_TRACE(std::wstring(arguments).size());
      const pstest::CapturedRun run = pstest::RunPostSetup(staged_, arguments);
      EXPECT_TRUE(run.started);
      EXPECT_FALSE(run.timedOut);
      EXPECT_EQ(run.exitCode, 0u);
      EXPECT_EQ(run.console, "");
    }
    TerminateProcess(holder.process.get(), 0);
    WaitForSingleObject(holder.process.get(), 10000);
  }
  // The work of the three runs is done...
  for (const std::wstring& path : {QuickLaunch(user_), Desktop(user_), StartMenu(L"Orvane Parcel Studio 2.lnk")}) {
    EXPECT_FALSE(Exists(path)) << "shortcut left";
  }
  EXPECT_FALSE(KeyExists(kProductKey));
  EXPECT_TRUE(EveryoneHasFullControl(folder));
  EXPECT_TRUE(Registered());
  // ...their lines are lost, and what was in the log is untouched.
  EXPECT_EQ(Log(), earlier);
  // Once released, the log takes the next run's lines after the old ones, and nothing
  // held back from the earlier runs turns up.
  pstest::RunPostSetup(staged_, L"x");
  EXPECT_EQ(Log(), earlier + PostSetupLogBytes(Head(L"x")));
}

TEST_F(Hostile, VariablesOf32000UnitsAreCutInTheLogAndNeverOverrun) {
  MakeUninstallWork();
  // APPDATA: the quick launch paths are far past any path limit; their lines are cut.
  std::wstring appData = L"C:\\pstest\\hostile-long\\" + user_ + L"\\";
  appData += std::wstring(kLongValueUnits - appData.size(), L'a');
  ASSERT_EQ(appData.size(), kLongValueUnits);
  const std::wstring own = *ReplaceAccountName(appData, user_, user_) + kQuickLaunch;
  const std::wstring alternate = *ReplaceAccountName(appData, user_, Alternate(user_)) + kQuickLaunch;
  pstest::StandIn shell(L"C:\\pstest\\hostile-shell", L"Explorer.EXE");
  const Environment longAppData = {{L"APPDATA", appData}, {L"PS_HOSTILE_FILLER", std::wstring(kLongValueUnits, L'f')}};
  pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"U", longAppData);
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::wstring> quickLaunchLines =
      // Far past any path limit: the code is cut off each line.
      FailureLines(own, L"quick launch", kNoFolder) + FailureLines(alternate, L"quick launch", kNoFolder);
  ASSERT_EQ(quickLaunchLines.size(), 4u);
  for (const std::wstring& line : quickLaunchLines) ASSERT_EQ(line.size(), kLogTextUnits - 1);
  EXPECT_EQ(Log(), PostSetupLogBytes(Head(L"U") + std::vector<std::wstring>{L"Uninstall is called.\n", UserLine()} +
                                     quickLaunchLines));
  for (const std::wstring& path : {Desktop(user_), Desktop(Alternate(user_)), StartMenu(L"Orvane Parcel Studio 2.lnk")}) {
    EXPECT_FALSE(Exists(path)) << "shortcut left";
  }
  EXPECT_FALSE(KeyExists(kUpdateKey));

  // ALLUSERSPROFILE: the data folder cannot be reached (the code is the system's), and
  // the start menu lines are cut.
  std::wstring allUsers = L"C:\\pstest\\hostile-long\\";
  allUsers += std::wstring(kLongValueUnits - allUsers.size(), L'p');
  for (const wchar_t* argument : {L"P", L"I"}) {
    SCOPED_TRACE(std::wstring(argument).size());
    pstest::RemovePostSetupLog();
    run = pstest::RunPostSetup(staged_, argument, {{L"ALLUSERSPROFILE", allUsers}});
    EXPECT_EQ(run.exitCode, 0u);
    static const std::regex lines(
        "argv\\[0\\] = [^\r\n]*, argv\\[1\\] = [PI]\r\nCurrent OS version is 6 - Vista or higher\\.\r\n"
        "First SetNamedSecurityInfo call failed: [1-9][0-9]*\r\n(Logon user is [^\r\n]+\r\n)?");
    EXPECT_TRUE(std::regex_match(Log(), lines)) << Log();
  }
  pstest::RemovePostSetupLog();
  run = pstest::RunPostSetup(staged_, L"U", {{L"ALLUSERSPROFILE", allUsers}});
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::wstring> startMenuLines =
      FailureLines(allUsers + kStartMenu + L"\\Orvane Parcel Studio 2.lnk", L"Start Menu", kNoFolder) +
      FailureLines(allUsers + kStartMenu + L"\\Uninstall Parcel Studio 2.lnk", L"Start Menu", kNoFolder);
  ASSERT_EQ(startMenuLines.size(), 4u);
  // The quick launch shortcuts were still there; the desktop ones went in the first run.
  EXPECT_FALSE(Exists(QuickLaunch(user_)));
  EXPECT_FALSE(Exists(QuickLaunch(Alternate(user_))));
  const std::vector<std::wstring> rest =
      FailureLines(Desktop(user_), L"DeskTop", kNoFile) + FailureLines(Desktop(Alternate(user_)), L"DeskTop", kNoFile);
  const std::wstring sid = pstest::OwnSid();
  EXPECT_EQ(Log(), PostSetupLogBytes(Head(L"U") + std::vector<std::wstring>{L"Uninstall is called.\n", UserLine()} +
                                     rest + startMenuLines +
                                     std::vector<std::wstring>{
                                         L"RegDeleteKey " + sid + L"\\" + kUpdateKey + L" failed error 2.\n",
                                         L"RegDeleteKey " + sid + L"\\" + kProductKey + L" failed error 2.\n"}));
}

TEST_F(Hostile, AllUsersProfileUnsetPutsTheStartMenuAndDataFolderOnTheCurrentDrive) {
  MakeUninstallWork();
  pstest::StandIn shell(L"C:\\pstest\\hostile-shell", L"Explorer.EXE");
  // The current drive's "\MicroSoft\..." and "\Orvane\..." do not exist: both fail like
  // missing folders; the usual ones must stay untouched.
  pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"U", {{L"ALLUSERSPROFILE", std::nullopt}});
  EXPECT_EQ(run.exitCode, 0u);
  const std::wstring bare = std::wstring(kStartMenu);
  EXPECT_EQ(Log(), PostSetupLogBytes(Head(L"U") + std::vector<std::wstring>{L"Uninstall is called.\n", UserLine()} +
                                     FailureLines(bare + L"\\Orvane Parcel Studio 2.lnk", L"Start Menu", kNoFolder) +
                                     FailureLines(bare + L"\\Uninstall Parcel Studio 2.lnk", L"Start Menu", kNoFolder)));
  EXPECT_TRUE(Exists(StartMenu(L"Orvane Parcel Studio 2.lnk")));
  EXPECT_TRUE(Exists(StartMenu(L"Uninstall Parcel Studio 2.lnk")));
  EXPECT_FALSE(Exists(QuickLaunch(user_)));
  EXPECT_FALSE(KeyExists(kUpdateKey));

  pstest::RemovePostSetupLog();
  run = pstest::RunPostSetup(staged_, L"I", {{L"ALLUSERSPROFILE", std::nullopt}});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console,
            "Please wait, Parcel Studio post installation process is in progress...\r\n"
            "Updating shared data files...\r\n");
  EXPECT_EQ(Log(), PostSetupLogBytes(Head(L"I") + std::vector<std::wstring>{
                                                      L"Current OS version is 6 - Vista or higher.\n",
                                                      L"First SetNamedSecurityInfo call failed: 3\n", UserLine()}));
}

// Without APPDATA the running account's name is in no APPDATA: the user's quick launch
// shortcut is taken from the user's own folder (the user's shell-folder setting and
// profile folder), the alternate form of the name is not tried, and the rest runs as usual.
TEST_F(Hostile, AppDataUnsetTakesTheUsersOwnFolder) {
  MakeUninstallWork();
  pstest::StandIn shell(L"C:\\pstest\\hostile-shell", L"Explorer.EXE");
  const pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"u", {{L"APPDATA", std::nullopt}});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(Log(), PostSetupLogBytes(Head(L"u") + std::vector<std::wstring>{L"Uninstall is called.\n", UserLine()}));
  EXPECT_FALSE(Exists(QuickLaunch(user_)));
  EXPECT_TRUE(Exists(QuickLaunch(Alternate(user_))));
  for (const std::wstring& path : {Desktop(user_), Desktop(Alternate(user_)), StartMenu(L"Orvane Parcel Studio 2.lnk"),
                                   StartMenu(L"Uninstall Parcel Studio 2.lnk")}) {
    EXPECT_FALSE(Exists(path)) << "shortcut left";
  }
  EXPECT_FALSE(KeyExists(kProductKey));
}

// Folder names above U+00FF in APPDATA and ALLUSERSPROFILE: the files are found under
// their real names; the log shows "?" for each such unit.
TEST_F(Hostile, FolderNamesAboveFfAreUsedWholeAndLoggedAsQuestionMarks) {
  const std::wstring root = L"C:\\pstest\\hostile-\x540D\x524D-\xD83D\xDE00";
  pstest::RemoveTree(root);
  const std::wstring appData = root + L"\\" + user_ + L"\\AppData\\Roaming";
  const std::wstring allUsers = root + L"\\\x0100ll \x0416sers";
  const std::wstring own = appData + kQuickLaunch;
  const std::wstring alternate = root + L"\\" + Alternate(user_) + L"\\AppData\\Roaming" + kQuickLaunch;
  MakeShortcut(own);
  MakeShortcut(allUsers + kStartMenu + L"\\Orvane Parcel Studio 2.lnk");
  MakeShortcut(Desktop(user_));
  MakeShortcut(Desktop(Alternate(user_)));
  CreateUpdateKeyWithValue();
  pstest::StandIn shell(L"C:\\pstest\\hostile-shell", L"Explorer.EXE");
  const pstest::CapturedRun run =
      pstest::RunPostSetup(staged_, L"U", {{L"APPDATA", appData}, {L"ALLUSERSPROFILE", allUsers}});
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::wstring> expected =
      Head(L"U") + std::vector<std::wstring>{L"Uninstall is called.\n", UserLine()} +
      FailureLines(alternate, L"quick launch", kNoFolder) +
      FailureLines(allUsers + kStartMenu + L"\\Uninstall Parcel Studio 2.lnk", L"Start Menu", kNoFile);
  ASSERT_EQ(expected.size(), 3u + 4u);
  const std::string log = Log();
  EXPECT_EQ(log, PostSetupLogBytes(expected));
  // Seven units above U+00FF in each path: a surrogate pair is two.
  EXPECT_NE(log.find("hostile-?" "?-?" "?\\"), std::string::npos);
  EXPECT_NE(log.find("\\?ll ?sers\\"), std::string::npos);
  EXPECT_FALSE(Exists(own));
  EXPECT_FALSE(Exists(allUsers + kStartMenu + L"\\Orvane Parcel Studio 2.lnk"));
  EXPECT_FALSE(KeyExists(kUpdateKey));
}

// Wine gives every process the Unix account's name, so a logged-on user whose name has
// units above U+00FF is set here directly, and the clean-up run in this process.
TEST_F(Hostile, AccountNameAboveFfNamesTheRightFilesAndIsLoggedWithQuestionMarks) {
  const std::wstring name = L"J\x00F6rg\x4E2D\xD83D\xDE00";
  const std::wstring root = L"C:\\pstest\\hostile-names";
  pstest::RemoveTree(root);
  const std::wstring appData = root + L"\\" + user_ + L"\\AppData\\Roaming";
  const std::wstring own = root + L"\\" + name + L"\\AppData\\Roaming" + kQuickLaunch;
  const std::wstring alternate = root + L"\\" + Alternate(name) + L"\\AppData\\Roaming" + kQuickLaunch;
  pstest::RemoveTree(L"C:\\Users\\" + name);
  pstest::RemoveTree(L"C:\\Users\\" + Alternate(name));
  MakeShortcut(own);
  MakeShortcut(Desktop(name));
  MakeShortcut(StartMenu(L"Orvane Parcel Studio 2.lnk"));
  MakeShortcut(StartMenu(L"Uninstall Parcel Studio 2.lnk"));
  const std::wstring log = pstest::FreshDir(L"hostile-names-log") + L"\\PostSetup.log";
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\pstest"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", appData.c_str()));
  ASSERT_TRUE(OpenLogFileAt(log));
  LogonUserName = name;
  RemoveShortcuts();
  LogonUserName.clear();
  CloseLogFile();
  SetEnvironmentVariableW(L"APPDATA", appData_.c_str());
  EXPECT_FALSE(Exists(own));
  EXPECT_FALSE(Exists(Desktop(name)));
  EXPECT_FALSE(Exists(StartMenu(L"Orvane Parcel Studio 2.lnk")));
  const std::vector<std::wstring> expected =
      FailureLines(alternate, L"quick launch", kNoFolder) + FailureLines(Desktop(Alternate(name)), L"DeskTop", kNoFolder);
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(pstest::ReadBytes(log), PostSetupLogBytes(expected));
  EXPECT_NE(pstest::ReadBytes(log).find("\\Users\\J\xF6rg???." + std::string(computer_.begin(), computer_.end())),
            std::string::npos);
}

}  // namespace
