// Replacing a file whole: every route that puts new bytes in a file's place, run onto a
// volume that fills up for real (a small tmpfs as drive S:), must leave the file with its
// old bytes and no temporary or staging file beside it. Also Helper's whole run onto such
// a volume, the clearing of a temporary file that a run cut short left behind, a
// destination that another program holds open for reading, and several processes
// replacing files in one folder at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/staging_path.h"
#include "common/text_format.h"
#include "common/whole_replace.h"
#include "tests/helper/fileops/fileops_fixture.h"
#include "tests/support/host_side.h"

namespace {

using fileops_test::Driver;
using fileops_test::EndAgents;
using fileops_test::Failure;
using fileops_test::Quoted;

constexpr unsigned kVolumeKiB = 1024;
// Larger than the whole volume: it fits neither beside the old file nor in its place.
const std::string kNewBytes(1200 * 1024, 'n');
const std::string kOldBytes(256 * 1024, 'o');

std::vector<std::wstring> FolderNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data{};
  UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find.get(), &data));
  std::sort(names.begin(), names.end());
  return names;
}

class FullVolume : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    EndAgents();
    volume_ = std::make_unique<pstest::SmallVolume>(L'S', kVolumeKiB);
    ASSERT_TRUE(volume_->ok()) << "no small volume: the tests run as root on the host";
    dir_ = pstest::FreshDir(L"whole");
    data_ = dir_ + L"\\data";
    ASSERT_TRUE(CreateDirectoryW(data_.c_str(), nullptr));
    source_ = dir_ + L"\\module.dll";
    ASSERT_TRUE(pstest::WriteBytes(source_, kNewBytes));
    app_ = volume_->Root() + L"app";
    ASSERT_TRUE(CreateDirectoryW(app_.c_str(), nullptr)) << GetLastError();
    destination_ = app_ + L"\\module.dll";
    ASSERT_TRUE(pstest::WriteBytes(destination_, kOldBytes));
  }
  void TearDown() override {
    EndAgents();
    volume_.reset();
  }

  std::unique_ptr<pstest::SmallVolume> volume_;
  std::wstring dir_, data_, source_, app_, destination_;
};

struct Route {
  const wchar_t* version;
  const wchar_t* operation;  // FileOpsDriver's: SOURCE and DESTINATION follow it
  const wchar_t* reset;      // its flag, or nothing
  const char* name;
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class EveryRoute : public FullVolume, public testing::WithParamInterface<Route> {};

TEST_P(EveryRoute, ACopyThatDoesNotFitLeavesTheOldFileWholeAndNothingBesideIt) {
  Driver driver;
  const std::wstring program = dir_ + L"\\program";
  ASSERT_TRUE(CreateDirectoryW(program.c_str(), nullptr));
  driver.Stage(program);
  driver.SetVersion(GetParam().version);
  pstest::SetDataDir(data_);

  const std::wstring operation = std::wstring(GetParam().operation) + L" " + Quoted(source_) + L" " +
                                 Quoted(destination_) + L" " + GetParam().reset;
  EXPECT_EQ(driver.Run(L"run " + operation + L" stop-agent"), 0x2u);  // the operation fails, the stop is done

  EXPECT_TRUE(pstest::ReadBytes(destination_) == kOldBytes) << "the destination was cut short";
  EXPECT_EQ(FolderNames(app_), std::vector<std::wstring>{L"module.dll"});
  EXPECT_TRUE(pstest::ReadBytes(source_) == kNewBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Wine, EveryRoute,
    testing::Values(Route{L"win7", L"copy", L"1", "DirectCopy"},
                    Route{L"win98", L"copy", L"1", "DirectCopyWithoutAReplacingRename"},
                    Route{L"winxp", L"move", L"1", "StagingCopy"},
                    Route{L"vista", L"copy1", L"", "AgentCopy"},
                    Route{L"vista", L"move1", L"", "AgentMoveAcrossVolumes"}),
    [](const testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// The direct copy logs the full disk as the copy's failure, the same line a plain copy
// gave.
TEST_F(FullVolume, TheDirectCopyLogsTheFullDiskAsTheCopysFailure) {
  Driver driver;
  const std::wstring program = dir_ + L"\\program";
  ASSERT_TRUE(CreateDirectoryW(program.c_str(), nullptr));
  driver.Stage(program);
  pstest::SetDataDir(data_);
  EXPECT_EQ(driver.Run(L"run copy " + Quoted(source_) + L" " + Quoted(destination_) + L" 1"), 0x0u);
  EXPECT_EQ(pstest::NormalizedLog(data_ + L"\\ps.upgrd.log"),
            pstest::ExpectedLog({Failure(L"fileCopy(src, dst) ::CopyFile(" + source_ + L", " + destination_ +
                                             L", FALSE)",
                                         ERROR_DISK_FULL)}));
}

// Helper's whole run onto the full volume, with a second file that fits: the copy that
// does not fit, its scheduling and its restore (the saved copy of the new file) fail, and
// every destination ends whole, none beside it.
TEST_F(FullVolume, AnUpdateRunOntoAFullVolumeLeavesEveryFileWhole) {
  const pstest::StagedHelper helper = pstest::StageHelper(L"whole-helper", {L"Update.exe"});
  pstest::SetSiteId(0);
  const std::wstring smallSource = dir_ + L"\\small.dll";
  const std::wstring smallDestination = app_ + L"\\small.dll";
  ASSERT_TRUE(pstest::WriteBytes(smallSource, "small, new"));
  ASSERT_TRUE(pstest::WriteBytes(smallDestination, "small, old"));
  pstest::CreateUpdateKey();
  pstest::SetCommandList({L"copy \"" + source_ + L"\" \"" + destination_ + L"\"",
                          L"copy \"" + smallSource + L"\" \"" + smallDestination + L"\""});

  const pstest::ProcessResult run = pstest::RunProcess(helper.exe);
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0u);

  EXPECT_TRUE(pstest::ReadBytes(destination_) == kOldBytes) << "the destination was cut short";
  EXPECT_EQ(pstest::ReadBytes(smallDestination), "small, new");
  EXPECT_EQ(FolderNames(app_), (std::vector<std::wstring>{L"module.dll", L"small.dll"}));
  const std::string log = pstest::NormalizedLog(helper.log);
  const std::string diskFull = pstest::AnsiLine(
      L"[T] " + Failure(L"fileCopy(src, dst) ::CopyFile(" + source_ + L", " + destination_ + L", FALSE)",
                        ERROR_DISK_FULL));
  EXPECT_NE(log.find(diskFull), std::string::npos) << log;
  EXPECT_NE(log.find(pstest::AnsiLine(L"Unable to move file: " + source_ + L" to " + destination_)), std::string::npos)
      << log;
}

// A temporary file that a run cut short left beside a destination (read-only, even) is
// cleared by the next replacement in that folder, which then succeeds.
TEST(LeftOver, ATemporaryFileFromARunCutShortIsClearedByTheNextCopy) {
  pstest::DeleteProductKey();
  const std::wstring dir = pstest::FreshDir(L"leftover");
  const std::wstring program = dir + L"\\program";
  const std::wstring app = dir + L"\\app";
  for (const std::wstring& folder : {program, app, dir + L"\\data"}) ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  pstest::SetDataDir(dir + L"\\data");
  const std::wstring source = dir + L"\\module.dll";
  const std::wstring destination = app + L"\\module.dll";
  const std::wstring leftover = TemporaryPathFor(destination);
  ASSERT_TRUE(pstest::WriteBytes(source, "version 2"));
  ASSERT_TRUE(pstest::WriteBytes(destination, "version 1"));
  ASSERT_TRUE(pstest::WriteBytes(leftover, "vers"));
  ASSERT_TRUE(SetFileAttributesW(leftover.c_str(), FILE_ATTRIBUTE_READONLY));

  Driver driver;
  driver.Stage(program);
  EXPECT_EQ(driver.Run(L"run copy " + Quoted(source) + L" " + Quoted(destination) + L" 1"), 0x1u);
  EXPECT_EQ(pstest::ReadBytes(destination), "version 2");
  EXPECT_EQ(FolderNames(app), std::vector<std::wstring>{L"module.dll"});
}

// A kill between the two renames of Windows 95, 98 and ME leaves the destination missing
// and its old bytes in its set-aside file. The next replacement of that file puts them
// back before anything else, so that even one that then fails (here: its source is gone)
// leaves the old file in place; a later one replaces it, and nothing stays beside it.
TEST(LeftOver, ASetAsideFileBesideAMissingDestinationGoesBackFirst) {
  for (const wchar_t* version : {L"win98", L"win7"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(version)));
    pstest::DeleteProductKey();
    const std::wstring dir = pstest::FreshDir(L"setaside");
    const std::wstring program = dir + L"\\program";
    const std::wstring app = dir + L"\\app";
    for (const std::wstring& folder : {program, app, dir + L"\\data"}) {
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    pstest::SetDataDir(dir + L"\\data");
    const std::wstring source = dir + L"\\module.dll";
    const std::wstring destination = app + L"\\module.dll";
    ASSERT_TRUE(pstest::WriteBytes(source, "version 2"));
    ASSERT_TRUE(pstest::WriteBytes(SetAsidePathFor(destination), "version 1"));
    ASSERT_TRUE(pstest::WriteBytes(TemporaryPathFor(destination), "version 2"));

    Driver driver;
    driver.Stage(program);
    driver.SetVersion(version);
    EXPECT_EQ(driver.Run(L"run copy " + Quoted(dir + L"\\gone.dll") + L" " + Quoted(destination) + L" 1"), 0x0u);
    EXPECT_EQ(pstest::ReadBytes(destination), "version 1");
    EXPECT_FALSE(pstest::Exists(SetAsidePathFor(destination)));

    EXPECT_EQ(driver.Run(L"run copy " + Quoted(source) + L" " + Quoted(destination) + L" 1"), 0x1u);
    EXPECT_EQ(pstest::ReadBytes(destination), "version 2");
    EXPECT_EQ(FolderNames(app), std::vector<std::wstring>{L"module.dll"});
  }
}

// Helper's run clears what replacements cut short left in each folder it copies into,
// whatever file they were for: a temporary file (here one of a staging copy's, and one of
// a file not in the list) goes, and a set-aside file goes back in place of its missing
// destination.
TEST(LeftOver, AHelperRunClearsWhatRunsCutShortLeftInTheFoldersItCopiesInto) {
  pstest::DeleteProductKey();
  const std::wstring dir = pstest::FreshDir(L"sweep");
  const std::wstring app = dir + L"\\app";
  ASSERT_TRUE(CreateDirectoryW(app.c_str(), nullptr));
  const std::wstring source = dir + L"\\module.dll";
  const std::wstring destination = app + L"\\module.dll";
  ASSERT_TRUE(pstest::WriteBytes(source, "version 2"));
  ASSERT_TRUE(pstest::WriteBytes(destination, "version 1"));
  ASSERT_TRUE(pstest::WriteBytes(TemporaryPathFor(StagingPath(destination)), "vers"));
  ASSERT_TRUE(pstest::WriteBytes(TemporaryPathFor(app + L"\\unlisted.dll"), "ver"));
  ASSERT_TRUE(pstest::WriteBytes(SetAsidePathFor(app + L"\\other.dll"), "other, version 1"));
  ASSERT_TRUE(pstest::WriteBytes(app + L"\\unlisted.dll", "unlisted"));

  const pstest::StagedHelper helper = pstest::StageHelper(L"sweep-helper");
  pstest::SetSiteId(0);
  pstest::CreateUpdateKey();
  pstest::SetCommandList({L"copy \"" + source + L"\" \"" + destination + L"\""});
  const pstest::ProcessResult run = pstest::RunProcess(helper.exe);
  EXPECT_EQ(run.exitCode, 0u);

  EXPECT_EQ(pstest::ReadBytes(destination), "version 2");
  EXPECT_EQ(pstest::ReadBytes(app + L"\\other.dll"), "other, version 1");
  EXPECT_EQ(pstest::ReadBytes(app + L"\\unlisted.dll"), "unlisted");
  EXPECT_EQ(FolderNames(app), (std::vector<std::wstring>{L"module.dll", L"other.dll", L"unlisted.dll"}));
}

// Helper writes a run's new files before it puts them in place; the result must still be
// that of one copy after another: a file copied from an earlier copy's destination gets
// that copy's new bytes, and a destination named twice ends with the later source.
TEST(WrittenBeforehand, ChainedAndRepeatedDestinationsEndAsOneCopyAfterAnother) {
  pstest::DeleteProductKey();
  const std::wstring dir = pstest::FreshDir(L"chain");
  const std::wstring app = dir + L"\\app";
  ASSERT_TRUE(CreateDirectoryW(app.c_str(), nullptr));
  const std::wstring a = dir + L"\\a.dll", b = app + L"\\b.dll", c = app + L"\\c.dll";
  const std::wstring x1 = dir + L"\\x1.dll", x2 = dir + L"\\x2.dll", x = app + L"\\x.dll";
  ASSERT_TRUE(pstest::WriteBytes(a, "a, new"));
  ASSERT_TRUE(pstest::WriteBytes(b, "b, old"));
  ASSERT_TRUE(pstest::WriteBytes(c, "c, old"));
  ASSERT_TRUE(pstest::WriteBytes(x1, "x, first"));
  ASSERT_TRUE(pstest::WriteBytes(x2, "x, second"));
  ASSERT_TRUE(pstest::WriteBytes(x, "x, old"));
  auto copy = [](const std::wstring& from, const std::wstring& to) {
    return L"copy \"" + from + L"\" \"" + to + L"\"";
  };
  const pstest::StagedHelper helper = pstest::StageHelper(L"chain-helper");
  pstest::SetSiteId(0);
  pstest::CreateUpdateKey();
  pstest::SetCommandList({copy(a, b), copy(b, c), copy(x1, x), copy(x2, x)});
  EXPECT_EQ(pstest::RunProcess(helper.exe).exitCode, 0u);

  EXPECT_EQ(pstest::ReadBytes(b), "a, new");
  EXPECT_EQ(pstest::ReadBytes(c), "a, new");
  EXPECT_EQ(pstest::ReadBytes(x), "x, second");
  EXPECT_EQ(FolderNames(app), (std::vector<std::wstring>{L"b.dll", L"c.dll", L"x.dll"}));
  const std::string log = pstest::NormalizedLog(helper.log);
  EXPECT_NE(log.find(pstest::AnsiLine(L"Succeeded to update new file...")), std::string::npos) << log;
  EXPECT_EQ(log.find("fileCopy("), std::string::npos) << log;
}

// A program that holds a destination open for reading (a virus scanner, a search
// indexer, a backup tool) keeps it from being renamed over. Where it lets others write
// the file, a plain copy would have written it, and so does every route of Helper's, into
// the file itself; where it does not, the copy fails with the sharing violation, as a
// plain copy does, and nothing is written.
struct Reader {
  DWORD share;
  const wchar_t* version;
  const wchar_t* operation;  // FileOpsDriver's, with SOURCE and DESTINATION after it
  const wchar_t* reset;
  bool replaced;
  const char* name;
};

void PrintTo(const Reader& reader, std::ostream* out) { *out << reader.name; }

class HeldByAReader : public testing::TestWithParam<Reader> {};

TEST_P(HeldByAReader, IsWrittenWhereAPlainCopyWouldWriteItAndOtherwiseFailsAsInUse) {
  const Reader& reader = GetParam();
  pstest::DeleteProductKey();
  EndAgents();
  const std::wstring dir = pstest::FreshDir(L"reader");
  const std::wstring program = dir + L"\\program";
  const std::wstring app = dir + L"\\app";
  const std::wstring data = dir + L"\\data";
  for (const std::wstring& folder : {program, app, data}) ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  pstest::SetDataDir(data);
  const std::wstring source = dir + L"\\module.dll";
  const std::wstring destination = app + L"\\module.dll";
  const std::string newBytes(300 * 1024, 'n');
  ASSERT_TRUE(pstest::WriteBytes(source, newBytes));
  ASSERT_TRUE(pstest::WriteBytes(destination, "version 1, a little longer than nothing"));

  Driver driver;
  driver.Stage(program);
  driver.SetVersion(reader.version);
  {
    UniqueFile held(CreateFileW(destination.c_str(), GENERIC_READ, reader.share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held) << GetLastError();
    const std::wstring operation = std::wstring(reader.operation) + L" " + Quoted(source) + L" " +
                                   Quoted(destination) + L" " + reader.reset;
    EXPECT_EQ(driver.Run(L"run " + operation + L" stop-agent"), reader.replaced ? 0x3u : 0x2u);
  }
  EndAgents();

  EXPECT_EQ(FolderNames(app), std::vector<std::wstring>{L"module.dll"});
  if (reader.replaced) {
    EXPECT_TRUE(pstest::ReadBytes(destination) == newBytes);
    EXPECT_FALSE(pstest::Exists(data + L"\\ps.upgrd.log")) << pstest::ReadBytes(data + L"\\ps.upgrd.log");
  } else {
    EXPECT_EQ(pstest::ReadBytes(destination), "version 1, a little longer than nothing");
    EXPECT_EQ(pstest::NormalizedLog(data + L"\\ps.upgrd.log"),
              pstest::ExpectedLog({Failure(L"fileCopy(src, dst) ::CopyFile(" + source + L", " + destination +
                                               L", FALSE)",
                                           ERROR_SHARING_VIOLATION)}));
  }
}

constexpr DWORD kRead = FILE_SHARE_READ;
constexpr DWORD kReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kReadWriteDelete = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

INSTANTIATE_TEST_SUITE_P(
    Wine, HeldByAReader,
    testing::Values(Reader{kReadWrite, L"win7", L"copy", L"1", true, "SharingReadWriteDirectCopy"},
                    Reader{kReadWriteDelete, L"win7", L"copy", L"1", true, "SharingEverythingDirectCopy"},
                    Reader{kReadWrite, L"win98", L"copy", L"1", true, "SharingReadWriteWithoutAReplacingRename"},
                    Reader{kReadWriteDelete, L"win98", L"copy", L"1", true, "SharingEverythingWithoutAReplacingRename"},
                    Reader{kReadWrite, L"vista", L"copy1", L"", true, "SharingReadWriteAgentCopy"},
                    Reader{kReadWriteDelete, L"vista", L"copy1", L"", true, "SharingEverythingAgentCopy"},
                    Reader{kRead, L"win7", L"copy", L"1", false, "SharingReadOnly"},
                    Reader{FILE_SHARE_READ | FILE_SHARE_DELETE, L"win7", L"copy", L"1", false,
                           "SharingReadAndDelete"},
                    Reader{0, L"win7", L"copy", L"1", false, "SharingNothing"}),
    [](const testing::TestParamInfo<Reader>& info) { return std::string(info.param.name); });

// Several processes replacing different files in one folder at once (two users updating
// a shared program folder, a restore beside an update agent still at work): each
// replacement has a temporary file of its own, so none is in another's way. Six driver
// processes replace a file each, 24 times over, while Helper updates ten others there.
TEST(ConcurrentWriters, ReplacementsOfDifferentFilesInOneFolderAllSucceed) {
  pstest::DeleteProductKey();
  const std::wstring dir = pstest::FreshDir(L"writers");
  const std::wstring program = dir + L"\\program";
  const std::wstring app = dir + L"\\app";
  const std::wstring data = dir + L"\\data";
  for (const std::wstring& folder : {program, app, data}) ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  pstest::SetDataDir(data);
  Driver driver;
  driver.Stage(program);

  constexpr int kDrivers = 6;
  constexpr int kCopies = 24;
  constexpr int kHelperFiles = 10;
  auto content = [](int i) { return std::string(512 * 1024 + i * 4096, static_cast<char>('a' + i)); };
  std::vector<std::wstring> expected;
  std::vector<std::wstring> list;
  for (int i = 0; i < kDrivers + kHelperFiles; ++i) {
    const std::wstring name = Format(L"m%02d.dll", i);
    const std::wstring source = dir + L"\\new-" + name;
    ASSERT_TRUE(pstest::WriteBytes(source, content(i)));
    ASSERT_TRUE(pstest::WriteBytes(app + L"\\" + name, "old"));
    expected.push_back(name);
    if (i >= kDrivers) list.push_back(L"copy \"" + source + L"\" \"" + app + L"\\" + name + L"\"");
  }
  const pstest::StagedHelper helper = pstest::StageHelper(L"writers-helper");
  pstest::SetSiteId(0);
  pstest::CreateUpdateKey();
  pstest::SetCommandList(list);

  std::vector<UniqueProcessInfo> drivers;
  for (int i = 0; i < kDrivers; ++i) {
    const std::wstring name = Format(L"m%02d.dll", i);
    std::wstring arguments = L"run";
    for (int n = 0; n < kCopies; ++n) {
      arguments += L" copy " + Quoted(dir + L"\\new-" + name) + L" " + Quoted(app + L"\\" + name) + L" 1";
    }
    drivers.push_back(pstest::StartProcess(driver.folder() + L"\\FileOpsDriver.exe", arguments));
    ASSERT_TRUE(drivers.back().process);
  }
  const pstest::ProcessResult run = pstest::RunProcess(helper.exe, L"", 300000);
  int failed = 0;
  for (const UniqueProcessInfo& process : drivers) {
    const DWORD bits = pstest::WaitProcess(process, 300000);
    for (int n = 0; n < kCopies; ++n) failed += (bits >> n & 1) ? 0 : 1;
  }
  EXPECT_EQ(failed, 0) << "of " << kDrivers * kCopies << " copies by the drivers; their log:\n"
                       << pstest::ReadBytes(data + L"\\ps.upgrd.log");
  EXPECT_EQ(run.exitCode, 0u);
  const std::string log = pstest::NormalizedLog(data + L"\\ps.upgrd.log");
  EXPECT_NE(log.find(pstest::AnsiLine(L"Succeeded to update new file...")), std::string::npos) << log;
  EXPECT_EQ(log.find("Unable to"), std::string::npos) << log;
  for (int i = 0; i < kDrivers + kHelperFiles; ++i) {
    EXPECT_TRUE(pstest::ReadBytes(app + L"\\" + expected[i]) == content(i)) << i;
  }
  EXPECT_EQ(FolderNames(app), expected);
}

}  // namespace
