#include "tests/support/msiexec_env.h"

#include <aclapi.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>
#include <tlhelp32.h>

#include "common/unique_handle.h"
#include "helper/support/runtime.h"
#include "tests/support/test_env.h"

namespace pstest {

MsiRun RunMsiexec(const std::wstring& arguments, const std::wstring& logPath) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const ProcessResult run = RunProcess(std::wstring(system) + L"\\msiexec.exe",
                                       arguments + L" /qn /l*v \"" + logPath + L"\"", 300000);
  MsiRun result;
  result.started = run.started;
  result.timedOut = run.timedOut;
  result.exitCode = run.exitCode;
  result.log = ReadBytes(logPath);
  result.events = ActionEvents(result.log);
  return result;
}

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

testing::AssertionResult InOrder(const std::vector<std::string>& events, const std::vector<std::string>& order) {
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

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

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

namespace {

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::wstring UninstallText(HKEY uninstall, const wchar_t* product, const wchar_t* value) {
  wchar_t data[256] = {};
  DWORD bytes = sizeof(data) - sizeof(wchar_t);
  if (RegGetValueW(uninstall, product, value, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS) return L"";
  return data;
}

}  // namespace

std::vector<std::wstring> RegisteredVersions() {
  std::vector<std::wstring> versions;
  UniqueKey uninstall;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ | KEY_WOW64_32KEY, uninstall.put()) !=
      ERROR_SUCCESS)
    return versions;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD units = 256;
    if (RegEnumKeyExW(uninstall.get(), i, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (UninstallText(uninstall.get(), name, L"DisplayName") == L"Orvane Parcel Studio 2")
      versions.push_back(UninstallText(uninstall.get(), name, L"DisplayVersion"));
  }
  return versions;
}

long UninstallDword(const std::wstring& productCode, const wchar_t* name) {
  UniqueKey uninstall;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ | KEY_WOW64_32KEY, uninstall.put()) !=
      ERROR_SUCCESS)
    return -1;
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  if (RegGetValueW(uninstall.get(), productCode.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) !=
      ERROR_SUCCESS)
    return -1;
  return static_cast<long>(value);
}

std::vector<std::wstring> RelatedProducts(const std::wstring& upgradeCode) {
  std::vector<std::wstring> products;
  wchar_t product[39];
  for (DWORD i = 0; MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, i, product) == ERROR_SUCCESS; ++i) {
    products.push_back(product);
  }
  return products;
}

int ProcessCount(const wchar_t* name) {
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return -1;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  int count = 0;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (lstrcmpiW(entry.szExeFile, name) == 0) ++count;
  }
  return count;
}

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

std::wstring HelperRunValue() {
  wchar_t data[1024] = {};
  DWORD bytes = sizeof(data) - sizeof(wchar_t);
  UniqueKey run;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ | KEY_WOW64_32KEY, run.put()) != ERROR_SUCCESS ||
      RegGetValueW(run.get(), nullptr, kRunValueName, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS)
    return L"";
  return data;
}

void SetHelperRunValue(const std::wstring& text) {
  UniqueKey run;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                            run.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(run.get(), kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void InstallerTest::SetUp() {
  ASSERT_EQ(ProgramBits(), 32) << "the installer packs the shipped 32-bit build";
  package_ = BinPath(L"ParcelStudio.msi");
  ASSERT_TRUE(Exists(package_)) << Latin1(package_);
  const std::wstring programFiles = Env(L"ProgramFiles(x86)");
  ASSERT_FALSE(programFiles.empty()) << "not a WoW64 prefix";
  installDir_ = programFiles + L"\\Orvane\\Parcel Studio 2";
  dataDir_ = Env(L"ALLUSERSPROFILE") + L"\\Orvane\\Parcel Studio2";
  postSetup_ = installDir_ + L"\\PostSetup.exe";
  user_ = OwnAccountName();
  computer_ = OwnComputerName();
  ASSERT_FALSE(user_.empty() || computer_.empty());
  work_ = FreshDir(L"installer");
  RemovePostSetupLog();
  DeleteProductKey();
  // Wine registers the DHTML class itself: without that, "D" has something to install.
  RemoveDhtmlEditKey();
  shell_ = StandIn(work_, L"Explorer.EXE");
}

std::vector<std::string> InstallerTest::LogFrom(size_t from) const {
  std::vector<std::string> lines = Lines(ReadBytes(kPostSetupLog));
  return from < lines.size() ? std::vector<std::string>(lines.begin() + from, lines.end())
                             : std::vector<std::string>{};
}

std::string InstallerTest::ArgumentLine(const wchar_t* argument) const {
  return Latin1(L"argv[0] = " + postSetup_ + L", argv[1] = " + argument);
}

std::string InstallerTest::LogonLine() const { return Latin1(L"Logon user is " + computer_ + L"\\" + user_); }

std::vector<std::string> InstallerTest::InstallLines() const {
  return {ArgumentLine(L"I"), "Current OS version is 6 - Vista or higher.", LogonLine()};
}

MsiRun InstallerTest::Msi(const std::wstring& arguments, const std::wstring& name, DWORD expected) const {
  const MsiRun run = RunMsiexec(arguments, work_ + L"\\" + name + L".log");
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut) << Latin1(name);
  EXPECT_EQ(run.exitCode, expected) << "msiexec " << Latin1(arguments) << ", its log:\n" << run.log;
  return run;
}

bool InstallerTest::WaitForDhtmlEdit(size_t from) const {
  return WaitFor(
      [&] {
        std::string lines;
        for (const std::string& line : LogFrom(from)) {
          if (line == "DHTMLEdit was installed before.") return true;
          lines += line + "\r\n";
        }
        return InstallReturnCode(lines) != -1 && DhtmlEditKeyExists();
      },
      180000);
}

void InstallerTest::RegisterDhtmlClass() const {
  const std::wstring key = L"CLSID\\{2D360200-FFF5-11d1-8D03-00A0C959BC0A}";
  const std::wstring name = L"DHTML Edit Control (stand-in)";
  for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    UniqueKey classKey;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                              classKey.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(classKey.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                             static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
}

testing::AssertionResult InstallerTest::NoDhtmlEditRun(const MsiRun& run, size_t from) const {
  if (Contains(run.events, "start PostSetupDhtmlEdit"))
    return testing::AssertionFailure() << "the installation ran PostSetupDhtmlEdit";
  const int postSetups = ProcessCount(L"PostSetup.exe");
  const int installers = ProcessCount(L"msiexec.exe");
  if (postSetups != 0 || installers != 0)
    return testing::AssertionFailure() << postSetups << " PostSetup.exe and " << installers
                                       << " msiexec.exe still running after the installation";
  for (const std::string& line : LogFrom(from)) {
    if (line == ArgumentLine(L"D")) return testing::AssertionFailure() << "PostSetup's log has \"" << line << "\"";
  }
  return testing::AssertionSuccess();
}

}  // namespace pstest
