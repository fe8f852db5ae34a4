// Helper's side of the update agent link: the block, the handshakes and their failures,
// against an agent played by a thread of this test (to see every byte), the real
// Update.exe, and a faulty agent that crashes or stays silent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "helper/fileops/agent_link.h"
#include "helper/fileops/file_primitives.h"
#include "tests/helper/fileops/fileops_fixture.h"

namespace {

using namespace update_block;
using fileops_test::Failure;
using fileops_test::Put;
using fileops_test::Text;

using Block = std::vector<unsigned char>;
constexpr unsigned char kPattern = 0xAB;

TEST(ShellExecuteStarted, ThirtyTwoAndBelowAreFailures) {
  EXPECT_FALSE(ShellExecuteStarted(0));
  EXPECT_FALSE(ShellExecuteStarted(2));
  EXPECT_FALSE(ShellExecuteStarted(31));
  EXPECT_FALSE(ShellExecuteStarted(32));
  EXPECT_TRUE(ShellExecuteStarted(33));
  EXPECT_TRUE(ShellExecuteStarted(42));
}

TEST(PathFitsField, TheTerminatorMustFitToo) {
  EXPECT_TRUE(PathFitsField(std::wstring(259, L'a').c_str(), kSourceUnits));
  EXPECT_FALSE(PathFitsField(std::wstring(260, L'a').c_str(), kSourceUnits));
  EXPECT_TRUE(PathFitsField(std::wstring(759, L'a').c_str(), kDestinationUnits));
  EXPECT_FALSE(PathFitsField(std::wstring(760, L'a').c_str(), kDestinationUnits));
  EXPECT_TRUE(PathFitsField(L"", kSourceUnits));
}

// An agent played by a thread of this process: owns the window and the objects, keeps
// a copy of the block at every command and answers with the Result it is told.
class FakeAgent {
 public:
  // result: the value written into Result for copies and moves; none leaves the field.
  void Start(std::optional<int32_t> result) {
    result_ = result.value_or(0);
    writeResult_ = result.has_value();
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE readyHandle = ready.get();
    thread_ = std::thread([this, readyHandle] { Run(readyHandle); });
    ASSERT_EQ(WaitForSingleObject(ready.get(), 10000), WAIT_OBJECT_0);
  }
  void Stop() {
    if (!thread_.joinable()) return;
    SetEvent(stop_.get());
    thread_.join();
  }
  ~FakeAgent() { Stop(); }
  void SetResult(int32_t result) { result_ = result; }
  std::vector<Block> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

 private:
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

  void Run(HANDLE ready) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FakeUpdateAgent";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, kAgentWindowTitle, WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(kBlockSize), kMappingName));
    UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, kBlockSize));
    UniqueHandle command(CreateSemaphoreW(nullptr, 0, 1, kCommandSemaphoreName));
    UniqueHandle result(CreateSemaphoreW(nullptr, 0, 1, kResultSemaphoreName));
    SetEvent(ready);
    const HANDLE handles[2] = {stop_.get(), command.get()};
    for (;;) {
      const DWORD woke = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
      if (woke == WAIT_OBJECT_0) break;
      if (woke == WAIT_OBJECT_0 + 1) {
        const auto* bytes = static_cast<const unsigned char*>(view.get());
        {
          std::lock_guard<std::mutex> lock(mutex_);
          commands_.emplace_back(bytes, bytes + kBlockSize);
        }
        int32_t code = 0;
        std::memcpy(&code, bytes + kCommandOffset, sizeof(code));
        if (code != UPDATE_EXIT && writeResult_) {
          const int32_t value = result_;
          std::memcpy(static_cast<char*>(view.get()) + kResultOffset, &value, sizeof(value));
        }
        ReleaseSemaphore(result.get(), 1, nullptr);
        continue;
      }
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    DestroyWindow(window);
  }

  std::thread thread_;
  UniqueHandle stop_;
  std::atomic<int32_t> result_{0};
  bool writeResult_ = true;
  std::mutex mutex_;
  std::vector<Block> commands_;
};

// A view of the block of our own, as a bystander sees it.
class BlockView {
 public:
  BlockView() {
    mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(kBlockSize), kMappingName));
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, kBlockSize));
    EXPECT_TRUE(view_) << "MapViewOfFile error " << GetLastError();
  }
  unsigned char* bytes() const { return static_cast<unsigned char*>(view_.get()); }
  void Fill(unsigned char value) const { std::memset(bytes(), value, kBlockSize); }
  Block Copy() const { return Block(bytes(), bytes() + kBlockSize); }

 private:
  UniqueHandle mapping_;
  UniqueView view_;
};

int32_t Int32At(const Block& block, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, block.data() + offset, sizeof(value));
  return value;
}

// The block as Helper leaves it after writing these paths and this code over `before`,
// with Result set to the failure value for the agent to overwrite.
Block Written(Block before, const std::wstring& source, const std::wstring& destination, int32_t code) {
  std::memcpy(before.data() + kSourceOffset, source.c_str(), (source.size() + 1) * sizeof(wchar_t));
  std::memcpy(before.data() + kDestinationOffset, destination.c_str(), (destination.size() + 1) * sizeof(wchar_t));
  std::memcpy(before.data() + kCommandOffset, &code, sizeof(code));
  std::memcpy(before.data() + kResultOffset, &kResultFailed, sizeof(kResultFailed));
  return before;
}

class AgentLinkTest : public fileops_test::InProcess {
 protected:
  void SetUp() override {
    InProcess::SetUp();
    ResetLink();
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", nullptr);
    source_ = dir_ + L"\\new.dat";
    destination_ = dir_ + L"\\app.dat";
    Put(source_, "new content");
    Put(destination_, "old content");
  }
  void TearDown() override {
    fake_.Stop();
    InProcess::TearDown();
    ResetLink();
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", nullptr);
  }
  // Each test starts as a fresh run: no link, and (once every holder has gone) no block.
  static void ResetLink() {
    AgentLink& link = State().agent;
    if (link.view) UnmapViewOfFile(link.view);
    link.view = nullptr;
    link.mapping.reset();
    link.commandSemaphore.reset();
    link.resultSemaphore.reset();
    link.agentProcess.reset();
    link.agentProcessId = 0;
    link.agentWindow = nullptr;
    link.staleAnswerPossible = false;
    link.lostAgentRunning = false;
    link.lostAgent.reset();
    link.lostAgentId = 0;
    link.replyTimeoutMs = kAgentReplyTimeoutMs;
    link.givenUp = 0;
  }
  // A program folder whose Update.exe is the faulty agent in the given mode.
  void StageFaultyAgent(const wchar_t* mode) {
    const std::wstring folder = dir_ + L"\\program";
    CreateDirectoryW(folder.c_str(), nullptr);
    pstest::CopyInto(pstest::BinPath(L"FaultyAgent.exe"), folder, L"Update.exe");
    State().programFolder = folder;
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", mode);
  }
  void StageRealAgent() {
    pstest::CopyInto(pstest::BinPath(L"Update.exe"), State().programFolder, L"Update.exe");
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", nullptr);
  }

  FakeAgent fake_;
  std::wstring source_, destination_;
};

TEST_F(AgentLinkTest, CommandWritesPathsAndCodeOnlyAndReadsTheResult) {
  fake_.Start(0);
  BlockView block;
  block.Fill(kPattern);
  const Block before = block.Copy();

  EXPECT_EQ(LaunchUpdate(L"C:\\in\\a.dll", L"C:\\app\\a.dll", UPDATE_COPY), 1);
  const std::vector<Block> commands = fake_.Commands();
  ASSERT_EQ(commands.size(), 1u);
  // Paths with their terminators, nothing after them, and Result set to the failure
  // value, which only the agent's answer replaces.
  EXPECT_EQ(commands[0], Written(before, L"C:\\in\\a.dll", L"C:\\app\\a.dll", UPDATE_COPY));
  EXPECT_EQ(Int32At(commands[0], kResultOffset), kResultFailed);

  EXPECT_EQ(LaunchUpdate(L"C:\\b", L"C:\\c", UPDATE_MOVE), 1);
  ASSERT_EQ(fake_.Commands().size(), 2u);
  EXPECT_EQ(Int32At(fake_.Commands()[1], kCommandOffset), UPDATE_MOVE);
  EXPECT_TRUE(State().agent.mapping && State().agent.view && State().agent.commandSemaphore &&
              State().agent.resultSemaphore);
  EXPECT_FALSE(pstest::Exists(log_));
}

TEST_F(AgentLinkTest, OnlyAResultOfOneIsAFailure) {
  fake_.Start(0);
  struct Case {
    int32_t result;
    int expected;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 0}, Case{2, 1}, Case{-1, 1}, Case{1, 0}}) {
    SCOPED_TRACE(c.result);
    fake_.SetResult(c.result);
    EXPECT_EQ(LaunchUpdate(L"C:\\s", L"C:\\d", UPDATE_COPY), c.expected);
  }
}

// An agent that answers without writing Result has not reported the command done,
// whatever Result held before: a new block's zero, or an earlier command's answer.
TEST_F(AgentLinkTest, AnAnswerWithoutAResultIsAFailure) {
  fake_.Start(std::nullopt);
  BlockView block;
  for (const int32_t earlier : {0, 2}) {
    SCOPED_TRACE(earlier);
    std::memcpy(block.bytes() + kResultOffset, &earlier, sizeof(earlier));
    EXPECT_EQ(LaunchUpdate(L"C:\\s", L"C:\\d", UPDATE_COPY), 0);
  }
}

TEST_F(AgentLinkTest, PathsLongerThanTheirFieldsFailAndTouchNothing) {
  fake_.Start(0);
  BlockView block;
  block.Fill(kPattern);
  const Block before = block.Copy();

  SetLastError(0);
  EXPECT_EQ(LaunchUpdate(std::wstring(260, L's').c_str(), L"C:\\d", UPDATE_COPY), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(LaunchUpdate(L"C:\\s", std::wstring(760, L'd').c_str(), UPDATE_MOVE), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_TRUE(fake_.Commands().empty());
  EXPECT_EQ(block.Copy(), before);

  // The longest paths that fit fill their fields exactly, terminators included.
  const std::wstring source(259, L's');
  const std::wstring destination(759, L'd');
  EXPECT_EQ(LaunchUpdate(source.c_str(), destination.c_str(), UPDATE_COPY), 1);
  ASSERT_EQ(fake_.Commands().size(), 1u);
  EXPECT_EQ(fake_.Commands()[0], Written(before, source, destination, UPDATE_COPY));
}

TEST_F(AgentLinkTest, TooLongPathStartsNoAgent) {
  State().programFolder = pstest::BinDir();
  EXPECT_EQ(LaunchUpdate(std::wstring(300, L's').c_str(), L"C:\\d", UPDATE_COPY), 0);
  EXPECT_FALSE(FindWindowW(nullptr, kAgentWindowTitle));
  EXPECT_FALSE(State().agent.mapping);
}

TEST_F(AgentLinkTest, StopWithoutACommandSendsNothing) {
  fake_.Start(0);
  StopUpdateAgent();
  EXPECT_TRUE(fake_.Commands().empty());
  EXPECT_TRUE(FindWindowW(nullptr, kAgentWindowTitle));
}

TEST_F(AgentLinkTest, StopSendsExitOverTheLastBlockAndClosesTheLink) {
  fake_.Start(2);
  ASSERT_EQ(LaunchUpdate(L"C:\\s", L"C:\\d", UPDATE_MOVE), 1);
  StopUpdateAgent();
  const std::vector<Block> commands = fake_.Commands();
  ASSERT_EQ(commands.size(), 2u);
  Block expected = commands[0];
  const int32_t exit = UPDATE_EXIT;
  std::memcpy(expected.data() + kCommandOffset, &exit, sizeof(exit));
  std::memcpy(expected.data() + kResultOffset, "\x02\0\0\0", 4);  // what the agent wrote last
  EXPECT_EQ(commands[1], expected);
  EXPECT_FALSE(State().agent.mapping);
  EXPECT_FALSE(State().agent.commandSemaphore);
  EXPECT_FALSE(State().agent.resultSemaphore);
  EXPECT_NE(State().agent.view, nullptr);  // mapped until the process ends
  EXPECT_FALSE(pstest::Exists(log_));
}

TEST_F(AgentLinkTest, StopWhenTheWindowHasGoneSendsNothingAndKeepsTheHandles) {
  fake_.Start(0);
  ASSERT_EQ(LaunchUpdate(L"C:\\s", L"C:\\d", UPDATE_COPY), 1);
  fake_.Stop();
  StopUpdateAgent();
  EXPECT_TRUE(State().agent.mapping);
  EXPECT_TRUE(State().agent.commandSemaphore);
  EXPECT_FALSE(pstest::Exists(log_));
}

TEST_F(AgentLinkTest, RealAgentIsStartedHiddenCopiesMovesAndEndsOnExit) {
  ASSERT_FALSE(FindWindowW(nullptr, kAgentWindowTitle));
  const std::wstring copied = dir_ + L"\\copied.dat";
  EXPECT_EQ(fileCopy1(source_.c_str(), copied.c_str()), 1);
  const HWND window = FindWindowW(nullptr, kAgentWindowTitle);
  ASSERT_TRUE(window);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(Text(copied), "new content");
  EXPECT_TRUE(pstest::Exists(source_));

  EXPECT_EQ(fileMove1(source_.c_str(), destination_.c_str()), 1);
  EXPECT_EQ(Text(destination_), "new content");
  EXPECT_FALSE(pstest::Exists(source_));
  // The running agent is used again, not a second one started.
  EXPECT_EQ(FindWindowW(nullptr, kAgentWindowTitle), window);

  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  UniqueHandle agent(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  ASSERT_TRUE(agent);
  StopUpdateAgent();
  ASSERT_EQ(WaitForSingleObject(agent.get(), 20000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  GetExitCodeProcess(agent.get(), &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_FALSE(pstest::Exists(log_));
}

TEST_F(AgentLinkTest, AgentFailureIsLoggedByTheDelegatedOperation) {
  const std::wstring missing = dir_ + L"\\missing.dat";
  EXPECT_EQ(fileMove1(missing.c_str(), destination_.c_str()), 0);
  EXPECT_EQ(Text(destination_), "old content");
  // The agent's own error does not travel back: the line carries whatever code Helper's
  // last call left, so only its context is fixed.
  const std::string log = Log();
  EXPECT_EQ(log.rfind(pstest::AnsiLine(L"[T] fileMove1 LaunchUpdate(" + missing + L", " + destination_ +
                                       L", UPDATE_MOVE) - "),
                      0),
            0u)
      << log;
  StopUpdateAgent();
}

TEST_F(AgentLinkTest, MissingAgentProgramFailsTheCommand) {
  State().programFolder = dir_;  // no Update.exe there
  EXPECT_EQ(LaunchUpdate(source_.c_str(), destination_.c_str(), UPDATE_COPY), 0);
  EXPECT_FALSE(FindWindowW(nullptr, kAgentWindowTitle));
  // The objects made so far stay for later commands.
  EXPECT_TRUE(State().agent.mapping);
}

TEST_F(AgentLinkTest, AnAgentThatCrashesCostsNoWaitAndALoggedFailure) {
  StageFaultyAgent(L"crash");
  const std::wstring copied = dir_ + L"\\copied.dat";
  EXPECT_EQ(fileCopy1(source_.c_str(), copied.c_str()), 0);
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"fileCopy1(src, dst) LaunchUpdate(" + source_ + L", " + copied +
                                                    L", UPDATE_COPY)",
                                                ERROR_PROCESS_ABORTED)}));
  EXPECT_FALSE(pstest::Exists(copied));

  // The next command starts a fresh agent and goes through.
  ASSERT_TRUE(fileops_test::WaitForNoAgentWindow());
  StageRealAgent();
  EXPECT_EQ(fileCopy1(source_.c_str(), copied.c_str()), 1);
  EXPECT_EQ(Text(copied), "new content");
  StopUpdateAgent();
}

TEST_F(AgentLinkTest, ASilentAgentCostsABoundedWaitIsEndedAndReplaced) {
  StageFaultyAgent(L"silent");
  State().agent.replyTimeoutMs = 1000;
  EXPECT_EQ(fileMove1(source_.c_str(), destination_.c_str()), 0);
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"fileMove1 LaunchUpdate(" + source_ + L", " + destination_ +
                                                    L", UPDATE_MOVE)",
                                                ERROR_TIMEOUT)}));
  EXPECT_TRUE(fileops_test::WaitForNoAgentWindow(5000)) << "the silent agent was not ended";

  // The replacement agent's start-up may take longer than the short bound on a busy
  // machine: it gets the normal one.
  State().agent.replyTimeoutMs = kAgentReplyTimeoutMs;
  StageRealAgent();
  EXPECT_EQ(fileMove1(source_.c_str(), destination_.c_str()), 1);
  EXPECT_EQ(Text(destination_), "new content");
  StopUpdateAgent();
}

TEST_F(AgentLinkTest, ASilentAgentThatWasAlreadyRunningIsEndedToo) {
  SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"silent");
  UniqueProcessInfo agent = pstest::StartProcess(pstest::BinPath(L"FaultyAgent.exe"));
  ASSERT_TRUE(fileops_test::WaitForAgentWindow());
  State().agent.replyTimeoutMs = 1000;
  SetLastError(0);
  EXPECT_EQ(LaunchUpdate(source_.c_str(), destination_.c_str(), UPDATE_COPY), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(agent.process.get(), 5000), WAIT_OBJECT_0);
}

TEST_F(AgentLinkTest, AnAgentThatNeverAnswersExitCostsABoundedWaitAndKillUpdateWindow) {
  StageFaultyAgent(L"ignore-exit");
  ASSERT_EQ(LaunchUpdate(source_.c_str(), destination_.c_str(), UPDATE_COPY), 1);
  State().agent.replyTimeoutMs = 1000;
  StopUpdateAgent();
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"Kill Update window", ERROR_TIMEOUT)}));
  EXPECT_FALSE(State().agent.mapping);
  EXPECT_TRUE(fileops_test::WaitForNoAgentWindow(5000));
}

// An agent given up on that cannot be ended (it refuses PROCESS_TERMINATE to everyone,
// or every access, and was running before the link found it) may still answer its
// command late. Until it has ended no command goes to any agent: the next one fails at
// once, writes nothing into the block, and its late answer is never taken for another.
TEST_F(AgentLinkTest, NoCommandWhileAnAgentGivenUpOnHasNotEnded) {
  for (const wchar_t* deny : {L"terminate", L"all"}) {
    SCOPED_TRACE(std::string(deny, deny + wcslen(deny)));
    ResetLink();
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"late");
    SetEnvironmentVariableW(L"PS_FAULTY_LATE_MS", L"3000");
    SetEnvironmentVariableW(L"PS_FAULTY_DENY", deny);
    UniqueProcessInfo agent = pstest::StartProcess(pstest::BinPath(L"FaultyAgent.exe"));
    SetEnvironmentVariableW(L"PS_FAULTY_DENY", nullptr);
    ASSERT_TRUE(fileops_test::WaitForAgentWindow());
    State().agent.replyTimeoutMs = 1000;
    SetLastError(0);
    EXPECT_EQ(LaunchUpdate(source_.c_str(), destination_.c_str(), UPDATE_COPY), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    ASSERT_EQ(WaitForSingleObject(agent.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the agent should not have been ended";

    // Before and after its late answer: refused at once, the block left alone.
    for (const DWORD pauseMs : {0, 3000}) {
      Sleep(pauseMs);
      BlockView block;
      const Block before = block.Copy();
      const ULONGLONG start = GetTickCount64();
      SetLastError(0);
      EXPECT_EQ(LaunchUpdate(L"C:\\other\\b.dll", L"C:\\app\\b.dll", UPDATE_COPY), 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
      EXPECT_LT(GetTickCount64() - start, 1000u);
      EXPECT_EQ(block.Copy(), before);
    }

    // Once it has ended, a new agent takes the commands.
    TerminateProcess(agent.process.get(), 0);
    ASSERT_EQ(WaitForSingleObject(agent.process.get(), 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(fileops_test::WaitForNoAgentWindow());
    State().agent.replyTimeoutMs = kAgentReplyTimeoutMs;
    const std::wstring folder = dir_ + L"\\program";
    CreateDirectoryW(folder.c_str(), nullptr);
    State().programFolder = folder;
    StageRealAgent();
    EXPECT_EQ(LaunchUpdate(source_.c_str(), destination_.c_str(), UPDATE_COPY), 1);
    EXPECT_EQ(Text(destination_), "new content");
    StopUpdateAgent();
    Put(destination_, "old content");
  }
  SetEnvironmentVariableW(L"PS_FAULTY_LATE_MS", nullptr);
}

// An agent given up on that the link knows neither by a process handle nor by a process
// id (its window went before its process could be asked for, or the shell started it
// without giving a handle) could never be seen to end. It must not hold up the rest of the
// run: the next command goes out as usual. (Only a race between FindWindowW and
// GetWindowThreadProcessId leaves a link so under Wine, so the state is set here.)
TEST_F(AgentLinkTest, AnAgentGivenUpOnThatCannotBeWatchedHoldsUpNoLaterCommand) {
  fake_.Start(0);
  AgentLink& link = State().agent;
  link.lostAgentRunning = true;
  ASSERT_FALSE(link.lostAgent);
  ASSERT_EQ(link.lostAgentId, 0u);
  SetLastError(0);
  EXPECT_EQ(LaunchUpdate(L"C:\\s", L"C:\\d", UPDATE_COPY), 1) << "refused with " << GetLastError();
  EXPECT_EQ(fake_.Commands().size(), 1u);
  EXPECT_FALSE(link.lostAgentRunning);
}

}  // namespace
