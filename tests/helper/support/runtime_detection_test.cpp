// The runtime check inside a test process: the Windows Installer answer from the real
// msi.dll of the prefix (the stand-in package installed or removed with msiexec), and the
// side-by-side search over folders the tests make under %windir%\WinSxS.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "common/text_format.h"
#include "helper/base/process_state.h"
#include "helper/support/runtime.h"
#include "helper/support/system_library.h"
#include "tests/support/runtime_env.h"
#include "tests/support/test_env.h"

namespace {

const std::wstring kCrt = L"x86_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.4148";
const std::wstring kMfc = L"x86_microsoft.vc90.mfc_1fc8b3b9a1e18e3b_9.0.30729.4148";

std::wstring StateLine(int state) {
  return Format(L"INSTALLSTATE: %d for %ls", state, pstest::kRuntimeProduct);
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(ClassifyAssemblyFolder, PrefixesAndExclusions) {
  struct Case {
    std::wstring name;
    AssemblyFolder kind;
  };
  const Case cases[] = {
      {kCrt, AssemblyFolder::kCrt},
      {kCrt + L"_x-ww_d495ac4e", AssemblyFolder::kCrt},
      {kMfc + L"_x-ww_405b0943", AssemblyFolder::kMfc},
      {kCrt + L"_none_deadbeef", AssemblyFolder::kOther},
      {kMfc + L"_none_deadbeef", AssemblyFolder::kOther},
      {L"_none_" + kCrt, AssemblyFolder::kOther},
      {kCrt.substr(0, kCrt.size() - 1), AssemblyFolder::kOther},            // one short
      {L"x86_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.6161_x", AssemblyFolder::kOther},
      {L"amd64_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.4148_x", AssemblyFolder::kOther},
      {L"x86_microsoft.vc90.atl_1fc8b3b9a1e18e3b_9.0.30729.4148_x", AssemblyFolder::kOther},
      {L"X86_MICROSOFT.VC90.CRT_1FC8B3B9A1E18E3B_9.0.30729.4148", AssemblyFolder::kOther},  // not lowered
      {L"", AssemblyFolder::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_EQ(ClassifyAssemblyFolder(c.name), c.kind);
  }
}

TEST(LowerAsciiLetters, OnlyAToZChange) {
  EXPECT_EQ(LowerAsciiLetters(L"X86_Microsoft.VC90.CRT_AZaz09@[`{"), L"x86_microsoft.vc90.crt_azaz09@[`{");
  EXPECT_EQ(LowerAsciiLetters(L"\x00C4\x00D6\x0130Q"), L"\x00C4\x00D6\x0130q");
  EXPECT_EQ(LowerAsciiLetters(L"_NONE_"), L"_none_");
}

TEST(RunEntryData, QuotedLowerCaseProgramAndSwitch) {
  EXPECT_EQ(RunEntryData(L"C:\\Program Files\\Parcel"), L"\"C:\\Program Files\\Parcel\\helper.exe\" -redist");
  EXPECT_EQ(RunEntryData(L"E:"), L"\"E:\\helper.exe\" -redist");
}

TEST(SystemLibraryPath, IsInTheSystemFolder) {
  wchar_t folder[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(SystemLibraryPath(L"msi.dll"), std::wstring(folder, n) + L"\\msi.dll");
}

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, n);
}

// A planted msi.dll in a folder on the search path (SetDllDirectoryW), with Wine told to
// prefer library files to its built-in msi (as Windows would): both forms of the system
// load still take the system's library. Then the ordinary search takes the plant.
TEST(SystemLibrary, PlantOnTheSearchPathIsNotLoaded) {
  const std::wstring plant = pstest::FreshDir(L"runtime-plant");
  pstest::CopyInto(pstest::BinPath(L"PlantedMsi.dll"), plant, L"msi.dll");
  const std::wstring trace = plant + L"\\planted-msi-loaded.txt";
  UniqueKey overrides;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, overrides.put(), nullptr),
            ERROR_SUCCESS);
  const std::wstring order = L"native,builtin";
  ASSERT_EQ(RegSetValueExW(overrides.get(), L"msi", 0, REG_SZ, reinterpret_cast<const BYTE*>(order.c_str()),
                           static_cast<DWORD>((order.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ASSERT_TRUE(SetDllDirectoryW(plant.c_str()));
  {
    UniqueModule bySearchFlag = LoadSystemLibrary(L"msi.dll");
    ASSERT_TRUE(bySearchFlag) << GetLastError();
    EXPECT_EQ(LowerAsciiLetters(ModulePath(bySearchFlag.get())), LowerAsciiLetters(SystemLibraryPath(L"msi.dll")));
    UniqueModule byPath = LoadSystemLibraryByPath(L"msi.dll");
    ASSERT_TRUE(byPath) << GetLastError();
    EXPECT_EQ(LowerAsciiLetters(ModulePath(byPath.get())), LowerAsciiLetters(SystemLibraryPath(L"msi.dll")));
  }
  EXPECT_FALSE(pstest::Exists(trace));
  {
    UniqueModule bySearch(LoadLibraryW(L"msi.dll"));
    EXPECT_TRUE(pstest::Exists(trace)) << "the ordinary search should have taken the plant";
  }
  SetDllDirectoryW(nullptr);
  RegDeleteValueW(overrides.get(), L"msi");
}

class RuntimeDetection : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    State() = ProcessState();
    State().instance = GetModuleHandleW(nullptr);
    wchar_t windir[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"windir", windir, MAX_PATH);
    ASSERT_GT(n, 0u);
    windir_ = std::wstring(windir, n);
    sideBySide_ = windir_ + L"\\WinSxS\\";
    log_ = pstest::FreshDir(L"runtime-detection") + L"\\ps.upgrd.log";
  }

  void TearDown() override {
    SetEnvironmentVariableW(L"windir", windir_.c_str());
    for (const std::wstring& folder : made_) pstest::RemoveTree(folder);
  }

  // A folder under the side-by-side folder with the named (empty) files.
  void MakeAssembly(const std::wstring& name, const std::vector<std::wstring>& files,
                    const std::wstring& sideBySide = L"") {
    const std::wstring folder = (sideBySide.empty() ? sideBySide_ : sideBySide) + name;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << "CreateDirectoryW error " << GetLastError();
    made_.push_back(folder);
    for (const std::wstring& file : files) ASSERT_TRUE(pstest::WriteBytes(folder + L"\\" + file, ""));
  }

  // The side-by-side folder's names in the order the file system lists them.
  std::vector<std::wstring> Listing(const std::wstring& sideBySide = L"") {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileW(((sideBySide.empty() ? sideBySide_ : sideBySide) + L"*").c_str(), &data));
    if (!find) return names;
    do names.push_back(data.cFileName);
    while (FindNextFileW(find.get(), &data));
    return names;
  }

  // The expected search lines: each folder's lines (by name) in listing order.
  std::vector<std::wstring> InListingOrder(const std::map<std::wstring, std::vector<std::wstring>>& lines) {
    std::vector<std::wstring> result;
    size_t seen = 0;
    for (const std::wstring& name : Listing()) {
      const auto it = lines.find(name);
      if (it == lines.end()) continue;
      ++seen;
      result.insert(result.end(), it->second.begin(), it->second.end());
    }
    EXPECT_EQ(seen, lines.size()) << "a folder of the test is missing from the listing";
    return result;
  }

  std::wstring In(const std::wstring& lowerName, const std::wstring& file) {
    return sideBySide_ + lowerName + L"\\" + file;
  }

  std::wstring windir_;
  std::wstring sideBySide_;
  std::wstring log_;
  std::vector<std::wstring> made_;
};

TEST_F(RuntimeDetection, InstallerStateFiveAnswersWithoutTheSideBySideFolder) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(true));
  // A folder that the search would report: it must not be looked at.
  MakeAssembly(kCrt + L"_x-ww_half", {L"msvcr90.dll"});
  EXPECT_TRUE(IsRuntimeProductInstalled(log_, pstest::kRuntimeProduct));
  EXPECT_TRUE(IsRuntimeInstalled(log_));
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({StateLine(5), StateLine(5)}));
}

TEST_F(RuntimeDetection, UnknownProductLogsMinusOneAndTheSearchDecides) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  EXPECT_FALSE(IsRuntimeProductInstalled(log_, pstest::kRuntimeProduct));
  EXPECT_FALSE(IsRuntimeInstalled(log_));
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({StateLine(-1), StateLine(-1)}));

  DeleteFileW(log_.c_str());
  const std::wstring crt = kCrt + L"_x-ww_d495ac4e";
  const std::wstring mfc = kMfc + L"_x-ww_405b0943";
  MakeAssembly(crt, {L"msvcp90.dll", L"msvcr90.dll"});
  MakeAssembly(mfc, {L"mfc90u.dll"});
  EXPECT_TRUE(IsRuntimeInstalled(log_));
  std::vector<std::wstring> expected = {StateLine(-1)};
  for (const std::wstring& line :
       InListingOrder({{crt, {L"Found: " + In(crt, L"msvcp90.dll"), L"Found: " + In(crt, L"msvcr90.dll")}},
                       {mfc, {L"Found: " + In(mfc, L"mfc90u.dll")}}})) {
    expected.push_back(line);
  }
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog(expected));
}

TEST_F(RuntimeDetection, MixedCaseNamesMatchAndAreLookedUpInLowerCase) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  const std::wstring crt = L"x86_Microsoft.VC90.CRT_1fc8b3b9a1e18e3b_9.0.30729.4148_x-ww_Mixed";
  const std::wstring mfc = L"X86_MICROSOFT.VC90.MFC_1FC8B3B9A1E18E3B_9.0.30729.4148_X-WW_UPPER";
  MakeAssembly(crt, {L"msvcp90.dll", L"msvcr90.dll"});
  MakeAssembly(mfc, {L"MFC90U.DLL"});
  EXPECT_TRUE(IsRuntimeInstalled(log_));
  const std::wstring crtLower = LowerAsciiLetters(crt);
  const std::wstring mfcLower = LowerAsciiLetters(mfc);
  std::vector<std::wstring> expected = {StateLine(-1)};
  for (const std::wstring& line : InListingOrder(
           {{crt, {L"Found: " + In(crtLower, L"msvcp90.dll"), L"Found: " + In(crtLower, L"msvcr90.dll")}},
            {mfc, {L"Found: " + In(mfcLower, L"mfc90u.dll")}}})) {
    expected.push_back(line);
  }
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog(expected));
}

TEST_F(RuntimeDetection, NoneFoldersNeverCount) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  MakeAssembly(kCrt + L"_none_deadbeef", {L"msvcp90.dll", L"msvcr90.dll"});
  MakeAssembly(kMfc + L"_NONE_deadbeef", {L"mfc90u.dll"});
  MakeAssembly(L"x86_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.6161_x-ww_other", {L"msvcp90.dll", L"msvcr90.dll"});
  EXPECT_FALSE(IsRuntimeInstalled(log_));
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({StateLine(-1)}));
}

TEST_F(RuntimeDetection, CrtFolderMissingAFileLogsTwoNotFoundLines) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  const std::wstring crt = kCrt + L"_x-ww_half";
  const std::wstring mfc = kMfc + L"_x-ww_whole";
  MakeAssembly(crt, {L"msvcr90.dll"});
  MakeAssembly(mfc, {L"mfc90u.dll"});
  EXPECT_FALSE(IsRuntimeInstalled(log_));
  std::vector<std::wstring> expected = {StateLine(-1)};
  for (const std::wstring& line : InListingOrder(
           {{crt, {L"Not Found: " + In(crt, L"msvcp90.dll"), L"Not Found: " + In(crt, L"msvcr90.dll")}},
            {mfc, {L"Found: " + In(mfc, L"mfc90u.dll")}}})) {
    expected.push_back(line);
  }
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog(expected));
}

TEST_F(RuntimeDetection, CrtWithoutMfcIsMissing) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  const std::wstring crt = kCrt + L"_x-ww_whole";
  const std::wstring emptyMfc = kMfc + L"_x-ww_empty";
  MakeAssembly(crt, {L"msvcp90.dll", L"msvcr90.dll"});
  MakeAssembly(emptyMfc, {L"mfc90.dll"});
  EXPECT_FALSE(IsRuntimeInstalled(log_));
  std::vector<std::wstring> expected = {StateLine(-1)};
  for (const std::wstring& line : InListingOrder(
           {{crt, {L"Found: " + In(crt, L"msvcp90.dll"), L"Found: " + In(crt, L"msvcr90.dll")}},
            {emptyMfc, {L"Not Found: " + In(emptyMfc, L"mfc90u.dll")}}})) {
    expected.push_back(line);
  }
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog(expected));
}

TEST_F(RuntimeDetection, OfTwoMfcFoldersTheSecondHoldsTheFile) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  const std::wstring crt = kCrt + L"_x-ww_whole";
  MakeAssembly(crt, {L"msvcp90.dll", L"msvcr90.dll"});
  MakeAssembly(kMfc + L"_x-ww_aaaa", {});
  MakeAssembly(kMfc + L"_x-ww_bbbb", {});
  // Which one is second is the file system's business: the listing says.
  std::vector<std::wstring> mfcs;
  for (const std::wstring& name : Listing()) {
    if (name.rfind(kMfc, 0) == 0) mfcs.push_back(name);
  }
  ASSERT_EQ(mfcs.size(), 2u);
  ASSERT_TRUE(pstest::WriteBytes(sideBySide_ + mfcs[1] + L"\\mfc90u.dll", ""));
  EXPECT_TRUE(IsRuntimeInstalled(log_));
  std::vector<std::wstring> expected = {StateLine(-1)};
  for (const std::wstring& line : InListingOrder(
           {{crt, {L"Found: " + In(crt, L"msvcp90.dll"), L"Found: " + In(crt, L"msvcr90.dll")}},
            {mfcs[0], {L"Not Found: " + In(mfcs[0], L"mfc90u.dll")}},
            {mfcs[1], {L"Found: " + In(mfcs[1], L"mfc90u.dll")}}})) {
    expected.push_back(line);
  }
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog(expected));
}

TEST_F(RuntimeDetection, WithoutWindirTheRuntimeIsMissing) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  MakeAssembly(kCrt + L"_x-ww_whole", {L"msvcp90.dll", L"msvcr90.dll"});
  MakeAssembly(kMfc + L"_x-ww_whole", {L"mfc90u.dll"});
  ASSERT_TRUE(SetEnvironmentVariableW(L"windir", nullptr));
  EXPECT_FALSE(IsRuntimeInstalled(log_));
  ASSERT_TRUE(SetEnvironmentVariableW(L"windir", L""));
  EXPECT_FALSE(IsRuntimeInstalled(log_));
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({StateLine(-1), StateLine(-1)}));
}

TEST_F(RuntimeDetection, UnlistableSideBySideFolderMeansMissing) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  const std::wstring noWindows = pstest::FreshDir(L"runtime-nowindows");
  ASSERT_TRUE(SetEnvironmentVariableW(L"windir", noWindows.c_str()));
  EXPECT_FALSE(IsRuntimeInstalled(log_));
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({StateLine(-1)}));
}

// "Found: " and the path: texts of 254, 255 and 256 units. The last is cut to 255 units.
TEST_F(RuntimeDetection, LongSearchLinesAreCutAt255Units) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  const std::wstring crt = kCrt + L"_x-ww_long";
  for (size_t length : {size_t{254}, size_t{255}, size_t{256}}) {
    SCOPED_TRACE(length);
    // Found: + windir + \WinSxS\ + crt + \msvcp90.dll
    const size_t fixed = 7 + std::wstring(L"C:\\pstest\\runtime-long\\").size() + 8 + crt.size() + 12;
    ASSERT_LT(fixed, length);
    const std::wstring windows = pstest::FreshDir(L"runtime-long") + L"\\" + std::wstring(length - fixed, L'w');
    ASSERT_TRUE(CreateDirectoryW(windows.c_str(), nullptr));
    const std::wstring sideBySide = windows + L"\\WinSxS\\";
    ASSERT_TRUE(CreateDirectoryW(sideBySide.c_str(), nullptr));
    MakeAssembly(crt, {L"msvcp90.dll", L"msvcr90.dll"}, sideBySide);
    ASSERT_TRUE(SetEnvironmentVariableW(L"windir", windows.c_str()));
    DeleteFileW(log_.c_str());
    EXPECT_FALSE(IsRuntimeInstalled(log_));
    const std::wstring p = L"Found: " + sideBySide + crt + L"\\msvcp90.dll";
    const std::wstring r = L"Found: " + sideBySide + crt + L"\\msvcr90.dll";
    ASSERT_EQ(p.size(), length);
    EXPECT_EQ(pstest::NormalizedLog(log_),
              pstest::ExpectedLog({StateLine(-1), p.substr(0, kRuntimeLogUnits - 1), r.substr(0, kRuntimeLogUnits - 1)}));
  }
}

TEST_F(RuntimeDetection, LongProductCodeTextIsCut) {
  const std::wstring code = L"{" + std::wstring(400, L'A') + L"}";
  EXPECT_FALSE(IsRuntimeProductInstalled(log_, code.c_str()));
  const std::string log = pstest::NormalizedLog(log_);
  ASSERT_EQ(log.rfind("[T] INSTALLSTATE: ", 0), 0u) << log;
  // "INSTALLSTATE: <state> for {AAA...": far past 255 units, so cut there.
  const size_t text = log.size() - 4 - 2;
  EXPECT_EQ(text, kRuntimeLogUnits - 1) << log;
  EXPECT_EQ(log.substr(log.size() - 4), "AA\r\n");
}

}  // namespace
