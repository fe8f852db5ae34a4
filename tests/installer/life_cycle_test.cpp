// The installer's life cycle under the prefix's real msiexec, as on 64-bit Windows: the
// 32-bit package ParcelStudio.msi of the build under test (the shipped build) installs
// silently into Program Files (x86), runs PostSetup "I" and "D", and uninstalls with "U"
// before its files go. A 64-bit stand-in named Explorer.EXE plays the user's shell, so
// that PostSetup finds the logged-on user. The longer life cycle adds the next release's
// package ParcelStudioUpgrade.msi (a major upgrade), a repair, an update through Helper and
// an installation that fails and a second one that repairs it.
#include <windows.h>
#include <aclapi.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t value[32767] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, 32767);
  return std::wstring(value, n < 32767 ? n : 0);
}

std::wstring Msiexec() {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  return std::wstring(system) + L"\\msiexec.exe";
}

// The log's lines, each without its CR LF.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The access an allowed entry for Everyone gives on path (0 when there is none). Wine keeps
// a grant as Unix mode bits: full control reads back without WRITE_DAC and WRITE_OWNER.
ACCESS_MASK EveryoneAccess(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return 0;
  ACCESS_MASK mask = 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(&allowed->SidStart, &sid)) {
      if (std::wstring(sid) == L"S-1-1-0") mask |= allowed->Mask;
      LocalFree(sid);
    }
  }
  LocalFree(descriptor);
  return mask;
}
constexpr ACCESS_MASK kFullControlKept = FILE_ALL_ACCESS & ~(WRITE_DAC | WRITE_OWNER);

// A text as PostSetup logs it: each unit up to U+00FF as that byte, any other as "?".
// The verbose log's "Action start" and "Action ended" lines, as "start <action>" and
// "ended <action>", in order.
std::vector<std::string> ActionEvents(const std::string& log) {
  std::vector<std::string> events;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    for (const std::string kind : {"start", "ended"}) {
      if (line.rfind("Action " + kind + " ", 0) != 0) continue;
      const size_t name = line.find(": ");
      const size_t dot = line.find('.', name);
      if (name != std::string::npos && dot != std::string::npos)
        events.push_back(kind + " " + line.substr(name + 2, dot - name - 2));
    }
  }
  return events;
}

// Whether these events occur in the log in this order (each at its last occurrence: Wine
// logs the deferred actions once while it writes the script and once as it runs them).
testing::AssertionResult InOrder(const std::vector<std::string>& events,
                                 const std::vector<std::string>& order) {
  long previous = -1;
  for (const std::string& event : order) {
    long at = -1;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i] == event) at = static_cast<long>(i);
    }
    if (at < 0) return testing::AssertionFailure() << "\"" << event << "\" is not in the log";
    if (at <= previous) return testing::AssertionFailure() << "\"" << event << "\" is out of order";
    previous = at;
  }
  return testing::AssertionSuccess();
}

bool Contains(const std::vector<std::string>& events, const std::string& event) {
  for (const std::string& e : events) {
    if (e == event) return true;
  }
  return false;
}

std::string Latin1(const std::wstring& text) {
  std::string bytes;
  for (wchar_t unit : text) bytes += unit <= 0xFF ? static_cast<char>(unit) : '?';
  return bytes;
}

// A property of the package (its Property table); empty when it cannot be read.
std::wstring PackageProperty(const std::wstring& package, const wchar_t* name) {
  MSIHANDLE database = 0;
  if (MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &database) != ERROR_SUCCESS) return L"";
  std::wstring value;
  MSIHANDLE view = 0;
  const std::wstring query = L"SELECT `Value` FROM `Property` WHERE `Property` = '" + std::wstring(name) + L"'";
  if (MsiDatabaseOpenViewW(database, query.c_str(), &view) == ERROR_SUCCESS &&
      MsiViewExecute(view, 0) == ERROR_SUCCESS) {
    MSIHANDLE record = 0;
    if (MsiViewFetch(view, &record) == ERROR_SUCCESS) {
      wchar_t text[256] = {};
      DWORD units = 256;
      if (MsiRecordGetStringW(record, 1, text, &units) == ERROR_SUCCESS) value.assign(text, units);
      MsiCloseHandle(record);
    }
  }
  if (view) MsiCloseHandle(view);
  MsiCloseHandle(database);
  return value;
}

// The DisplayVersion of every product registered for removal (the Uninstall key, in the
// 32-bit view a 32-bit package writes) under the name of ours.
std::vector<std::wstring> RegisteredVersions() {
  std::vector<std::wstring> versions;
  HKEY uninstall = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                    KEY_READ | KEY_WOW64_32KEY, &uninstall) != ERROR_SUCCESS)
    return versions;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD units = 256;
    if (RegEnumKeyExW(uninstall, i, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    auto read = [&](const wchar_t* value) {
      wchar_t data[256] = {};
      DWORD bytes = sizeof(data) - sizeof(wchar_t);
      if (RegGetValueW(uninstall, name, value, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS)
        return std::wstring();
      return std::wstring(data);
    };
    if (read(L"DisplayName") == L"Orvane Parcel Studio 2") versions.push_back(read(L"DisplayVersion"));
  }
  RegCloseKey(uninstall);
  return versions;
}

// The installed products registered under an upgrade code.
std::vector<std::wstring> RelatedProducts(const std::wstring& upgradeCode) {
  std::vector<std::wstring> products;
  wchar_t product[39];
  for (DWORD i = 0; MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, i, product) == ERROR_SUCCESS; ++i) {
    products.push_back(product);
  }
  return products;
}

bool ProductKeyExists() {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2", 0, KEY_READ, &key);
  if (key) RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// The names in a folder that begin with prefix.
std::vector<std::wstring> NamesStarting(const std::wstring& folder, const std::wstring& prefix) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

class LifeCycle : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pstest::ProgramBits(), 32) << "the installer packs the shipped 32-bit build";
    package_ = pstest::BinPath(L"ParcelStudio.msi");
    ASSERT_TRUE(pstest::Exists(package_)) << Latin1(package_);
    const std::wstring programFiles = Env(L"ProgramFiles(x86)");
    ASSERT_FALSE(programFiles.empty()) << "not a WoW64 prefix";
    installDir_ = programFiles + L"\\Orvane\\Parcel Studio 2";
    dataDir_ = Env(L"ALLUSERSPROFILE") + L"\\Orvane\\Parcel Studio2";
    postSetup_ = installDir_ + L"\\PostSetup.exe";
    user_ = pstest::OwnAccountName();
    computer_ = pstest::OwnComputerName();
    ASSERT_FALSE(user_.empty() || computer_.empty());
    work_ = pstest::FreshDir(L"lifecycle");
    pstest::RemovePostSetupLog();
    pstest::DeleteProductKey();
    // Wine registers the DHTML class itself: without that, "D" has something to install.
    pstest::RemoveDhtmlEditKey();
    shell_ = pstest::StandIn(work_, L"Explorer.EXE");
  }

  // The PostSetup log's lines from index `from` on.
  std::vector<std::string> LogFrom(size_t from) const {
    std::vector<std::string> lines = Lines(pstest::ReadBytes(pstest::kPostSetupLog));
    return from < lines.size() ? std::vector<std::string>(lines.begin() + from, lines.end())
                               : std::vector<std::string>{};
  }
  std::string ArgumentLine(const wchar_t* argument) const {
    return Latin1(L"argv[0] = " + postSetup_ + L", argv[1] = " + argument);
  }
  std::string LogonLine() const { return Latin1(L"Logon user is " + computer_ + L"\\" + user_); }

  // Runs msiexec with these arguments, silently, with a verbose log `name`.log in the test's
  // folder; returns its exit code and the log's events, and prints the log when the exit
  // code is not the one expected.
  struct MsiRun {
    DWORD exitCode = 0;
    std::vector<std::string> events;
  };
  MsiRun RunMsiexec(const std::wstring& arguments, const std::wstring& name, DWORD expected = 0) const {
    const std::wstring log = work_ + L"\\" + name + L".log";
    const pstest::ProcessResult run =
        pstest::RunProcess(Msiexec(), arguments + L" /qn /l*v \"" + log + L"\"", 300000);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut) << Latin1(name);
    const std::string text = pstest::ReadBytes(log);
    EXPECT_EQ(run.exitCode, expected) << "msiexec " << Latin1(arguments) << ", its log:\n" << text;
    return {run.exitCode, ActionEvents(text)};
  }

  // Waits until "D", started without waiting by the installation that put lines from index
  // `from` into PostSetup's log, has finished: it found the DHTML component, or it started
  // the DHTML package and logged that installation's return code.
  bool WaitForDhtmlEdit(size_t from) const {
    return pstest::WaitFor(
        [&] {
          std::string lines;
          for (const std::string& line : LogFrom(from)) {
            if (line == "DHTMLEdit was installed before.") return true;
            lines += line + "\r\n";
          }
          return pstest::InstallReturnCode(lines) != -1 && pstest::DhtmlEditKeyExists();
        },
        180000);
  }

  // PostSetup's lines for "I" and then "D" when the DHTML component is there already, as an
  // installation of an installed product (an upgrade, a repair) writes them.
  std::vector<std::string> InstallLinesDhtmlPresent() const {
    return {ArgumentLine(L"I"), "Current OS version is 6 - Vista or higher.", LogonLine(),
            ArgumentLine(L"D"), "Current OS version is 6 - Vista or higher.", "DHTMLEdit was installed before."};
  }

  std::wstring package_, installDir_, dataDir_, postSetup_, user_, computer_, work_;
  pstest::StandIn shell_;
};

// The files the package puts into the install folder.
const wchar_t* const kInstalledFiles[] = {
    L"Helper.exe", L"Update.exe", L"PostSetup.exe", L"mres000.dll",
    L"AppStandIn.exe", L"vcredist_x86.exe", L"DhtmlEd.msi"};

TEST_F(LifeCycle, SilentInstallThenUninstall) {
  // Install: msiexec /i /qn with a verbose log.
  const MsiRun install = RunMsiexec(L"/i \"" + package_ + L"\"", L"install");
  ASSERT_EQ(install.exitCode, 0u);
  // "I" runs in the script after the files are in place; "D" after the script has ended.
  const std::vector<std::string>& installEvents = install.events;
  EXPECT_TRUE(InOrder(installEvents, {"start InstallFiles", "start PostSetupInstall",
                                      "ended InstallFinalize", "start PostSetupDhtmlEdit"}));
  EXPECT_FALSE(Contains(installEvents, "start PostSetupUninstall"));

  for (const wchar_t* file : kInstalledFiles) {
    EXPECT_TRUE(pstest::Exists(installDir_ + L"\\" + file)) << Latin1(file) << " not installed";
  }
  EXPECT_TRUE(pstest::Exists(dataDir_)) << "no data folder " << Latin1(dataDir_);
  EXPECT_EQ(EveryoneAccess(dataDir_) & kFullControlKept, kFullControlKept) << "the data folder is not granted";
  EXPECT_NE(EveryoneAccess(installDir_) & kFullControlKept, kFullControlKept)
      << "a folder that nobody grants is open to everyone as well";

  // "D" was started without waiting: after its pause it starts the DHTML package from the
  // install folder, once the outer installation has ended.
  ASSERT_TRUE(pstest::WaitFor(
      [&] { return pstest::InstallReturnCode(pstest::ReadBytes(pstest::kPostSetupLog)) != -1; }, 180000))
      << pstest::ReadBytes(pstest::kPostSetupLog);
  const std::vector<std::string> installed = LogFrom(0);
  const std::vector<std::string> expected = {
      ArgumentLine(L"I"), "Current OS version is 6 - Vista or higher.", LogonLine(),
      ArgumentLine(L"D"), "Current OS version is 6 - Vista or higher.",
      "DHTMLEdit was not installed before.", "Vista DhtmlEd.msi installation is launched."};
  ASSERT_EQ(installed.size(), expected.size() + 1) << pstest::ReadBytes(pstest::kPostSetupLog);
  EXPECT_EQ(std::vector<std::string>(installed.begin(), installed.end() - 1), expected);
  EXPECT_GT(pstest::InstallReturnCode(pstest::ReadBytes(pstest::kPostSetupLog)), 32)
      << "DhtmlEd.msi was not started from the install folder";
  EXPECT_TRUE(pstest::WaitFor([] { return pstest::DhtmlEditKeyExists(); }, 120000))
      << "the DHTML Editing Component was not registered";

  // What the application and the user leave: Helper's command list and the product's key,
  // and a desktop and a start menu shortcut.
  pstest::SetCommandList({L"COPY \"C:\\new.txt\" \"C:\\old.txt\""});
  const std::wstring desktopLink = L"C:\\Users\\" + user_ + L"\\Desktop\\Orvane Parcel Studio 2.lnk";
  const std::wstring startMenu = Env(L"ALLUSERSPROFILE") + L"\\MicroSoft\\Windows\\Start Menu\\Programs\\Orvane";
  CreateDirectoryW((Env(L"ALLUSERSPROFILE") + L"\\MicroSoft\\Windows\\Start Menu\\Programs").c_str(), nullptr);
  CreateDirectoryW(startMenu.c_str(), nullptr);
  const std::wstring startLink = startMenu + L"\\Orvane Parcel Studio 2.lnk";
  ASSERT_TRUE(pstest::WriteBytes(desktopLink, "link"));
  ASSERT_TRUE(pstest::WriteBytes(startLink, "link"));

  // Uninstall: msiexec /x /qn. "U" runs while PostSetup.exe is still there.
  const size_t before = installed.size();
  const MsiRun uninstall = RunMsiexec(L"/x \"" + package_ + L"\"", L"uninstall");
  ASSERT_EQ(uninstall.exitCode, 0u);

  const std::vector<std::string>& uninstallEvents = uninstall.events;
  EXPECT_TRUE(InOrder(uninstallEvents, {"start InstallInitialize", "start PostSetupUninstall",
                                        "start RemoveFiles", "ended InstallFinalize"}));
  EXPECT_FALSE(Contains(uninstallEvents, "start PostSetupInstall"));
  EXPECT_FALSE(Contains(uninstallEvents, "start PostSetupDhtmlEdit"));

  const std::vector<std::string> removed = LogFrom(before);
  ASSERT_GE(removed.size(), 3u) << pstest::ReadBytes(pstest::kPostSetupLog);
  EXPECT_EQ(std::vector<std::string>(removed.begin(), removed.begin() + 3),
            (std::vector<std::string>{ArgumentLine(L"U"), "Uninstall is called.", LogonLine()}));
  // The shortcuts that do not exist leave their failure lines; those that did, none.
  const std::string desktopPath = Latin1(desktopLink.substr(2));  // logged on the current drive
  for (const std::string& line : removed) {
    EXPECT_EQ(line.find("RegDeleteKey"), std::string::npos) << line;
    EXPECT_EQ(line.find(desktopPath + " failed"), std::string::npos) << line;
    EXPECT_EQ(line.find(Latin1(startLink) + " failed"), std::string::npos) << line;
  }
  EXPECT_FALSE(pstest::Exists(desktopLink));
  EXPECT_FALSE(pstest::Exists(startLink));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  if (key) RegCloseKey(key);

  for (const wchar_t* file : kInstalledFiles) {
    EXPECT_FALSE(pstest::Exists(installDir_ + L"\\" + file)) << Latin1(file) << " left behind";
  }
  EXPECT_FALSE(pstest::Exists(installDir_ + L"\\dhtmled.log"));
  EXPECT_FALSE(pstest::Exists(installDir_)) << "the install folder is left";
  EXPECT_FALSE(pstest::Exists(dataDir_)) << "the empty data folder is left";
  // Their parent folders Orvane go too when no other product of ours left anything there.
  EXPECT_FALSE(pstest::Exists(installDir_.substr(0, installDir_.rfind(L'\\'))));
  EXPECT_FALSE(pstest::Exists(dataDir_.substr(0, dataDir_.rfind(L'\\'))));
}

// Appends bytes to a copy of an installed program: a new build of it that still runs (the
// bytes lie past the image) and differs from the installed file.
std::string NewBuildOf(const std::wstring& installed, const std::wstring& copy) {
  const std::string bytes = pstest::ReadBytes(installed) + "\nPSNEW " + Latin1(copy) + "\n";
  EXPECT_TRUE(pstest::WriteBytes(copy, bytes)) << Latin1(copy);
  return bytes;
}

// Release, then the next release over it (a major upgrade), a repair, an update through
// Helper as the application hands it over, and an uninstall: what each step leaves.
TEST_F(LifeCycle, UpgradeRepairUpdateThroughHelperThenUninstall) {
  const std::wstring upgrade = pstest::BinPath(L"ParcelStudioUpgrade.msi");
  ASSERT_TRUE(pstest::Exists(upgrade)) << Latin1(upgrade);
  const std::wstring oldCode = PackageProperty(package_, L"ProductCode");
  const std::wstring newCode = PackageProperty(upgrade, L"ProductCode");
  const std::wstring newVersion = PackageProperty(upgrade, L"ProductVersion");
  ASSERT_FALSE(oldCode.empty() || newCode.empty() || newVersion.empty());
  ASSERT_NE(oldCode, newCode);

  ASSERT_EQ(RunMsiexec(L"/i \"" + package_ + L"\"", L"install").exitCode, 0u);
  ASSERT_TRUE(WaitForDhtmlEdit(0)) << pstest::ReadBytes(pstest::kPostSetupLog);
  ASSERT_EQ(MsiQueryProductStateW(oldCode.c_str()), INSTALLSTATE_DEFAULT);

  // The user's update list and shortcuts, left by the application and the user.
  const std::vector<std::wstring> list = {L"COPY \"C:\\new.txt\" \"C:\\old.txt\""};
  pstest::SetCommandList(list);
  const std::wstring desktopLink = L"C:\\Users\\" + user_ + L"\\Desktop\\Orvane Parcel Studio 2.lnk";
  const std::wstring programs = Env(L"ALLUSERSPROFILE") + L"\\MicroSoft\\Windows\\Start Menu\\Programs";
  CreateDirectoryW(programs.c_str(), nullptr);
  CreateDirectoryW((programs + L"\\Orvane").c_str(), nullptr);
  const std::wstring startLink = programs + L"\\Orvane\\Orvane Parcel Studio 2.lnk";
  ASSERT_TRUE(pstest::WriteBytes(desktopLink, "link"));
  ASSERT_TRUE(pstest::WriteBytes(startLink, "link"));

  // The major upgrade: the new version's files and "I", then the older version removed
  // without "U" (its files stay: the new version holds them), then "D".
  size_t from = LogFrom(0).size();
  const MsiRun upgraded = RunMsiexec(L"/i \"" + upgrade + L"\"", L"upgrade");
  ASSERT_EQ(upgraded.exitCode, 0u);
  EXPECT_TRUE(InOrder(upgraded.events, {"start InstallFiles", "start PostSetupInstall", "start RemoveExistingProducts",
                                        "ended InstallFinalize", "start PostSetupDhtmlEdit"}));
  ASSERT_TRUE(WaitForDhtmlEdit(from)) << pstest::ReadBytes(pstest::kPostSetupLog);
  EXPECT_EQ(LogFrom(from), InstallLinesDhtmlPresent()) << "the upgrade ran other PostSetup actions";
  EXPECT_EQ(MsiQueryProductStateW(oldCode.c_str()), INSTALLSTATE_UNKNOWN) << "the older version is still installed";
  EXPECT_EQ(MsiQueryProductStateW(newCode.c_str()), INSTALLSTATE_DEFAULT);
  EXPECT_EQ(RegisteredVersions(), std::vector<std::wstring>{newVersion});
  EXPECT_EQ(RelatedProducts(PackageProperty(upgrade, L"UpgradeCode")), std::vector<std::wstring>{newCode})
      << "the next version would not find this one";
  for (const wchar_t* file : kInstalledFiles) {
    EXPECT_TRUE(pstest::Exists(installDir_ + L"\\" + file)) << Latin1(file) << " is gone after the upgrade";
  }
  EXPECT_EQ(EveryoneAccess(dataDir_) & kFullControlKept, kFullControlKept) << "the data folder is not granted";
  EXPECT_EQ(pstest::ReadCommandValues(), list) << "the upgrade changed the update list";
  EXPECT_TRUE(pstest::Exists(desktopLink)) << "the upgrade deleted the desktop shortcut";
  EXPECT_TRUE(pstest::Exists(startLink)) << "the upgrade deleted the start menu shortcut";

  // The older package refuses to go over the newer version (its launch condition), and
  // changes nothing.
  const MsiRun downgrade = RunMsiexec(L"/i \"" + package_ + L"\"", L"downgrade", ERROR_INSTALL_FAILURE);
  EXPECT_TRUE(Contains(downgrade.events, "ended LaunchConditions"));
  EXPECT_FALSE(Contains(downgrade.events, "start InstallFiles"));
  EXPECT_EQ(MsiQueryProductStateW(oldCode.c_str()), INSTALLSTATE_UNKNOWN) << "the older version went in again";
  EXPECT_EQ(RegisteredVersions(), std::vector<std::wstring>{newVersion});

  // A repair brings back a deleted file, and runs "I" and "D" again, not "U". Wine's
  // msiexec does not implement /f (given a product code it says so, given the package it
  // answers 1605): the same repair through its properties, as /fvamus would run it.
  ASSERT_TRUE(DeleteFileW((installDir_ + L"\\Helper.exe").c_str())) << GetLastError();
  from = LogFrom(0).size();
  const MsiRun repaired = RunMsiexec(L"/i \"" + upgrade + L"\" REINSTALL=ALL REINSTALLMODE=vamus", L"repair");
  ASSERT_EQ(repaired.exitCode, 0u);
  EXPECT_FALSE(Contains(repaired.events, "start PostSetupUninstall"));
  ASSERT_TRUE(WaitForDhtmlEdit(from)) << pstest::ReadBytes(pstest::kPostSetupLog);
  EXPECT_EQ(LogFrom(from), InstallLinesDhtmlPresent()) << "the repair ran other PostSetup actions";
  EXPECT_EQ(pstest::ReadBytes(installDir_ + L"\\Helper.exe"), pstest::ReadBytes(pstest::BinPath(L"Helper.exe")))
      << "the repair did not bring Helper.exe back";
  EXPECT_EQ(MsiQueryProductStateW(newCode.c_str()), INSTALLSTATE_DEFAULT);
  EXPECT_EQ(pstest::ReadCommandValues(), list) << "the repair changed the update list";
  EXPECT_TRUE(pstest::Exists(desktopLink) && pstest::Exists(startLink)) << "the repair deleted a shortcut";

  // An update of the installed product: the application (the installed stand-in) writes
  // the data folder, the site and the command list, and Helper is started from the
  // install folder, as the user.
  const std::wstring newFiles = work_ + L"\\new";
  ASSERT_TRUE(CreateDirectoryW(newFiles.c_str(), nullptr)) << GetLastError();
  const wchar_t* const kUpdated[] = {L"AppStandIn.exe", L"vcredist_x86.exe"};
  std::vector<std::string> newBytes;
  std::wstring commands;
  for (const wchar_t* file : kUpdated) {
    newBytes.push_back(NewBuildOf(installDir_ + L"\\" + file, newFiles + L"\\" + file));
    commands += L" \"copy \\\"" + newFiles + L"\\" + file + L"\\\" \\\"" + installDir_ + L"\\" + file + L"\\\"\"";
  }
  const std::wstring app = installDir_ + L"\\AppStandIn.exe";
  for (const std::wstring& arguments : {L"set-datadir \"" + dataDir_ + L"\"", std::wstring(L"set-site 0"),
                                        L"set-list" + commands}) {
    const pstest::ProcessResult run = pstest::RunProcess(app, arguments, 60000, installDir_);
    ASSERT_TRUE(run.started && !run.timedOut && run.exitCode == 0) << Latin1(arguments) << " " << run.exitCode;
  }
  ASSERT_EQ(pstest::ReadCommandValues().size(), 2u);
  const pstest::ProcessResult helper = pstest::RunProcess(installDir_ + L"\\Helper.exe", L"", 120000, installDir_);
  ASSERT_TRUE(helper.started);
  ASSERT_FALSE(helper.timedOut);
  EXPECT_EQ(helper.exitCode, 0u);
  const std::wstring helperLog = dataDir_ + L"\\ps.upgrd.log";
  const std::vector<std::string> helperLines = Lines(pstest::NormalizedLog(helperLog));
  EXPECT_TRUE(Contains(helperLines, "[T] Succeeded to update new file...")) << pstest::ReadBytes(helperLog);
  EXPECT_TRUE(Contains(helperLines, "[T] All of the registry keys were deleted.")) << pstest::ReadBytes(helperLog);
  for (size_t i = 0; i < newBytes.size(); ++i) {
    EXPECT_EQ(pstest::ReadBytes(installDir_ + L"\\" + kUpdated[i]), newBytes[i])
        << Latin1(kUpdated[i]) << " not updated";
  }
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  for (const std::wstring& folder : {installDir_, dataDir_}) {
    EXPECT_FALSE(pstest::Exists(folder + L"\\PsBckp17")) << "a backup folder is left in " << Latin1(folder);
    EXPECT_TRUE(NamesStarting(folder, L"_").empty()) << "a staging copy is left in " << Latin1(folder);
  }

  // The uninstall: "U" deletes the list and the shortcuts, and nothing of ours is left,
  // Helper's log in the data folder included.
  pstest::SetCommandList(list);
  from = LogFrom(0).size();
  const MsiRun uninstalled = RunMsiexec(L"/x \"" + upgrade + L"\"", L"uninstall");
  ASSERT_EQ(uninstalled.exitCode, 0u);
  const std::vector<std::string> removed = LogFrom(from);
  ASSERT_GE(removed.size(), 3u) << pstest::ReadBytes(pstest::kPostSetupLog);
  EXPECT_EQ(std::vector<std::string>(removed.begin(), removed.begin() + 3),
            (std::vector<std::string>{ArgumentLine(L"U"), "Uninstall is called.", LogonLine()}));
  EXPECT_FALSE(ProductKeyExists()) << "the update list is left";
  EXPECT_FALSE(pstest::Exists(desktopLink));
  EXPECT_FALSE(pstest::Exists(startLink));
  EXPECT_EQ(MsiQueryProductStateW(newCode.c_str()), INSTALLSTATE_UNKNOWN);
  EXPECT_TRUE(RegisteredVersions().empty());
  EXPECT_FALSE(pstest::Exists(installDir_)) << "the install folder is left";
  EXPECT_FALSE(pstest::Exists(dataDir_)) << "the data folder is left";
  EXPECT_FALSE(pstest::Exists(installDir_.substr(0, installDir_.rfind(L'\\'))));
  EXPECT_FALSE(pstest::Exists(dataDir_.substr(0, dataDir_.rfind(L'\\'))));
}

// An installation whose custom action fails once its files are in place ("I" cannot start:
// a library it imports is disabled for it) is rolled back whole; a second, plain
// installation then succeeds and the life cycle goes on.
TEST_F(LifeCycle, FailedInstallIsRolledBackAndASecondInstallRepairs) {
  const std::wstring code = PackageProperty(package_, L"ProductCode");
  ASSERT_FALSE(code.empty());
  const std::wstring overrides = L"Software\\Wine\\AppDefaults\\PostSetup.exe\\DllOverrides";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, overrides.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"psapi", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t)),
            ERROR_SUCCESS);
  RegCloseKey(key);

  // Wine's msiexec ends a failed installation with 1627 (ERROR_FUNCTION_FAILED), where
  // Windows' gives 1603.
  const MsiRun failed = RunMsiexec(L"/i \"" + package_ + L"\"", L"failed", ERROR_FUNCTION_FAILED);
  EXPECT_TRUE(InOrder(failed.events, {"start InstallInitialize", "start PostSetupInstall"}));
  EXPECT_FALSE(Contains(failed.events, "start PostSetupDhtmlEdit"));
  EXPECT_TRUE(LogFrom(0).empty()) << "PostSetup ran: " << pstest::ReadBytes(pstest::kPostSetupLog);
  EXPECT_EQ(MsiQueryProductStateW(code.c_str()), INSTALLSTATE_UNKNOWN) << "a failed installation is registered";
  EXPECT_TRUE(RegisteredVersions().empty());
  EXPECT_FALSE(pstest::Exists(installDir_)) << "the rollback left the install folder";
  EXPECT_FALSE(pstest::Exists(dataDir_)) << "the rollback left the data folder";
  EXPECT_FALSE(pstest::Exists(installDir_.substr(0, installDir_.rfind(L'\\'))));

  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, overrides.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(RunMsiexec(L"/i \"" + package_ + L"\"", L"install").exitCode, 0u);
  ASSERT_TRUE(WaitForDhtmlEdit(0)) << pstest::ReadBytes(pstest::kPostSetupLog);
  const std::vector<std::string> installed = LogFrom(0);
  ASSERT_GE(installed.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(installed.begin(), installed.begin() + 3),
            (std::vector<std::string>{ArgumentLine(L"I"), "Current OS version is 6 - Vista or higher.", LogonLine()}));
  EXPECT_EQ(MsiQueryProductStateW(code.c_str()), INSTALLSTATE_DEFAULT);
  for (const wchar_t* file : kInstalledFiles) {
    EXPECT_TRUE(pstest::Exists(installDir_ + L"\\" + file)) << Latin1(file) << " not installed";
  }
  EXPECT_EQ(EveryoneAccess(dataDir_) & kFullControlKept, kFullControlKept) << "the data folder is not granted";

  ASSERT_EQ(RunMsiexec(L"/x \"" + package_ + L"\"", L"uninstall").exitCode, 0u);
  EXPECT_FALSE(pstest::Exists(installDir_)) << "the install folder is left";
  EXPECT_FALSE(pstest::Exists(dataDir_)) << "the data folder is left";
}

}  // namespace
