// The update agent failing Helper in every way it can: crashing on a command without
// answering, hanging, answering with garbage, ignoring the exit request, and the real
// agent killed or suspended in the middle of a run. Each fault must cost Helper a bounded
// wait and a logged failure, and the run must end with exit code 0 and every file in a
// defined state. Helper runs as Windows Vista (copies and restores go through the agent)
// in its test build, whose wait for an answer is shortened by PS_AGENT_REPLY_MS.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "common/text_format.h"
#include "tests/reliability/update_rig.h"

namespace {

using namespace reltest;

constexpr DWORD kReplyBoundMs = 1000;
constexpr DWORD kRunLimitMs = 180000;

std::wstring WithText(const std::wstring& context, DWORD code) {
  return context + L" - " + pstest::SystemText(code);
}

DWORD AgentProcessId() {
  const HWND window = FindWindowW(nullptr, L"PSUpdateHelper");
  DWORD pid = 0;
  if (window) GetWindowThreadProcessId(window, &pid);
  return pid;
}

bool KillProcess(DWORD pid) {
  UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!process) return false;
  const bool killed = TerminateProcess(process.get(), 9) != 0;
  WaitForSingleObject(process.get(), 10000);
  return killed;
}

// Suspends every thread of the process: it stays alive and never answers.
int SuspendProcess(DWORD pid) {
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  int suspended = 0;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
    if (thread && SuspendThread(thread.get()) != static_cast<DWORD>(-1)) ++suspended;
  }
  return suspended;
}

class AgentFaults : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    pstest::SetSiteId(0);
    pstest::SetWineVersion(L"Helper.exe", L"vista");
    SetEnvironmentVariableW(L"PS_AGENT_REPLY_MS", Format(L"%lu", kReplyBoundMs).c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", nullptr);
    SetEnvironmentVariableW(L"PS_AGENT_REPLY_MS", nullptr);
    // No agent of this test outlives it.
    for (int i = 0; i < 5; ++i) {
      const DWORD pid = AgentProcessId();
      if (!pid) break;
      KillProcess(pid);
    }
  }

  // A program folder whose Update.exe is the given program, and a payload of count files.
  void Stage(const std::wstring& name, const std::wstring& agent, int count, size_t fileBytes = 0) {
    root_ = pstest::FreshDir(name);
    helper_ = StageRigHelper(root_, /*testBuild=*/true);
    pstest::CopyInto(pstest::BinPath(agent), helper_.folder, L"Update.exe");
    payload_ = std::make_unique<Payload>(root_, count, BaseSeed() + count, fileBytes ? 0 : -1, fileBytes);
    payload_->Create();
    pstest::SetCommandList(payload_->CommandList());
  }

  // Runs Helper to its end; fails on a hang.
  DWORD RunHelper() {
    const ULONGLONG start = GetTickCount64();
    const pstest::ProcessResult r = pstest::RunProcess(helper_.exe, L"", kRunLimitMs);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut) << "Helper did not end";
    elapsedMs_ = GetTickCount64() - start;
    return r.exitCode;
  }

  // What every run must leave, whatever the agent did: the values deleted, no backup
  // folder, no stray files, the sources untouched, the log closed by the exit line.
  void ExpectCleanEnd() {
    EXPECT_TRUE(pstest::ReadCommandValues().empty());
    EXPECT_FALSE(pstest::Exists(helper_.folder + L"\\PsBckp17")) << "backup folder left";
    EXPECT_TRUE(payload_->StrayDestinationFiles().empty());
    EXPECT_TRUE(payload_->DamagedSources().empty());
    log_ = NormalizedLogLines(helper_.log);
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.front(), LogEntry(kStartedLine));
    EXPECT_EQ(log_.back(), LogEntry(kExitLine));
    EXPECT_EQ(CountLogLines(log_, "[T] All of the registry keys were deleted."), 1);
  }

  // Every destination either old or new; never cut short or mixed.
  void ExpectWholeFiles() {
    for (int i = 0; i < payload_->count(); ++i) {
      const FileState state = payload_->DestinationState(i);
      EXPECT_TRUE(state == FileState::Old || state == FileState::New) << i << ": " << StateName(state);
    }
  }

  std::wstring root_;
  pstest::StagedHelper helper_;
  std::unique_ptr<Payload> payload_;
  std::vector<std::string> log_;
  ULONGLONG elapsedMs_ = 0;
};

// The copy failures of a file whose agent never did anything: two attempts and the
// "Unable to copy" line, in file order; then each move; then a restore line per file.
std::vector<std::wstring> FailedEverywhereLines(const Payload& payload, DWORD code) {
  std::vector<std::wstring> lines;
  for (int i = 0; i < payload.count(); ++i) {
    const std::wstring& s = payload.source(i);
    const std::wstring& d = payload.destination(i);
    const std::wstring context =
        Format(L"fileCopy1(src, dst) LaunchUpdate(%ls, %ls, UPDATE_COPY)", s.c_str(), d.c_str());
    if (!pstest::SystemText(code).empty()) lines.insert(lines.end(), 2, WithText(context, code));
    lines.push_back(Format(L"Unable to copy file: %ls to %ls", s.c_str(), d.c_str()));
  }
  for (int i = 0; i < payload.count(); ++i) {
    const std::wstring& s = payload.source(i);
    const std::wstring& d = payload.destination(i);
    if (!pstest::SystemText(code).empty()) {
      lines.push_back(WithText(Format(L"fileMove1 LaunchUpdate(%ls, %ls, UPDATE_MOVE)", s.c_str(), d.c_str()), code));
    }
    lines.push_back(Format(L"Unable to move file: %ls to %ls", s.c_str(), d.c_str()));
  }
  return lines;
}

TEST_F(AgentFaults, AgentThatEndsWithoutAnsweringCostsOneFailurePerCommand) {
  SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"crash");
  Stage(L"agent-crash", L"FaultyAgent.exe", 3);
  EXPECT_EQ(RunHelper(), 0u);
  ExpectCleanEnd();
  EXPECT_TRUE(LogHasInOrder(log_, FailedEverywhereLines(*payload_, ERROR_PROCESS_ABORTED)));
  EXPECT_EQ(CountLogLines(log_, "[T] Unable to restore file: "), payload_->count());
  EXPECT_EQ(payload_->CountDestinations(FileState::Old), payload_->count());
  std::printf("[reliability] agent ends unanswered: %d files, run took %llu ms\n", payload_->count(), elapsedMs_);
}

TEST_F(AgentFaults, SilentAgentCostsTheReplyBoundPerCommandAndIsEnded) {
  SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"silent");
  Stage(L"agent-silent", L"FaultyAgent.exe", 2);
  EXPECT_EQ(RunHelper(), 0u);
  ExpectCleanEnd();
  EXPECT_TRUE(LogHasInOrder(log_, FailedEverywhereLines(*payload_, ERROR_TIMEOUT)));
  EXPECT_EQ(CountLogLines(log_, "[T] Unable to restore file: "), payload_->count());
  EXPECT_EQ(payload_->CountDestinations(FileState::Old), payload_->count());
  // Every silent agent was ended: none is left behind.
  EXPECT_EQ(AgentProcessId(), 0u);
  // Four commands per file, each given up after the bound.
  EXPECT_GE(elapsedMs_, 4ull * payload_->count() * kReplyBoundMs);
  std::printf("[reliability] silent agent: %d files, %d commands of %lu ms each, run took %llu ms\n",
              payload_->count(), 4 * payload_->count(), kReplyBoundMs, elapsedMs_);
}

TEST_F(AgentFaults, AgentThatIgnoresTheExitRequestIsEndedAfterTheBound) {
  SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"ignore-exit");
  Stage(L"agent-ignore-exit", L"FaultyAgent.exe", 3);
  EXPECT_EQ(RunHelper(), 0u);
  ExpectCleanEnd();
  // The agent claimed every copy done without doing it: Helper has only its word.
  EXPECT_EQ(CountLogLines(log_, "[T] Succeeded to update new file..."), 1);
  EXPECT_EQ(payload_->CountDestinations(FileState::Old), payload_->count());
  std::vector<std::wstring> end = {L"All of the registry keys were deleted."};
  if (!pstest::SystemText(ERROR_TIMEOUT).empty()) end.push_back(WithText(L"Kill Update window", ERROR_TIMEOUT));
  end.push_back(kExitLine);
  EXPECT_TRUE(LogHasInOrder(log_, end));
  EXPECT_EQ(AgentProcessId(), 0u) << "the agent outlived the run";
}

TEST_F(AgentFaults, GarbageAnswersLeaveEveryFileWholeAndTheRunEnds) {
  const unsigned trials = Trials(2);
  int failedCopies = 0, failedMoves = 0;
  for (unsigned t = 0; t < trials; ++t) {
    SCOPED_TRACE(testing::Message() << "trial " << t);
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"garbage");
    SetEnvironmentVariableW(L"PS_FAULTY_SEED", Format(L"%llu", BaseSeed() + t).c_str());
    Stage(L"agent-garbage", L"FaultyAgent.exe", 12);
    EXPECT_EQ(RunHelper(), 0u);
    ExpectCleanEnd();
    // The agent never copies: whatever its answers, each destination keeps its old
    // content, and every "Unable to copy" is followed by a move attempt of the same pair.
    EXPECT_EQ(payload_->CountDestinations(FileState::Old), payload_->count());
    const int copies = CountLogLines(log_, "[T] Unable to copy file: ");
    const int moves = CountLogLines(log_, "[T] Unable to move file: ");
    EXPECT_LE(moves, copies);
    EXPECT_EQ(CountLogLines(log_, "[T] Succeeded to update new file...") == 1, copies == 0);
    failedCopies += copies;
    failedMoves += moves;
  }
  SetEnvironmentVariableW(L"PS_FAULTY_SEED", nullptr);
  std::printf("[reliability] garbage answers: %u runs of 12 files, %d copies and %d moves reported failed\n", trials,
              failedCopies, failedMoves);
}

// Presses No on the restart question and OK on what follows, should a copy fail twice;
// the fault tests below are arranged so that it never has to.
class DialogWatch {
 public:
  explicit DialogWatch(DWORD helperPid) : pid_(helperPid), thread_([this] { Watch(); }) {}
  ~DialogWatch() {
    stop_ = true;
    thread_.join();
  }
  int pressed() const { return pressed_; }

 private:
  static BOOL CALLBACK Visit(HWND window, LPARAM lParam) {
    DialogWatch& self = *reinterpret_cast<DialogWatch*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != self.pid_ || !IsWindowVisible(window)) return TRUE;
    for (int control : {IDNO, IDOK}) {
      if (HWND button = GetDlgItem(window, control)) {
        PostMessageW(button, BM_CLICK, 0, 0);
        ++self.pressed_;
        return FALSE;
      }
    }
    return TRUE;
  }
  void Watch() {
    while (!stop_) {
      EnumWindows(Visit, reinterpret_cast<LPARAM>(this));
      Sleep(100);
    }
  }
  DWORD pid_;
  std::atomic<bool> stop_{false};
  std::atomic<int> pressed_{0};
  std::thread thread_;
};

// The real agent, ended from outside at random moments of a run or frozen: each costs
// the command in flight one failed attempt, and the second attempt, with a fresh agent,
// puts the file in place.
class RealAgentFaults : public AgentFaults {
 protected:
  // Runs Helper while fault() is applied to the agent `times` times, each time once a
  // fresh agent has been up for a random while. Returns how often it was applied.
  int RunWithFaults(int times, uint64_t seed, const std::function<bool(DWORD)>& fault) {
    Rng rng(seed);
    UniqueProcessInfo helper = pstest::StartProcess(helper_.exe);
    if (!helper.process) return 0;
    DialogWatch dialogs(helper.processId);
    int applied = 0;
    DWORD last = 0;
    while (applied < times && WaitForSingleObject(helper.process.get(), 0) == WAIT_TIMEOUT) {
      const DWORD pid = AgentProcessId();
      if (!pid || pid == last) {
        Sleep(5);
        continue;
      }
      Sleep(rng.Between(50, 400));
      if (WaitForSingleObject(helper.process.get(), 0) != WAIT_TIMEOUT) break;
      if (fault(pid)) ++applied;
      last = pid;
    }
    EXPECT_EQ(pstest::WaitProcess(helper, kRunLimitMs), 0u);
    EXPECT_EQ(dialogs.pressed(), 0) << "a copy failed twice and the restart question came";
    return applied;
  }
};

TEST_F(RealAgentFaults, AgentKilledMidRunCostsOneAttemptAndTheRetryLandsTheFile) {
  const unsigned trials = Trials(1);
  int kills = 0, failures = 0;
  for (unsigned t = 0; t < trials; ++t) {
    SCOPED_TRACE(testing::Message() << "trial " << t);
    Stage(L"agent-killed", L"Update.exe", 150);
    const int applied = RunWithFaults(3, BaseSeed() + 100 + t, KillProcess);
    ExpectCleanEnd();
    EXPECT_EQ(payload_->CountDestinations(FileState::New), payload_->count());
    EXPECT_EQ(CountLogLines(log_, "[T] Unable to copy file: "), 0);
    const int failed = CountLogLines(log_, "[T] fileCopy1(src, dst) LaunchUpdate(");
    EXPECT_LE(failed, applied);
    kills += applied;
    failures += failed;
  }
  std::printf("[reliability] real agent killed: %u runs of 150 files, %d kills, %d commands in flight failed and "
              "retried\n",
              trials, kills, failures);
}

TEST_F(RealAgentFaults, AgentSuspendedMidRunIsEndedAfterTheBoundAndReplaced) {
  Stage(L"agent-suspended", L"Update.exe", 150);
  const int applied = RunWithFaults(1, BaseSeed() + 200, [](DWORD pid) { return SuspendProcess(pid) > 0; });
  EXPECT_EQ(applied, 1);
  ExpectCleanEnd();
  EXPECT_EQ(payload_->CountDestinations(FileState::New), payload_->count());
  // The one command the frozen agent held (or the next one sent to it) timed out.
  EXPECT_EQ(CountLogLines(log_, "[T] fileCopy1(src, dst) LaunchUpdate("),
            pstest::SystemText(ERROR_TIMEOUT).empty() ? 0 : 1);
  EXPECT_EQ(CountLogLines(log_, "[T] Unable to copy file: "), 0);
}

}  // namespace
