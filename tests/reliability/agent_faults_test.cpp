// The update agent failing Helper in every way it can: crashing on a command without
// answering, hanging, answering with garbage, ignoring the exit request, and the real
// agent killed or suspended in the middle of a run. Each fault must cost Helper a bounded
// wait and a logged failure, and the run must end with exit code 0 and every file in a
// defined state. Helper runs as Windows Vista (copies and restores go through the agent)
// in its test build, whose wait for an answer is shortened by PS_AGENT_REPLY_MS.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "common/text_format.h"
#include "common/whole_replace.h"
#include "tests/reliability/update_rig.h"

namespace {

using namespace reltest;

// The shortened bound on an answer, for the fake agents: they answer at once or never,
// and are started (and their window waited for) before Helper, so that a slow start of
// a process on a busy machine is not taken for silence.
constexpr DWORD kReplyBoundMs = 1000;
// The real agent is started by Helper itself, again after each fault: its bound must
// cover a process start on a busy machine.
constexpr DWORD kRealAgentBoundMs = 10000;
constexpr DWORD kRunLimitMs = 180000;
// The slow agents write a piece every 100 ms, so that a copy at work is never quiet for
// anything near the bound; at kSlowRate a large file takes 4 s, well over twice the
// bound, and far less than Helper allows for a file of its size.
constexpr DWORD kSlowBoundMs = 1500;
constexpr size_t kLargeFileBytes = 1024 * 1024;
constexpr DWORD kSlowRate = 256 * 1024;
constexpr DWORD kLargeCopyMs = 4000;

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
    SetEnvironmentVariableW(L"PS_FAULTY_RATE", nullptr);
    SetEnvironmentVariableW(L"PS_FAULTY_LATE_MS", nullptr);
    // An agent that refuses to be ended by others is ended through the handle its start gave.
    if (agent_.process) {
      TerminateProcess(agent_.process.get(), 0);
      WaitForSingleObject(agent_.process.get(), 10000);
    }
    EndAgents();
  }

  // No agent of one run outlives it: a running Update.exe could not be replaced by the
  // next trial's, and its window would be taken for the next run's agent.
  static void EndAgents() {
    for (int i = 0; i < 5; ++i) {
      const DWORD pid = AgentProcessId();
      if (!pid) break;
      KillProcess(pid);
    }
  }

  // A program folder whose Update.exe is the given program, and a payload of count files.
  void Stage(const std::wstring& name, const std::wstring& agent, int count, size_t fileBytes = 0) {
    EndAgents();
    root_ = pstest::FreshDir(name);
    helper_ = StageRigHelper(root_, /*testBuild=*/true);
    pstest::CopyInto(pstest::BinPath(agent), helper_.folder, L"Update.exe");
    payload_ = std::make_unique<Payload>(root_, count, BaseSeed() + count, fileBytes ? 0 : -1, fileBytes);
    payload_->Create();
    pstest::SetCommandList(payload_->CommandList());
  }

  // Starts the staged Update.exe as Helper would find it already running: its window up.
  void StartAgentFirst() {
    agent_ = pstest::StartProcess(helper_.folder + L"\\Update.exe");
    ASSERT_TRUE(agent_.process);
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (AgentProcessId() == 0 && GetTickCount64() < deadline &&
           WaitForSingleObject(agent_.process.get(), 0) == WAIT_TIMEOUT) {
      Sleep(10);
    }
    ASSERT_EQ(AgentProcessId(), agent_.processId) << "the agent's window did not come up";
  }

  // Runs Helper to its end; fails on a hang. With answers, a watcher answers the restart
  // question No (and closes the message after it); pressed_ counts its presses.
  DWORD RunHelper(bool answers = false) {
    const ULONGLONG start = GetTickCount64();
    UniqueProcessInfo helper = pstest::StartProcess(helper_.exe);
    EXPECT_TRUE(helper.process) << "Helper did not start";
    if (!helper.process) return static_cast<DWORD>(-2);
    std::unique_ptr<DialogWatch> dialogs;
    if (answers) dialogs = std::make_unique<DialogWatch>(helper.processId);
    const DWORD code = pstest::WaitProcess(helper, kRunLimitMs);
    pressed_ = dialogs ? dialogs->pressed() : 0;
    elapsedMs_ = GetTickCount64() - start;
    return code;
  }

  // What every run must leave, whatever the agent did: the values deleted, no backup
  // folder, no stray files (but the given leftovers of an agent ended in the middle of a
  // copy), the sources untouched, the log closed by the exit line.
  void ExpectCleanEnd(const std::vector<std::wstring>& leftovers = {}) {
    EXPECT_TRUE(pstest::ReadCommandValues().empty());
    EXPECT_FALSE(pstest::Exists(helper_.folder + L"\\PsBckp17")) << "backup folder left";
    std::vector<std::wstring> expectedStrays;
    for (const std::wstring& leftover : leftovers) expectedStrays.push_back(Upper(leftover));
    EXPECT_EQ(payload_->StrayDestinationFiles(), expectedStrays);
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
  int pressed_ = 0;
  UniqueProcessInfo agent_;
};

// The copy failures of a file whose agent never did anything: two attempts and the
// "Unable to copy" line, in file order; then each move. codeOf gives the error of each
// command, numbered in the order they are sent (the copy attempts, then the moves).
std::vector<std::wstring> FailedEverywhereLines(const Payload& payload, const std::function<DWORD(int)>& codeOf) {
  std::vector<std::wstring> lines;
  int command = 0;
  for (int i = 0; i < payload.count(); ++i) {
    const std::wstring& s = payload.source(i);
    const std::wstring& d = payload.destination(i);
    const std::wstring context =
        Format(L"fileCopy1(src, dst) LaunchUpdate(%ls, %ls, UPDATE_COPY)", s.c_str(), d.c_str());
    for (int attempt = 0; attempt < 2; ++attempt) {
      const DWORD code = codeOf(command++);
      if (!pstest::SystemText(code).empty()) lines.push_back(WithText(context, code));
    }
    lines.push_back(Format(L"Unable to copy file: %ls to %ls", s.c_str(), d.c_str()));
  }
  for (int i = 0; i < payload.count(); ++i) {
    const std::wstring& s = payload.source(i);
    const std::wstring& d = payload.destination(i);
    const DWORD code = codeOf(command++);
    if (!pstest::SystemText(code).empty()) {
      lines.push_back(WithText(Format(L"fileMove1 LaunchUpdate(%ls, %ls, UPDATE_MOVE)", s.c_str(), d.c_str()), code));
    }
    lines.push_back(Format(L"Unable to move file: %ls to %ls", s.c_str(), d.c_str()));
  }
  return lines;
}

std::vector<std::wstring> FailedEverywhereLines(const Payload& payload, DWORD code) {
  return FailedEverywhereLines(payload, [code](int) { return code; });
}

TEST_F(AgentFaults, AgentThatEndsWithoutAnsweringCostsOneFailurePerCommand) {
  SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"crash");
  Stage(L"agent-crash", L"FaultyAgent.exe", 3);
  StartAgentFirst();
  EXPECT_EQ(RunHelper(), 0u);
  ExpectCleanEnd();
  EXPECT_TRUE(LogHasInOrder(log_, FailedEverywhereLines(*payload_, ERROR_PROCESS_ABORTED)));
  EXPECT_EQ(CountLogLines(log_, "[T] Unable to restore file: "), payload_->count());
  EXPECT_EQ(payload_->CountDestinations(FileState::Old), payload_->count());
  std::printf("[reliability] agent ends unanswered: %d files, run took %llu ms\n", payload_->count(), elapsedMs_);
}

// A hung agent must not cost the bound for every command of the run (four per file: two
// copy attempts, the move, the restore). The first silent agent costs the bound and is
// ended; the fresh one started for the retry is silent too and is ended after the
// shorter bound; from then on every command fails at once, without reaching an agent,
// and the run goes on to the moves and the restore as after any failed copy.
TEST_F(AgentFaults, SilentAgentsAreGivenUpTwiceThenEveryCommandFailsAtOnce) {
  SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"silent");
  Stage(L"agent-silent", L"FaultyAgent.exe", 10);
  const std::wstring tally = root_ + L"\\agents.tally";
  SetEnvironmentVariableW(L"PS_FAULTY_TALLY", tally.c_str());
  StartAgentFirst();
  EXPECT_EQ(RunHelper(), 0u);
  SetEnvironmentVariableW(L"PS_FAULTY_TALLY", nullptr);
  ExpectCleanEnd();

  // Two commands timed out, both the first file's copy attempts; every later one was
  // refused at once.
  EXPECT_TRUE(LogHasInOrder(log_, FailedEverywhereLines(*payload_, [](int command) {
                              return command < 2 ? ERROR_TIMEOUT : ERROR_REQUEST_ABORTED;
                            })));
  auto endsWithTextOf = [](const std::string& line, DWORD code) {
    const std::string entry = LogEntry(L"x - " + pstest::SystemText(code));
    const std::string tail = entry.substr(entry.find(" - "));
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  };
  int timedOutLines = 0, refusedLines = 0;
  for (const std::string& line : log_) {
    if (line.find("LaunchUpdate(") == std::string::npos) continue;
    timedOutLines += endsWithTextOf(line, ERROR_TIMEOUT);
    refusedLines += endsWithTextOf(line, ERROR_REQUEST_ABORTED);
  }
  EXPECT_EQ(timedOutLines, 2);
  // The rest of the copy attempts, every move and every restore.
  EXPECT_EQ(refusedLines, 2 * payload_->count() - 2 + payload_->count() + payload_->count());
  EXPECT_EQ(CountLogLines(log_, "[T] Unable to restore file: "), payload_->count());
  EXPECT_EQ(payload_->CountDestinations(FileState::Old), payload_->count());
  EXPECT_EQ(AgentProcessId(), 0u) << "a silent agent was left running";

  // At most two agents took a command (the second may be ended before it has even come
  // up); without the budget every one of the 40 commands went to an agent.
  const std::string lines = pstest::ReadBytes(tally);
  int starts = 0, commands = 0;
  for (size_t at = 0; (at = lines.find("start\n", at)) != std::string::npos; ++at) ++starts;
  for (size_t at = 0; (at = lines.find("command ", at)) != std::string::npos; ++at) ++commands;
  EXPECT_GE(commands, 1) << lines;
  EXPECT_LE(commands, 2) << lines;
  EXPECT_LE(starts, 2) << lines;
  std::printf("[reliability] silent agent: %d files, %d agents came up, %d commands reached one, run took %llu ms\n",
              payload_->count(), starts, commands, elapsedMs_);
}

// A copy slower than the reply bound (a file of several gigabytes, a slow share) is an
// agent at work, not a hung one. The first file's copy takes more than twice the bound:
// it must land, and it may cost neither an agent nor the run's budget for agents given
// up on, which would fail the small files after it at once.
TEST_F(AgentFaults, ACopySlowerThanTheBoundThatKeepsGoingIsWaitedFor) {
  SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"slow");
  SetEnvironmentVariableW(L"PS_FAULTY_RATE", Format(L"%lu", kSlowRate).c_str());
  SetEnvironmentVariableW(L"PS_AGENT_REPLY_MS", Format(L"%lu", kSlowBoundMs).c_str());
  Stage(L"agent-slow", L"FaultyAgent.exe", 3, kLargeFileBytes);
  StartAgentFirst();
  EXPECT_EQ(RunHelper(), 0u);
  ExpectCleanEnd();
  EXPECT_EQ(CountLogLines(log_, "[T] fileCopy1(src, dst) LaunchUpdate("), 0);
  EXPECT_EQ(CountLogLines(log_, "[T] Succeeded to update new file..."), 1);
  EXPECT_EQ(payload_->CountDestinations(FileState::New), payload_->count());
  // The agent that Helper found took every copy, and ended when asked to.
  EXPECT_EQ(AgentProcessId(), 0u) << "the agent outlived the run";
  DWORD exitCode = 1;
  ASSERT_EQ(WaitForSingleObject(agent_.process.get(), 10000), WAIT_OBJECT_0);
  GetExitCodeProcess(agent_.process.get(), &exitCode);
  EXPECT_EQ(exitCode, 0u) << "the agent was ended, not asked to exit";
  EXPECT_GE(elapsedMs_, kLargeCopyMs);
  std::printf("[reliability] slow agent: a %zu-byte copy at %lu bytes/s against a bound of %lu ms, run took %llu ms\n",
              kLargeFileBytes, kSlowRate, kSlowBoundMs, elapsedMs_);
}

// An agent is still given up on when its work goes nowhere: one stuck in the middle of a
// copy once it has shown no progress for the bound, long before its late "done" would
// come, and one that keeps writing but far slower than any disk or share (below
// kAgentSlowestBytesPerSecond) once the whole wait has passed what Helper allows for the
// file's size. The run's budget holds as for a silent agent (two agents, then every
// command fails at once). Each agent ended leaves its half-written temporary file, as a
// killed copy does.
TEST_F(AgentFaults, AnAgentWhoseCopyGoesNowhereIsGivenUpOn) {
  struct Case {
    const char* name;
    const wchar_t* mode;
    DWORD rate;
    size_t firstFileBytes;
  };
  for (const Case& c : {Case{"stuck halfway", L"stall", kSlowRate, kLargeFileBytes},
                        Case{"far too slow", L"slow", 200, 0}}) {
    SCOPED_TRACE(c.name);
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", c.mode);
    SetEnvironmentVariableW(L"PS_FAULTY_RATE", Format(L"%lu", c.rate).c_str());
    SetEnvironmentVariableW(L"PS_FAULTY_LATE_MS", L"60000");
    SetEnvironmentVariableW(L"PS_AGENT_REPLY_MS", Format(L"%lu", kSlowBoundMs).c_str());
    Stage(L"agent-nowhere", L"FaultyAgent.exe", 2, c.firstFileBytes);
    StartAgentFirst();
    EXPECT_EQ(RunHelper(), 0u);
    ExpectCleanEnd({TemporaryPathFor(payload_->destination(0))});
    EXPECT_TRUE(LogHasInOrder(log_, FailedEverywhereLines(*payload_, [](int command) {
                                return command < 2 ? ERROR_TIMEOUT : ERROR_REQUEST_ABORTED;
                              })));
    EXPECT_EQ(CountLogLines(log_, "[T] Succeeded to update new file..."), 0);
    EXPECT_EQ(CountLogLines(log_, "[T] Unable to restore file: "), payload_->count());
    EXPECT_EQ(payload_->CountDestinations(FileState::Old), payload_->count());
    EXPECT_EQ(AgentProcessId(), 0u) << "an agent was left running";
    std::printf("[reliability] agent whose copy goes nowhere (%s): %d files, run took %llu ms\n", c.name,
                payload_->count(), elapsedMs_);
    if (agent_.process) {
      TerminateProcess(agent_.process.get(), 0);
      WaitForSingleObject(agent_.process.get(), 10000);
    }
  }
}

TEST_F(AgentFaults, AgentThatIgnoresTheExitRequestIsEndedAfterTheBound) {
  SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"ignore-exit");
  Stage(L"agent-ignore-exit", L"FaultyAgent.exe", 3);
  StartAgentFirst();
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

// An agent stuck in a command that Helper cannot end: it refuses PROCESS_TERMINATE to
// everyone, or every access (then Helper cannot even wait for it), and answers "done" a
// while after Helper has given the command up. No later command may go to it, nor to
// any other agent while it lives: its late answer would be taken for that command's,
// a failed copy or move counted done. Every later command fails at once instead, and the
// run ends as when the agent fails everything.
TEST_F(AgentFaults, AnAgentThatCannotBeEndedGetsNoCommandAfterItWasGivenUp) {
  for (const wchar_t* deny : {L"terminate", L"all"}) {
    SCOPED_TRACE(std::string(deny, deny + wcslen(deny)));
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"late");
    SetEnvironmentVariableW(L"PS_FAULTY_LATE_MS", L"2500");
    SetEnvironmentVariableW(L"PS_FAULTY_DENY", deny);
    Stage(L"agent-late", L"FaultyAgent.exe", 1);
    StartAgentFirst();
    SetEnvironmentVariableW(L"PS_FAULTY_DENY", nullptr);
    EXPECT_EQ(RunHelper(/*answers=*/true), 0u);
    ExpectCleanEnd();
    const std::wstring& s = payload_->source(0);
    const std::wstring& d = payload_->destination(0);
    const std::wstring copy = Format(L"fileCopy1(src, dst) LaunchUpdate(%ls, %ls, UPDATE_COPY)", s.c_str(), d.c_str());
    const std::wstring move = Format(L"fileMove1 LaunchUpdate(%ls, %ls, UPDATE_MOVE)", s.c_str(), d.c_str());
    EXPECT_TRUE(LogHasInOrder(log_, {WithText(copy, ERROR_TIMEOUT), WithText(copy, ERROR_BUSY),
                                     Format(L"Unable to copy file: %ls to %ls", s.c_str(), d.c_str()),
                                     WithText(move, ERROR_BUSY),
                                     Format(L"Unable to move file: %ls to %ls", s.c_str(), d.c_str())}));
    EXPECT_EQ(CountLogLines(log_, "[T] Succeeded to update new file..."), 0);
    EXPECT_EQ(CountLogLines(log_, "[T] Unable to restore file: "), 1);
    EXPECT_EQ(pressed_, 0) << "a move was counted done: the restart question came";
    EXPECT_EQ(payload_->DestinationState(0), FileState::Old);
    TerminateProcess(agent_.process.get(), 0);
    WaitForSingleObject(agent_.process.get(), 10000);
  }
  SetEnvironmentVariableW(L"PS_FAULTY_LATE_MS", nullptr);
}

TEST_F(AgentFaults, GarbageAnswersLeaveEveryFileWholeAndTheRunEnds) {
  const unsigned trials = Trials(4);
  int failedCopies = 0, failedMoves = 0;
  std::map<std::string, int> outcomes;
  for (unsigned t = 0; t < trials; ++t) {
    SCOPED_TRACE(testing::Message() << "trial " << t);
    SetEnvironmentVariableW(L"PS_FAULTY_AGENT", L"garbage");
    SetEnvironmentVariableW(L"PS_FAULTY_SEED", Format(L"%llu", BaseSeed() + t).c_str());
    Stage(L"agent-garbage", L"FaultyAgent.exe", 12);
    StartAgentFirst();
    EXPECT_EQ(RunHelper(/*answers=*/true), 0u);
    ExpectCleanEnd();
    // The agent never copies: whatever its answers, each destination keeps its old
    // content, and every "Unable to copy" is followed by a move attempt of the same pair.
    EXPECT_EQ(payload_->CountDestinations(FileState::Old), payload_->count());
    const int copies = CountLogLines(log_, "[T] Unable to copy file: ");
    const int moves = CountLogLines(log_, "[T] Unable to move file: ");
    EXPECT_LE(moves, copies);
    EXPECT_EQ(CountLogLines(log_, "[T] Succeeded to update new file...") == 1, copies == 0);
    // Failed copies whose moves were all reported done bring the restart question (No)
    // and the message after it (OK); a failed move brings the restore instead.
    EXPECT_EQ(pressed_, copies > 0 && moves == 0 ? 2 : 0);
    EXPECT_EQ(CountLogLines(log_, "[T] User didn't restart Windows") == 1, copies > 0 && moves == 0);
    failedCopies += copies;
    failedMoves += moves;
    ++outcomes[copies == 0 ? "all copies reported done" : moves == 0 ? "restart question answered No" : "restore"];
  }
  SetEnvironmentVariableW(L"PS_FAULTY_SEED", nullptr);
  std::printf("[reliability] garbage answers: %u runs of 12 files, %d copies and %d moves reported failed\n", trials,
              failedCopies, failedMoves);
  for (const auto& [outcome, count] : outcomes) std::printf("[reliability]     %3d  %s\n", count, outcome.c_str());
}

// The real agent, ended from outside at random moments of a run or frozen: each costs
// the command in flight one failed attempt, and the second attempt, with a fresh agent,
// puts the file in place.
class RealAgentFaults : public AgentFaults {
 protected:
  void SetUp() override {
    AgentFaults::SetUp();
    SetEnvironmentVariableW(L"PS_AGENT_REPLY_MS", Format(L"%lu", kRealAgentBoundMs).c_str());
  }

  // Runs Helper while fault() is applied to the agent `times` times, each time to a fresh
  // agent that has already put a file in place, after a random while more. A fault then
  // costs the command in flight its first attempt only: the second goes to a new agent,
  // which is left alone until it has done a command of its own.
  int RunWithFaults(int times, uint64_t seed, const std::function<bool(DWORD)>& fault) {
    Rng rng(seed);
    UniqueProcessInfo helper = pstest::StartProcess(helper_.exe);
    if (!helper.process) return 0;
    DialogWatch dialogs(helper.processId);
    auto running = [&] { return WaitForSingleObject(helper.process.get(), 0) == WAIT_TIMEOUT; };
    int applied = 0;
    DWORD last = 0;
    while (applied < times && running()) {
      const DWORD pid = AgentProcessId();
      if (!pid || pid == last) {
        Sleep(5);
        continue;
      }
      const int landed = payload_->CountLandedByTime();
      while (running() && AgentProcessId() == pid && payload_->CountLandedByTime() <= landed) Sleep(10);
      Sleep(rng.Between(20, 300));
      if (!running() || AgentProcessId() != pid) continue;
      if (fault(pid)) {
        ++applied;
        // Counted once the fault is in place: a stopped agent puts no further file.
        leftAtLastFault_ = payload_->count() - payload_->CountLandedByTime();
      }
      last = pid;
    }
    EXPECT_EQ(pstest::WaitProcess(helper, kRunLimitMs), 0u);
    EXPECT_EQ(dialogs.pressed(), 0) << "a copy failed twice and the restart question came";
    return applied;
  }

  // Destinations not yet holding their new file when the last fault was applied.
  int leftAtLastFault_ = 0;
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
  // Enough files that the run is still going a while after the agent put its first one.
  Stage(L"agent-suspended", L"Update.exe", 600);
  const int applied = RunWithFaults(1, BaseSeed() + 200, [](DWORD pid) { return SuspendProcess(pid) > 0; });
  EXPECT_EQ(applied, 1);
  ExpectCleanEnd();
  EXPECT_EQ(payload_->CountDestinations(FileState::New), payload_->count());
  // The one command the frozen agent held (or the next one sent to it) timed out. A
  // freeze after the last file was in place may still have caught that command's answer.
  const int timedOut = CountLogLines(log_, "[T] fileCopy1(src, dst) LaunchUpdate(");
  if (pstest::SystemText(ERROR_TIMEOUT).empty()) {
    EXPECT_EQ(timedOut, 0);
  } else if (leftAtLastFault_ > 0) {
    EXPECT_EQ(timedOut, 1);
  } else {
    EXPECT_LE(timedOut, 1);
  }
  EXPECT_EQ(CountLogLines(log_, "[T] Unable to copy file: "), 0);
}

}  // namespace
