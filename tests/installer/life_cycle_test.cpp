// The installer's life cycle under the prefix's real msiexec, as on 64-bit Windows: the
// 32-bit package ParcelStudio.msi of the build under test (the shipped build) installs
// silently into Program Files (x86), runs PostSetup "I" and "D", and uninstalls with "U"
// before its files go. A 64-bit stand-in named Explorer.EXE plays the user's shell, so
// that PostSetup finds the logged-on user.
#include <windows.h>
#include <aclapi.h>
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

  std::wstring package_, installDir_, dataDir_, postSetup_, user_, computer_, work_;
  pstest::StandIn shell_;
};

// The files the package puts into the install folder.
const wchar_t* const kInstalledFiles[] = {
    L"Helper.exe", L"Update.exe", L"PostSetup.exe", L"mres000.dll",
    L"AppStandIn.exe", L"vcredist_x86.exe", L"DhtmlEd.msi"};

TEST_F(LifeCycle, SilentInstallThenUninstall) {
  // Install: msiexec /i /qn with a verbose log.
  const std::wstring installLog = work_ + L"\\install.log";
  const pstest::ProcessResult install =
      pstest::RunProcess(Msiexec(), L"/i \"" + package_ + L"\" /qn /l*v \"" + installLog + L"\"", 300000);
  ASSERT_TRUE(install.started);
  ASSERT_FALSE(install.timedOut);
  ASSERT_EQ(install.exitCode, 0u) << "see " << Latin1(installLog);
  // "I" runs in the script after the files are in place; "D" after the script has ended.
  const std::vector<std::string> installEvents = ActionEvents(pstest::ReadBytes(installLog));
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
  const std::wstring uninstallLog = work_ + L"\\uninstall.log";
  const pstest::ProcessResult uninstall =
      pstest::RunProcess(Msiexec(), L"/x \"" + package_ + L"\" /qn /l*v \"" + uninstallLog + L"\"", 300000);
  ASSERT_TRUE(uninstall.started);
  ASSERT_FALSE(uninstall.timedOut);
  ASSERT_EQ(uninstall.exitCode, 0u) << "see " << Latin1(uninstallLog);

  const std::vector<std::string> uninstallEvents = ActionEvents(pstest::ReadBytes(uninstallLog));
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

}  // namespace
