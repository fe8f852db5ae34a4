// The backup folder where someone else put a link: in the data folder, which every user
// may write, PsBckp17 made a symbolic link to another folder before Helper runs. Helper
// must not list, empty or write into the link's target, whatever it holds; under Wine the
// link cannot be removed without its target (see docs/reliability.md), so the run goes on
// without a backup, as when the folder cannot be created, and says so in one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/host_side.h"
#include "tests/support/test_env.h"

namespace {

// Every file below folder with its bytes and attributes, hidden and system ones included.
std::map<std::wstring, std::string> Snapshot(const std::wstring& folder) {
  std::map<std::wstring, std::string> files;
  WIN32_FIND_DATAW data{};
  UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return files;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      for (const auto& [inner, bytes] : Snapshot(path)) files[name + L"\\" + inner] = bytes;
    } else {
      files[name] = pstest::ReadBytes(path) + " attributes " + std::to_string(data.dwFileAttributes);
    }
  } while (FindNextFileW(find.get(), &data));
  return files;
}

enum class Target { OtherFolder, ProgramFolder };

class BackupFolderLink : public testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    pstest::SetSiteId(0);
    const std::wstring suffix = GetParam() == Target::OtherFolder ? L"other" : L"program";
    helper_ = pstest::StageHelper(L"links-program-" + suffix, {L"Update.exe"});
    dir_ = pstest::FreshDir(L"links-" + suffix);
    data_ = dir_ + L"\\data";
    ASSERT_TRUE(CreateDirectoryW(data_.c_str(), nullptr));
    pstest::SetDataDir(data_);
    log_ = data_ + L"\\ps.upgrd.log";
  }
  // The link goes by the host's hand: Windows code here would reach its target.
  void TearDown() override { pstest::RunHostShell("rm -f '" + pstest::HostPath(data_ + L"\\PsBckp17") + "'"); }

  pstest::StagedHelper helper_;
  std::wstring dir_, data_, log_;
};

TEST_P(BackupFolderLink, IsNeverFollowedAndTheUpdateGoesOnWithoutABackup) {
  std::wstring target = helper_.folder;
  if (GetParam() == Target::OtherFolder) {
    target = dir_ + L"\\someone-elses";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((target + L"\\inner").c_str(), nullptr));
    ASSERT_TRUE(pstest::WriteBytes(target + L"\\report.doc", "their report"));
    ASSERT_TRUE(pstest::WriteBytes(target + L"\\inner\\notes.txt", "their notes"));
    for (const auto& [name, attributes] : {std::pair{L"hidden.dat", FILE_ATTRIBUTE_HIDDEN},
                                           std::pair{L"system.dat", FILE_ATTRIBUTE_SYSTEM},
                                           std::pair{L"readonly.dat", FILE_ATTRIBUTE_READONLY}}) {
      const std::wstring path = target + L"\\" + name;
      ASSERT_TRUE(pstest::WriteBytes(path, "kept"));
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes));
    }
  }
  const std::wstring link = data_ + L"\\PsBckp17";
  pstest::MakeHostLink(target, link);
  ASSERT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

  // The new file shares its name with a file in the link's target: a backup written
  // through the link would replace it.
  const std::wstring app = dir_ + L"\\app";
  ASSERT_TRUE(CreateDirectoryW(app.c_str(), nullptr));
  const std::wstring source = dir_ + L"\\report.doc";
  const std::wstring destination = app + L"\\report.doc";
  ASSERT_TRUE(pstest::WriteBytes(source, "new report"));
  ASSERT_TRUE(pstest::WriteBytes(destination, "old report"));
  pstest::CreateUpdateKey();
  pstest::SetCommandList({L"copy \"" + source + L"\" \"" + destination + L"\""});
  const std::map<std::wstring, std::string> before = Snapshot(target);

  const pstest::ProcessResult run = pstest::RunProcess(helper_.exe);
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0u);

  std::map<std::wstring, std::string> after = Snapshot(target);
  if (GetParam() == Target::ProgramFolder) after.erase(L"ps.upgrd.log");  // not there: DataDir holds the log
  EXPECT_EQ(after, before);
  EXPECT_EQ(pstest::ReadBytes(destination), "new report");
  const std::string log = pstest::NormalizedLog(log_);
  EXPECT_NE(log.find(pstest::AnsiLine(L"[T] Backup folder " + link +
                                      L" is a junction or symbolic link that cannot be removed: the update goes "
                                      L"on without a backup.\n")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(pstest::AnsiLine(L"[T] Succeeded to update new file...\n")), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Wine, BackupFolderLink, testing::Values(Target::OtherFolder, Target::ProgramFolder),
                         [](const testing::TestParamInfo<Target>& info) {
                           return std::string(info.param == Target::OtherFolder ? "ToAnotherFolder"
                                                                                : "ToTheProgramFolder");
                         });

}  // namespace
