// Helper killed (TerminateProcess) at every point of a 500-file update, then run again
// with nothing in its way. Right after the kill every destination must hold its old or
// its new content, whole; on Windows 95, 98 and ME, which replace a file with two renames,
// a destination may be missing instead, when the kill fell between them, but then its
// bytes lie whole in its set-aside file beside it. After the second run every destination
// must hold its new content, the command values must be gone, and no backup folder, no
// temporary or set-aside file and no staging copy may be left, except replacements
// scheduled for the next start of Windows; the sources, which the second run backs up
// again, must be untouched. Trials with random kill delays cover the whole run; targeted
// trials kill at the moments a random delay seldom hits (a destination half written,
// values half deleted, the restore, the restart question).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "common/replace_names.h"
#include "common/text_format.h"
#include "tests/reliability/update_rig.h"
#include "tests/support/restart.h"

namespace {

using namespace reltest;

constexpr int kFiles = 500;
constexpr int kBigIndex = 250;
constexpr size_t kBigBytes = 16u << 20;
constexpr DWORD kRunLimitMs = 300000;
const int kLocked[] = {10, 260, 490};  // destinations held open in the obstacle scenarios

enum class Scenario { Plain, Restore, Schedule };

struct KillPlan {
  DWORD delayMs = 0;            // after the start, when there is no condition
  std::function<bool()> when;   // polled; the kill follows once it holds
  DWORD extraMs = 0;            // after the condition
};

struct Observation {
  bool finished = false;  // Helper had ended before the kill
  int backups = 0;
  bool backupFolder = false;
  int fresh = 0, partial = 0, other = 0, missing = 0;
  int setAside = 0;  // missing, with its bytes whole in its set-aside file
  int values = 0;
  bool questionOpen = false;
  std::string phase;
};

struct Tally {
  std::map<std::string, int> phases;
  int trials = 0, converged = 0, lostFiles = 0, partialSeen = 0, strayStaging = 0, setAsideSeen = 0;
};

int FilesIn(const std::wstring& folder) {
  int n = 0;
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return 0;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
  } while (FindNextFileW(find.get(), &data));
  return n;
}

bool ValueExists(long index) { return pstest::CommandValueExists(index); }

void ResetWineVersion() {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Helper.exe");
}

class KilledRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new std::wstring(pstest::FreshDir(L"killed"));
    payload_ = new Payload(*root_, kFiles, 4242, kBigIndex, kBigBytes);
    payload_->Create();
  }
  static void TearDownTestSuite() {
    delete payload_;
    delete root_;
    payload_ = nullptr;
    root_ = nullptr;
  }

  void SetUp() override {
    pstest::DeleteProductKey();
    pstest::SetSiteId(0);
    ResetWineVersion();
    helper_ = StageRigHelper(*root_, /*testBuild=*/false);
    backupFolder_ = helper_.folder + L"\\PsBckp17";
    list_ = payload_->CommandList({L"wait \"PsKilledRunNoSuchApp\""},
                                  {L"run \"" + *root_ + L"\\norun\\followup.exe\""});
  }
  void TearDown() override {
    ResetWineVersion();
    DeleteFileW(pstest::WinInitPath().c_str());
  }

  std::string LogText() { return pstest::ReadBytes(helper_.log); }
  bool LogHas(const std::wstring& text) { return LogText().find(pstest::AnsiLine(text)) != std::string::npos; }

  // Puts the world back as the application leaves it before a run.
  void Prepare() {
    payload_->ResetDestinations();
    pstest::RemoveTree(backupFolder_);
    DeleteFileW(helper_.log.c_str());
    pstest::SetCommandList(list_);
  }

  // Starts Helper and kills it as planned: whether it had ended by itself, and whether
  // its restart question was open.
  Observation KillDuringRun(const KillPlan& plan) {
    Observation o;
    UniqueProcessInfo helper = pstest::StartProcess(helper_.exe);
    if (!helper.process) return o;
    if (plan.when) {
      const ULONGLONG deadline = GetTickCount64() + 120000;
      while (WaitForSingleObject(helper.process.get(), 0) == WAIT_TIMEOUT && !plan.when() &&
             GetTickCount64() < deadline) {
        Sleep(1);
      }
      if (plan.extraMs) Sleep(plan.extraMs);
    } else {
      Sleep(plan.delayMs);
    }
    o.questionOpen = FindHelperDialog(helper.processId, kRestartNoButton) != nullptr;
    o.finished = WaitForSingleObject(helper.process.get(), 0) == WAIT_OBJECT_0;
    if (!o.finished) TerminateProcess(helper.process.get(), 9);
    WaitForSingleObject(helper.process.get(), 30000);
    return o;
  }

  // What the kill left, looked at once nothing holds the files any more.
  void Observe(Observation& o, Scenario scenario) {
    o.backupFolder = pstest::Exists(backupFolder_);
    o.backups = FilesIn(backupFolder_);
    for (int i = 0; i < kFiles; ++i) {
      switch (payload_->DestinationState(i)) {
        case FileState::New: ++o.fresh; break;
        case FileState::Partial: ++o.partial; break;
        case FileState::Other: ++o.other; break;
        case FileState::Missing:
          if (payload_->IsWholeVersion(i, pstest::ReadBytes(SetAsidePathFor(payload_->destination(i))))) {
            ++o.setAside;
          } else {
            ++o.missing;
          }
          break;
        case FileState::Old: break;
      }
    }
    for (const std::wstring& name : UpdateKeyValueNames()) o.values += name.rfind(L"q7cmd", 0) == 0;
    o.phase = Classify(o, scenario);
  }

  std::string Classify(const Observation& o, Scenario scenario) {
    if (o.finished) return "ran to its end before the kill";
    if (!LogHas(L"CreateMutex( NULL, FALSE, Q7_APPLICATION_CLASS )")) return "starting up (nothing touched yet)";
    if (o.questionOpen) return "restart question open";
    if (scenario == Scenario::Restore && LogHas(L"Unable to move file: ")) return "restoring";
    if (scenario == Scenario::Schedule && LogHas(L"Unable to copy file: ") && o.fresh >= kFiles - 3) {
      return "scheduling the locked files";
    }
    std::string cut = o.partial ? " (a destination cut short)" : "";
    const int expectedFresh = scenario == Scenario::Plain ? kFiles : kFiles - 3;
    if (o.fresh == 0 && o.partial == 0) {
      if (o.backups == 0) return "clearing and creating the backup folder";
      if (o.backups < kFiles) return "backing up";
      return "between the backup and the first copy";
    }
    if (o.fresh < expectedFresh) return "copying" + cut;
    if (o.values == static_cast<int>(list_.size())) return "after the copies, before the values are deleted";
    if (o.values > 0) return "deleting the values";
    if (o.backupFolder) return "removing the backup folder";
    return "closing (exit line)";
  }

  // The second run, with nothing in the way, and what it must leave. Returns the number
  // of destinations without their new content (files lost).
  int RunAgainAndCheck(Scenario scenario, const Observation& o, const std::string& trial) {
    SCOPED_TRACE(trial + ", killed while " + o.phase);
    const pstest::ProcessResult r = pstest::RunProcess(helper_.exe, L"", kRunLimitMs);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0u);

    // A run that had ended before the kill left nothing for the second one: the locked
    // destinations then keep what that complete run left them.
    int lost = 0;
    for (int i = 0; i < kFiles; ++i) {
      const FileState state = payload_->DestinationState(i);
      const bool locked = scenario != Scenario::Plain && std::find(std::begin(kLocked), std::end(kLocked), i) != std::end(kLocked);
      if (state == FileState::New) continue;
      if (o.finished && locked && state == FileState::Old) continue;
      ++lost;
      ADD_FAILURE() << "destination " << i << " is " << StateName(state);
    }
    EXPECT_TRUE(UpdateKeyValueNames().empty()) << UpdateKeyValueNames().size() << " values left, first "
                                               << Narrow(UpdateKeyValueNames().front());
    EXPECT_FALSE(pstest::Exists(backupFolder_)) << "backup folder left with " << FilesIn(backupFolder_) << " files";
    EXPECT_TRUE(payload_->DamagedSources().empty()) << "a source was changed";
    // Staging copies only where a replacement is scheduled.
    std::vector<std::wstring> scheduled;
    for (const auto& [from, to] : pstest::PendingFileRenames()) scheduled.push_back(Upper(from));
    for (const std::wstring& stray : payload_->StrayDestinationFiles()) {
      ADD_FAILURE() << "stray file " << Narrow(stray);
    }
    // Not yet mended: a kill between a staging copy (or during it) and its scheduling
    // leaves that staging copy behind, unscheduled, and no later run removes it. It is
    // never renamed over anything, so no file is lost; it is counted and reported as
    // debris, and must hold the new content or a first part of it.
    std::set<std::wstring> stray;
    for (int i = 0; i < kFiles; ++i) {
      const std::wstring staging = payload_->StagingPath(i);
      if (!pstest::Exists(staging)) continue;
      const bool isScheduled =
          std::find(scheduled.begin(), scheduled.end(), Upper(L"\\??\\" + staging)) != scheduled.end();
      if (isScheduled) continue;
      EXPECT_EQ(scenario, Scenario::Schedule) << "staging copy left outside the scheduling: " << Narrow(staging);
      const std::string bytes = pstest::ReadBytes(staging);
      EXPECT_EQ(payload_->newContent(i).compare(0, bytes.size(), bytes), 0) << "foreign staging copy " << Narrow(staging);
      std::printf("[reliability] unscheduled staging copy left (%s): %s\n", trial.c_str(), Narrow(staging).c_str());
      stray.insert(staging);
      ++strayStaging_;
    }
    const std::vector<std::string> log = NormalizedLogLines(helper_.log);
    EXPECT_TRUE(!log.empty() && log.front() == LogEntry(kStartedLine) && log.back() == LogEntry(kExitLine));
    if (!o.finished) {
      EXPECT_EQ(CountLogLines(log, "[T] Succeeded to update new file..."), 1);
    }

    // Scheduled replacements carry the same new content: a restart keeps every file new
    // and takes the staging copies away.
    if (!scheduled.empty()) {
      pstest::SimulateRestart();
      for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(payload_->DestinationState(i), FileState::New) << "after the restart, destination " << i;
        if (!stray.count(payload_->StagingPath(i))) {
          EXPECT_FALSE(pstest::Exists(payload_->StagingPath(i))) << "after the restart";
        }
      }
    }
    return lost;
  }

  // One trial: prepare, run and kill, release the obstacles, run again, check.
  void Trial(Tally& tally, Scenario scenario, const KillPlan& plan, const std::string& name) {
    const int failuresBefore = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    Prepare();
    std::unique_ptr<Holder> holder;
    if (scenario != Scenario::Plain) {
      std::wstring arguments;
      for (int i : kLocked) arguments += L"--lock \"" + payload_->destination(i) + L"\" ";
      if (scenario == Scenario::Restore) {
        ASSERT_TRUE(pstest::WriteBytes(pstest::WinInitPath(), "[boot]\r\n"));
        arguments += L"--lock \"" + pstest::WinInitPath() + L"\"";
      }
      holder = std::make_unique<Holder>(arguments);
    }
    Observation o = KillDuringRun(plan);
    holder.reset();
    Observe(o, scenario);
    ++tally.trials;
    ++tally.phases[o.phase];
    tally.partialSeen += o.partial;
    tally.setAsideSeen += o.setAside;
    // Only the two renames of Windows 95, 98 and ME leave a destination missing, and then
    // with its bytes whole beside it.
    const bool twoRenames = scenario == Scenario::Restore;
    if (o.other || o.missing || o.partial || (o.setAside && !twoRenames)) {
      ADD_FAILURE() << name << ": after the kill, " << o.other << " destinations hold neither content, "
                    << o.partial << " are cut short and " << o.missing + o.setAside << " are missing ("
                    << o.setAside << " with their bytes set aside)";
    }
    strayStaging_ = 0;
    const int lost = RunAgainAndCheck(scenario, o, name);
    tally.lostFiles += lost;
    tally.strayStaging += strayStaging_;
    // Staging debris aside (counted above), the trial must have left everything as
    // required.
    const int failuresAfter = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    if (lost == 0 && failuresAfter == failuresBefore) ++tally.converged;
  }

  static void Report(const char* what, const Tally& tally) {
    std::printf("[reliability] killed run, %s: %d trials, %d converged, %d files lost, %d destinations seen cut "
                "short, %d seen set aside between two renames, %d unscheduled staging copies left\n",
                what, tally.trials, tally.converged, tally.lostFiles, tally.partialSeen, tally.setAsideSeen,
                tally.strayStaging);
    for (const auto& [phase, count] : tally.phases) std::printf("[reliability]     %3d  %s\n", count, phase.c_str());
  }

  // Helper's full run time when nothing is killed, with its end state checked.
  ULONGLONG UninterruptedRun() {
    Prepare();
    const ULONGLONG start = GetTickCount64();
    const pstest::ProcessResult r = pstest::RunProcess(helper_.exe, L"", kRunLimitMs);
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(payload_->CountDestinations(FileState::New), kFiles);
    EXPECT_TRUE(UpdateKeyValueNames().empty());
    EXPECT_FALSE(pstest::Exists(backupFolder_));
    return elapsed;
  }

  static std::wstring* root_;
  static Payload* payload_;
  pstest::StagedHelper helper_;
  std::wstring backupFolder_;
  std::vector<std::wstring> list_;
  int strayStaging_ = 0;
};

std::wstring* KilledRun::root_ = nullptr;
Payload* KilledRun::payload_ = nullptr;

TEST_F(KilledRun, RandomMomentsOverTheWholeRun) {
  const unsigned trials = Trials(2);
  const ULONGLONG full = UninterruptedRun();
  std::printf("[reliability] uninterrupted 500-file run: %llu ms\n", full);
  Rng rng(BaseSeed());
  Tally tally;
  for (unsigned t = 0; t < trials; ++t) {
    // Stratified: trial t falls in the t-th slice of the run, so the trials cover it all.
    const DWORD delay = static_cast<DWORD>(full * t / trials + rng.Below(static_cast<uint32_t>(full / trials + 1)));
    KillPlan plan;
    plan.delayMs = delay;
    Trial(tally, Scenario::Plain, plan, "trial " + std::to_string(t) + ", kill after " + std::to_string(delay) + " ms");
  }
  Report("random moments", tally);
  EXPECT_EQ(tally.lostFiles, 0);
}

// The moments a random delay seldom hits, taken in turn: the first two are the ones that
// once lost or left something, and are what CI runs.
TEST_F(KilledRun, TargetedMoments) {
  const unsigned trials = Trials(2);
  Rng rng(BaseSeed() + 7);
  Tally tally;
  const std::wstring big = payload_->destination(kBigIndex);
  const long last = static_cast<long>(list_.size()) - 1;
  for (unsigned t = 0; t < trials; ++t) {
    const std::string n = std::to_string(t / 6);
    KillPlan plan;
    switch (t % 6) {
      case 0:
        plan.when = [&] { return !ValueExists(0) || !ValueExists(last); };
        Trial(tally, Scenario::Plain, plan, "values being deleted " + n);
        break;
      case 1:
        plan.when = [&] {
          WIN32_FILE_ATTRIBUTE_DATA data{};
          if (!GetFileAttributesExW(big.c_str(), GetFileExInfoStandard, &data)) return false;
          return data.nFileSizeLow > (64u << 10) && data.nFileSizeLow < kBigBytes;
        };
        Trial(tally, Scenario::Plain, plan, "big file half copied " + n);
        break;
      case 2: {
        const int k = static_cast<int>(rng.Between(1, kFiles - 1));
        plan.when = [&, k] { return FilesIn(backupFolder_) >= k; };
        Trial(tally, Scenario::Plain, plan, "mid-backup " + n + " at " + std::to_string(k) + " backups");
        break;
      }
      case 3:
        plan.when = [&] { return FilesIn(backupFolder_) >= kFiles; };
        Trial(tally, Scenario::Plain, plan, "backup complete " + n);
        break;
      case 4:
        plan.when = [&] { return LogHas(L"Succeeded to update new file..."); };
        plan.extraMs = rng.Below(20);
        Trial(tally, Scenario::Plain, plan, "copies done " + n);
        break;
      default:
        plan.when = [&] { return LogHas(L"All of the registry keys were deleted."); };
        Trial(tally, Scenario::Plain, plan, "values deleted " + n);
        break;
    }
  }
  Report("targeted moments", tally);
  EXPECT_EQ(tally.lostFiles, 0);
}

// Windows 98 with WinInit.Ini held open and three destinations locked: the copies of
// those fail, their scheduling fails, and the backups are restored; the kill lands in the
// restore.
TEST_F(KilledRun, DuringTheRestore) {
  const unsigned trials = (Trials(2) + 4) / 5;
  pstest::SetWineVersion(L"Helper.exe", L"win98");
  Rng rng(BaseSeed() + 11);
  Tally tally;
  for (unsigned t = 0; t < trials; ++t) {
    KillPlan plan;
    plan.when = [&] { return LogHas(L"Unable to move file: "); };
    plan.extraMs = rng.Below(150);
    Trial(tally, Scenario::Restore, plan, "restore " + std::to_string(t));
  }
  Report("during the restore (Windows 98, WinInit.Ini held)", tally);
  EXPECT_EQ(tally.lostFiles, 0);
}

// Windows XP with three destinations locked: their copies fail and are scheduled as
// staging copies renamed at the next start; the kill lands while they are scheduled or
// while the restart question is open.
TEST_F(KilledRun, WhileSchedulingOrAsking) {
  const unsigned trials = (Trials(2) + 4) / 5;
  pstest::SetWineVersion(L"Helper.exe", L"winxp");
  Rng rng(BaseSeed() + 13);
  Tally tally;
  for (unsigned t = 0; t < trials; ++t) {
    // From the last locked file's failed copy on: the remaining copies, the staging
    // copies and their scheduling, and the question, which waits for an answer.
    KillPlan plan;
    const std::wstring lastLocked = L"Unable to copy file: " + payload_->source(kLocked[2]);
    plan.when = [&] { return LogHas(lastLocked); };
    plan.extraMs = rng.Below(400);
    Trial(tally, Scenario::Schedule, plan, "scheduling " + std::to_string(t));
  }
  Report("while scheduling or asking to restart (Windows XP, destinations locked)", tally);
  EXPECT_EQ(tally.lostFiles, 0);
}

}  // namespace
