#pragma once
// What the file-operation tests share: a log of their own (DataDir) and the driver
// program that runs Helper's file operations in a process under Wine's per-program
// Windows version.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "helper/base/process_state.h"
#include "tests/helper/fileops/agent_windows.h"
#include "tests/support/restart.h"
#include "tests/support/test_env.h"

namespace fileops_test {

// The system text that LogLastError puts behind a context.
inline std::wstring Failure(const std::wstring& context, DWORD code) {
  return context + L" - " + pstest::SystemText(code);
}

// A test whose file operations run in this process and log into a folder of its own
// (DataDir), the way Helper's do.
class InProcess : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    EndAgents();
    dir_ = pstest::FreshDir(L"fileops");
    data_ = dir_ + L"\\data";
    ASSERT_TRUE(CreateDirectoryW(data_.c_str(), nullptr));
    pstest::SetDataDir(data_);
    log_ = data_ + L"\\ps.upgrd.log";
    State().instance = GetModuleHandleW(nullptr);
    State().programFolder = pstest::BinDir();
  }
  void TearDown() override { EndAgents(); }

  std::string Log() const { return pstest::NormalizedLog(log_); }
  void ClearLog() const { DeleteFileW(log_.c_str()); }

  std::wstring dir_, data_, log_;
};

// FileOpsDriver.exe and Update.exe staged in a folder; runs Helper's file operations in
// a process of their own, under the Windows version set for the driver.
class Driver {
 public:
  void Stage(const std::wstring& folder, const std::wstring& agent = L"Update.exe") {
    folder_ = folder;
    pstest::CopyInto(pstest::BinPath(L"FileOpsDriver.exe"), folder_);
    pstest::CopyInto(pstest::BinPath(agent), folder_, L"Update.exe");
  }
  void SetVersion(const std::wstring& version) { pstest::SetWineVersion(L"FileOpsDriver.exe", version); }
  // Exit code of "FileOpsDriver <arguments>".
  DWORD Run(const std::wstring& arguments) const {
    const pstest::ProcessResult r = pstest::RunProcess(folder_ + L"\\FileOpsDriver.exe", arguments, 300000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    return r.exitCode;
  }
  const std::wstring& folder() const { return folder_; }

 private:
  std::wstring folder_;
};


}  // namespace fileops_test
