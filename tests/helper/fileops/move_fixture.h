#pragma once
// A program folder with FileOpsDriver.exe and an agent, a file to move in and its
// destination, for fileMove's routes under Wine's per-program Windows version.
#include <gtest/gtest.h>

#include "tests/helper/fileops/fileops_fixture.h"

namespace fileops_test {

enum class Route { WinInit, Staging, Agent };

struct VersionRoute {
  const wchar_t* version;
  Route route;
};

inline std::wstring ShortPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  EXPECT_NE(GetShortPathNameW(path.c_str(), buffer, MAX_PATH), 0u);
  return buffer;
}

inline bool RenameScheduledFrom(const std::wstring& path) {
  for (const auto& [from, to] : pstest::PendingFileRenames()) {
    if (from.size() >= path.size() && from.compare(from.size() - path.size(), path.size(), path) == 0) return true;
  }
  return false;
}

inline std::string VersionName(const testing::TestParamInfo<VersionRoute>& info) {
  const std::wstring v = info.param.version;
  return std::string(v.begin(), v.end());
}

class MoveRoutes : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    EndAgents();
    DeleteFileW(pstest::WinInitPath().c_str());
    dir_ = pstest::FreshDir(L"routes");
    const std::wstring data = dir_ + L"\\data";
    const std::wstring program = dir_ + L"\\program";
    const std::wstring app = dir_ + L"\\app";
    const std::wstring incoming = dir_ + L"\\incoming";
    for (const std::wstring& folder : {data, program, app, incoming}) CreateDirectoryW(folder.c_str(), nullptr);
    pstest::SetDataDir(data);
    log_ = data + L"\\ps.upgrd.log";
    source_ = incoming + L"\\module.dll";
    destination_ = app + L"\\module.dll";
    staging_ = app + L"\\_module.dll";
    Put(source_, "version 2");
    Put(destination_, "version 1");
    driver_.Stage(program, agent_);
  }
  void TearDown() override {
    EndAgents();
    DeleteFileW(pstest::WinInitPath().c_str());
  }
  DWORD Run(const std::wstring& operations) const { return driver_.Run(L"run " + operations); }
  std::wstring Move() const { return L"move " + Quoted(source_) + L" " + Quoted(destination_) + L" 1 "; }
  std::string Log() const { return pstest::NormalizedLog(log_); }

  // Holds the destination open without sharing, as a running program would.
  UniqueProcessInfo HoldDestination() {
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, L"routes-held"));
    UniqueProcessInfo holder = pstest::StartProcess(
        pstest::BinPath(L"AppStandIn.exe"), L"hold --lock " + Quoted(destination_) + L" --ready-event routes-held");
    EXPECT_EQ(WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0);
    return holder;
  }
  static void LetGo(UniqueProcessInfo& holder) {
    TerminateProcess(holder.process.get(), 0);
    WaitForSingleObject(holder.process.get(), 10000);
  }

  std::wstring agent_ = L"Update.exe";
  Driver driver_;
  std::wstring dir_, log_, source_, destination_, staging_;
};

}  // namespace fileops_test
