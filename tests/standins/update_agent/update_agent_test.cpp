// Update.exe seen from Helper's side of the block: this test creates the objects,
// writes commands (also malformed ones) and reads the answers, as Helper and a hostile
// writer would.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/helper/fileops/agent_windows.h"
#include "tests/support/host_side.h"
#include "tests/support/restart.h"

namespace {

using namespace update_block;
using fileops_test::Put;
using fileops_test::Quoted;
using fileops_test::Text;

constexpr DWORD kAnswerMs = 30000;

// What names a file whatever its name: its volume and its index there. Empty when the
// path cannot be opened.
std::string FileIdentity(const std::wstring& path) {
  UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return "";
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
}

// The link as Helper holds it, without Helper's code.
class RawLink {
 public:
  RawLink() {
    mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(kBlockSize), kMappingName));
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, kBlockSize));
    command_.reset(CreateSemaphoreW(nullptr, 0, 1, kCommandSemaphoreName));
    result_.reset(CreateSemaphoreW(nullptr, 0, 1, kResultSemaphoreName));
    EXPECT_TRUE(view_ && command_ && result_) << "link objects, error " << GetLastError();
  }
  unsigned char* bytes() const { return static_cast<unsigned char*>(view_.get()); }
  void SetCode(int32_t code) const { std::memcpy(bytes() + kCommandOffset, &code, sizeof(code)); }
  void SetResult(int32_t value) const { std::memcpy(bytes() + kResultOffset, &value, sizeof(value)); }
  int32_t Result() const {
    int32_t value = 0;
    std::memcpy(&value, bytes() + kResultOffset, sizeof(value));
    return value;
  }
  void SetPaths(const std::wstring& source, const std::wstring& destination) const {
    std::memcpy(bytes() + kSourceOffset, source.c_str(), (source.size() + 1) * sizeof(wchar_t));
    std::memcpy(bytes() + kDestinationOffset, destination.c_str(), (destination.size() + 1) * sizeof(wchar_t));
  }
  void Post() const { ASSERT_TRUE(ReleaseSemaphore(command_.get(), 1, nullptr)); }
  bool Answered() const { return WaitForSingleObject(result_.get(), kAnswerMs) == WAIT_OBJECT_0; }
  // One command; returns the Result the agent wrote (a sentinel stays when it wrote none).
  int32_t Send(int32_t code, const std::wstring& source, const std::wstring& destination) const {
    SetPaths(source, destination);
    SetCode(code);
    SetResult(77);
    Post();
    EXPECT_TRUE(Answered()) << "the agent did not answer";
    return Result();
  }

 private:
  UniqueHandle mapping_;
  UniqueView view_;
  UniqueHandle command_;
  UniqueHandle result_;
};

class UpdateAgent : public testing::Test {
 protected:
  void SetUp() override {
    fileops_test::EndAgents();
    dir_ = pstest::FreshDir(L"agent");
    source_ = dir_ + L"\\new.dat";
    destination_ = dir_ + L"\\app.dat";
    Put(source_, "new content");
    Put(destination_, "old content");
  }
  void TearDown() override { fileops_test::EndAgents(); }
  // Starts Update.exe and waits for its window.
  void StartAgent(const std::wstring& arguments = L"") {
    agent_ = pstest::StartProcess(pstest::BinPath(L"Update.exe"), arguments);
    window_ = fileops_test::WaitForAgentWindow();
    ASSERT_TRUE(window_);
  }
  DWORD WaitForAgentEnd() const { return pstest::WaitProcess(agent_, 30000); }

  RawLink link_;
  UniqueProcessInfo agent_;
  HWND window_ = nullptr;
  std::wstring dir_, source_, destination_;
};

TEST_F(UpdateAgent, TakesACommandPostedBeforeItStarted) {
  link_.SetPaths(source_, destination_);
  link_.SetCode(UPDATE_COPY);
  link_.SetResult(77);
  link_.Post();
  StartAgent();
  ASSERT_TRUE(link_.Answered());
  EXPECT_EQ(link_.Result(), 0);
  EXPECT_EQ(Text(destination_), "new content");
}

TEST_F(UpdateAgent, WindowIsHiddenAndAnswersMessagesWhileIdle) {
  StartAgent();
  EXPECT_FALSE(IsWindowVisible(window_));
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer), 0);
}

TEST_F(UpdateAgent, CopyOverwritesAndReportsAMissingSource) {
  StartAgent();
  EXPECT_EQ(link_.Send(UPDATE_COPY, source_, destination_), 0);
  EXPECT_EQ(Text(destination_), "new content");
  EXPECT_TRUE(pstest::Exists(source_));
  EXPECT_EQ(link_.Send(UPDATE_COPY, dir_ + L"\\missing.dat", destination_), kResultFailed);
}

// A move puts a copy of the source in the destination's place, a new file made in the
// destination's folder, and only then deletes the source: so the file in place takes
// that folder's access list, as every file Helper puts in place does, where a rename
// would carry along the source's (private to its owner when it lies in a temporary
// folder). Wine keeps no access lists; the file's identity shows which of the two the
// agent did. A read-only source is consumed as well, as a rename would consume it.
TEST_F(UpdateAgent, MoveReplacesTheDestinationWithANewFileAndThenDeletesTheSource) {
  StartAgent();
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only source" : "source");
    Put(source_, "new content");
    if (readOnly) {
      ASSERT_TRUE(SetFileAttributesW(source_.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    const std::string sourceIdentity = FileIdentity(source_);
    ASSERT_FALSE(sourceIdentity.empty());

    EXPECT_EQ(link_.Send(UPDATE_MOVE, source_, destination_), 0);
    EXPECT_EQ(Text(destination_), "new content");
    EXPECT_NE(FileIdentity(destination_), sourceIdentity) << "the source was renamed into place";
    EXPECT_FALSE(pstest::Exists(source_));
    EXPECT_EQ((GetFileAttributesW(destination_.c_str()) & FILE_ATTRIBUTE_READONLY) != 0, readOnly);
    SetFileAttributesW(destination_.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  EXPECT_EQ(link_.Send(UPDATE_MOVE, source_, destination_), kResultFailed);  // the source has gone
}

// A source that another program reads without sharing its deletion (a virus scanner, an
// indexer) cannot be consumed: the destination is replaced all the same, now, and the
// source stays as it was.
TEST_F(UpdateAgent, MoveOfASourceHeldOpenReplacesTheDestinationAndLeavesTheSource) {
  StartAgent();
  UniqueFile reader(CreateFileW(source_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(reader) << GetLastError();
  EXPECT_EQ(link_.Send(UPDATE_MOVE, source_, destination_), 0);
  EXPECT_EQ(Text(destination_), "new content");
  EXPECT_FALSE(pstest::Exists(dir_ + L"\\_app.dat")) << "scheduled for the next start instead";
  reader.reset();
  EXPECT_EQ(Text(source_), "new content");
}

// The source is deleted only once its copy is whole in the destination's place: a copy
// that does not fit (here on a volume that fills up, where a rename would have needed
// no room) fails the move and leaves both files as they were, with nothing beside them.
TEST_F(UpdateAgent, MoveThatCannotBeCopiedWholeLeavesTheSource) {
  const pstest::SmallVolume volume(L'S', 1024);
  ASSERT_TRUE(volume.ok()) << "no small volume: the tests run as root on the host";
  const std::wstring folder = volume.Root() + L"app";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
  const std::wstring source = folder + L"\\new.dat";
  const std::wstring destination = folder + L"\\app.dat";
  const std::string newBytes(640 * 1024, 'n');
  Put(source, newBytes);
  Put(destination, "old content");
  StartAgent();

  EXPECT_EQ(link_.Send(UPDATE_MOVE, source, destination), kResultFailed);
  EXPECT_TRUE(Text(destination) == "old content") << "the destination was replaced";
  EXPECT_TRUE(Text(source) == newBytes) << "the source was consumed";
  WIN32_FIND_DATAW data{};
  int entries = 0;
  UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  for (BOOL more = find ? TRUE : FALSE; more; more = FindNextFileW(find.get(), &data)) {
    entries += wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0;
  }
  EXPECT_EQ(entries, 2) << "something was left beside the two files";
  fileops_test::EndAgents();
}

// A destination in use gets a whole staging copy beside it, renamed over it at the next
// start, whether the source lies on the destination's volume or on another one.
TEST_F(UpdateAgent, MoveOntoAFileInUseIsScheduledAndLandsAfterARestart) {
  const pstest::SmallVolume volume(L'S', 1024);
  ASSERT_TRUE(volume.ok()) << "no small volume: the tests run as root on the host";
  const std::wstring otherVolume = volume.Root() + L"app";
  ASSERT_TRUE(CreateDirectoryW(otherVolume.c_str(), nullptr)) << GetLastError();
  StartAgent();
  for (const std::wstring& folder : {dir_, otherVolume}) {
    SCOPED_TRACE(folder == dir_ ? "on the source's volume" : "on another volume");
    const std::wstring destination = folder + L"\\app.dat";
    const std::wstring staging = folder + L"\\_app.dat";
    Put(source_, "new content");
    Put(destination, "old content");
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, L"agent-held"));
    UniqueProcessInfo holder = pstest::StartProcess(
        pstest::BinPath(L"AppStandIn.exe"), L"hold --lock " + Quoted(destination) + L" --ready-event agent-held");
    ASSERT_EQ(WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0);

    EXPECT_EQ(link_.Send(UPDATE_MOVE, source_, destination), 0);
    EXPECT_EQ(Text(staging), "new content");
    EXPECT_EQ(Text(source_), "new content") << "the source goes only once the destination is replaced";
    bool scheduled = false;
    for (const auto& [from, to] : pstest::PendingFileRenames()) {
      if (from.size() >= staging.size() && from.compare(from.size() - staging.size(), staging.size(), staging) == 0) {
        scheduled = true;
      }
    }
    EXPECT_TRUE(scheduled);

    TerminateProcess(holder.process.get(), 0);
    WaitForSingleObject(holder.process.get(), 10000);
    EXPECT_EQ(Text(destination), "old content");
    pstest::SimulateRestart();
    EXPECT_EQ(Text(destination), "new content");
    EXPECT_FALSE(pstest::Exists(staging));
  }
  fileops_test::EndAgents();
}

TEST_F(UpdateAgent, AFieldWithoutTerminatorIsAFailureNotAnOverread) {
  StartAgent();
  // Source: 260 units, none of them zero.
  std::memset(link_.bytes() + kSourceOffset, 'a', kSourceBytes);
  link_.SetCode(UPDATE_COPY);
  link_.SetResult(77);
  link_.Post();
  ASSERT_TRUE(link_.Answered());
  EXPECT_EQ(link_.Result(), kResultFailed);

  // Destination: its 760 units up to the very end of the block, none of them zero.
  link_.SetPaths(source_, L"");
  std::memset(link_.bytes() + kDestinationOffset, 'b', kDestinationBytes);
  link_.SetCode(UPDATE_MOVE);
  link_.SetResult(77);
  link_.Post();
  ASSERT_TRUE(link_.Answered());
  EXPECT_EQ(link_.Result(), kResultFailed);
  EXPECT_TRUE(pstest::Exists(source_));

  // Still answering, and right.
  EXPECT_EQ(link_.Send(UPDATE_COPY, source_, destination_), 0);
  EXPECT_EQ(Text(destination_), "new content");
}

TEST_F(UpdateAgent, AnUnknownCommandIsAFailure) {
  StartAgent();
  for (int32_t code : {0, 1, 5, -1, 0x7fffffff}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(link_.Send(code, source_, destination_), kResultFailed);
  }
  EXPECT_EQ(Text(destination_), "old content");
}

TEST_F(UpdateAgent, ExitIsAnsweredAndEndsTheAgent) {
  StartAgent();
  link_.SetCode(UPDATE_EXIT);
  link_.SetResult(77);
  link_.Post();
  ASSERT_TRUE(link_.Answered());
  EXPECT_EQ(link_.Result(), 77);  // nothing to report
  EXPECT_EQ(WaitForAgentEnd(), 0u);
  EXPECT_FALSE(FindWindowW(nullptr, kAgentWindowTitle));
}

TEST_F(UpdateAgent, EndsByItselfAfterItsIdleTime) {
  StartAgent(L"--idle-seconds 1");
  EXPECT_EQ(WaitForAgentEnd(), 0u);
  EXPECT_FALSE(FindWindowW(nullptr, kAgentWindowTitle));
}

TEST_F(UpdateAgent, ASecondAgentLeavesTheFirstAlone) {
  StartAgent();
  const pstest::ProcessResult second = pstest::RunProcess(pstest::BinPath(L"Update.exe"), L"", 30000);
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(second.exitCode, 0u);
  EXPECT_EQ(FindWindowW(nullptr, kAgentWindowTitle), window_);
  EXPECT_EQ(link_.Send(UPDATE_COPY, source_, destination_), 0);
}

TEST(UpdateAgentProgram, AsksForNoElevation) {
  UniqueModule agent(LoadLibraryExW(pstest::BinPath(L"Update.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(agent);
  HRSRC resource = FindResourceW(agent.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_TRUE(resource);
  const char* text = static_cast<const char*>(LockResource(LoadResource(agent.get(), resource)));
  const std::string manifest(text, SizeofResource(agent.get(), resource));
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
}

}  // namespace
