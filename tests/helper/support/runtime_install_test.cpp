// Starting the runtime's installer and the Run entry, inside a test process: real
// processes (the installer stand-ins), the real shell, the real registry of the prefix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "helper/base/process_state.h"
#include "helper/support/runtime.h"
#include "tests/support/test_env.h"

namespace {

const std::wstring kWriting = L"Writing Software\\Microsoft\\Windows\\CurrentVersion\\Run entry";
const std::wstring kCannotWrite = L"Cannot write Software\\Microsoft\\Windows\\CurrentVersion\\Run entry";

// What the installer stand-in noted: one line of arguments per run.
std::string Runs(const std::wstring& folder) { return pstest::ReadBytes(folder + L"\\vcredist-runs.txt"); }

class RuntimeInstall : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    State() = ProcessState();
    State().instance = GetModuleHandleW(nullptr);
    folder_ = pstest::FreshDir(L"runtime-install");
    State().programFolder = folder_;
    log_ = pstest::FreshDir(L"runtime-install-log") + L"\\ps.upgrd.log";
    wchar_t windir[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"windir", windir, MAX_PATH);
    sideBySide_ = std::wstring(windir, n) + L"\\WinSxS\\";
  }
  void TearDown() override {
    // What the installing stand-in put in place.
    pstest::RemoveTree(sideBySide_ + L"x86_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.4148_x-ww_standin");
    pstest::RemoveTree(sideBySide_ + L"x86_microsoft.vc90.mfc_1fc8b3b9a1e18e3b_9.0.30729.4148_x-ww_standin");
  }
  std::wstring folder_;
  std::wstring log_;
  std::wstring sideBySide_;
};

TEST_F(RuntimeInstall, LaunchAndWaitRunsTheProgramToItsEnd) {
  pstest::CopyInto(pstest::BinPath(L"VcRedistNoopStandIn.exe"), folder_, L"vcredist_x86.exe");
  const std::wstring commandLine = L"\"" + folder_ + L"\\vcredist_x86.exe\" /qb!";
  EXPECT_TRUE(LaunchAndWaitOnProcess(log_, nullptr, commandLine.c_str()));
  // Its exit code (1603) is no concern of the start routine.
  EXPECT_EQ(Runs(folder_), "/qb!\n");
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({L"Successfully Launched " + commandLine + L".\n"}));
  EXPECT_EQ(pstest::ReadBytes(log_).substr(pstest::ReadBytes(log_).size() - 4), "\r\n\r\n");
}

TEST_F(RuntimeInstall, LaunchAndWaitWithAnApplicationName) {
  pstest::CopyInto(pstest::BinPath(L"VcRedistNoopStandIn.exe"), folder_, L"vcredist_x86.exe");
  const std::wstring application = folder_ + L"\\vcredist_x86.exe";
  EXPECT_TRUE(LaunchAndWaitOnProcess(log_, application.c_str(), L"vcredist_x86.exe /q"));
  EXPECT_EQ(Runs(folder_), "/q\n");
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({L"Successfully Launched vcredist_x86.exe /q.\n"}));
}

TEST_F(RuntimeInstall, LaunchAndWaitLogsAProgramThatCannotStart) {
  const std::wstring commandLine = L"\"" + folder_ + L"\\vcredist_x86.exe\" /qb!";
  EXPECT_FALSE(LaunchAndWaitOnProcess(log_, nullptr, commandLine.c_str()));
  EXPECT_EQ(pstest::NormalizedLog(log_),
            pstest::ExpectedLog({L"Failed to CreateProcess " + commandLine + L" in LaunchAndWaitOnProcess().\n"}));
}

// Texts of 254, 255 and 256 units: the last loses its final unit (here the line feed).
TEST_F(RuntimeInstall, LongCommandLinesAreCutAt255Units) {
  const std::wstring before = L"Failed to CreateProcess ";
  const std::wstring after = L" in LaunchAndWaitOnProcess().\n";
  for (size_t length : {size_t{254}, size_t{255}, size_t{256}}) {
    SCOPED_TRACE(length);
    DeleteFileW(log_.c_str());
    const std::wstring stem = L"\"" + folder_ + L"\\";
    const std::wstring commandLine =
        stem + std::wstring(length - before.size() - after.size() - stem.size() - 5, L'm') + L".exe\"";
    const std::wstring text = before + commandLine + after;
    ASSERT_EQ(text.size(), length);
    EXPECT_FALSE(LaunchAndWaitOnProcess(log_, nullptr, commandLine.c_str()));
    EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({text.substr(0, kRuntimeLogUnits - 1)}));
  }
}

TEST_F(RuntimeInstall, ShellExecuteAndWaitRunsTheFileToItsEnd) {
  pstest::CopyInto(pstest::BinPath(L"VcRedistNoopStandIn.exe"), folder_, L"vcredist_x86.exe");
  const std::wstring file = folder_ + L"\\vcredist_x86.exe";
  EXPECT_TRUE(ShellExecuteAndWait(log_, file.c_str()));
  EXPECT_EQ(Runs(folder_), "\n");
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({L"ShellExecuteEx(" + file + L") is successful.\n"}));
}

TEST_F(RuntimeInstall, ShellExecuteAndWaitTakesASwitchAsPartOfTheFileName) {
  pstest::CopyInto(pstest::BinPath(L"VcRedistNoopStandIn.exe"), folder_, L"vcredist_x86.exe");
  const std::wstring file = folder_ + L"\\vcredist_x86.exe /qb!";
  EXPECT_FALSE(ShellExecuteAndWait(log_, file.c_str()));
  EXPECT_EQ(Runs(folder_), "");
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({L"ShellExecuteEx(" + file + L") failed.\n"}));
}

TEST_F(RuntimeInstall, InstallRuntimeRunsTheQuotedInstallerWithItsSwitch) {
  pstest::CopyInto(pstest::BinPath(L"VcRedistStandIn.exe"), folder_, L"vcredist_x86.exe");
  EXPECT_TRUE(InstallRuntime(log_));
  EXPECT_EQ(Runs(folder_), "/qb!\n");
  EXPECT_TRUE(pstest::Exists(sideBySide_ +
                             L"x86_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.4148_x-ww_standin\\msvcr90.dll"));
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({L"Successfully Launched \"" + folder_ +
                                                              L"\\vcredist_x86.exe\" /qb!.\n"}));
}

TEST_F(RuntimeInstall, InstallRuntimeWithoutTheInstallerFails) {
  EXPECT_FALSE(InstallRuntime(log_));
  EXPECT_EQ(pstest::NormalizedLog(log_),
            pstest::ExpectedLog({L"Failed to CreateProcess \"" + folder_ +
                                 L"\\vcredist_x86.exe\" /qb! in LaunchAndWaitOnProcess().\n"}));
}

class RunEntry : public RuntimeInstall {
 protected:
  void SetUp() override {
    RuntimeInstall::SetUp();
    UniqueKey run;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, run.put(),
                              nullptr),
              ERROR_SUCCESS);
    RegDeleteValueW(run.get(), kRunValueName);
  }

  // Every value of the Run key with its type and data.
  struct Value {
    std::wstring name;
    DWORD type = 0;
    std::string data;
  };
  static std::vector<Value> RunValues(REGSAM view = 0) {
    std::vector<Value> values;
    UniqueKey run;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ | view, run.put()) != ERROR_SUCCESS) return values;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD nameLength = 256;
      BYTE data[4096];
      DWORD size = sizeof data;
      DWORD type = 0;
      if (RegEnumValueW(run.get(), i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
      values.push_back({std::wstring(name, nameLength), type, std::string(reinterpret_cast<char*>(data), size)});
    }
    return values;
  }
  static std::vector<Value> Ours(const std::vector<Value>& all) {
    std::vector<Value> ours;
    for (const Value& v : all) {
      if (v.name == kRunValueName) ours.push_back(v);
    }
    return ours;
  }
};

TEST_F(RunEntry, WritesTheQuotedHelperPathWithTheSwitch) {
  AddRunEntry(log_);
  const std::vector<Value> ours = Ours(RunValues());
  ASSERT_EQ(ours.size(), 1u);
  const std::wstring text = L"\"" + folder_ + L"\\helper.exe\" -redist";
  EXPECT_EQ(ours[0].type, static_cast<DWORD>(REG_SZ));
  // The terminator belongs to the data: (characters + 1) * 2 bytes.
  EXPECT_EQ(ours[0].data.size(), (text.size() + 1) * 2);
  EXPECT_EQ(ours[0].data,
            std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2));
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({kWriting}));
}

TEST_F(RunEntry, WrittenTwiceIsStillOneValue) {
  const size_t others = RunValues().size();
  AddRunEntry(log_);
  AddRunEntry(log_);
  EXPECT_EQ(RunValues().size(), others + 1);
  EXPECT_EQ(Ours(RunValues()).size(), 1u);
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({kWriting, kWriting}));
}

// This test build is 64-bit and writes the 64-bit view; the shipped 32-bit Helper writes
// the 32-bit view (Wow6432Node) on 64-bit Windows, and Windows runs both at logon.
TEST_F(RunEntry, SixtyFourBitBuildWritesTheSixtyFourBitView) {
  UniqueKey run32;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, run32.put()) ==
      ERROR_SUCCESS) {
    RegDeleteValueW(run32.get(), kRunValueName);
  }
  AddRunEntry(log_);
  EXPECT_EQ(Ours(RunValues(KEY_WOW64_64KEY)).size(), 1u);
  EXPECT_EQ(Ours(RunValues(KEY_WOW64_32KEY)).size(), 0u);
}

TEST_F(RunEntry, MissingRunKeyIsLoggedAndNothingElse) {
  // Save the key's values, remove the key (the open for writing then fails), restore.
  const std::vector<Value> saved = RunValues();
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kRunKey), ERROR_SUCCESS);
  AddRunEntry(log_);
  UniqueKey probe;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ, probe.put()), ERROR_SUCCESS);
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({kCannotWrite}));
  UniqueKey run;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, run.put(), nullptr),
            ERROR_SUCCESS);
  for (const Value& v : saved) {
    RegSetValueExW(run.get(), v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                   static_cast<DWORD>(v.data.size()));
  }
}

}  // namespace
