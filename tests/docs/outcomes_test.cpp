// The outcomes of a run that docs/reading-the-outcome.md tells apart, each from a real run
// of the real Helper.exe, with the application and the user played by stand-ins: the page's
// recipe table (marked "outcome-recipe") and its C++ recipe (built from the same page) must
// name the outcome from the run's log, its rule for "restored" and "gave up" must tell those
// two apart, and what the pages say a caller can check besides (the list, the files, the
// staging copies and the entries for the restart) must be so.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "docs/read_helper_outcome.cpp"
#include "tests/docs/doc_markdown.h"
#include "tests/helper/update/update_fixture.h"
#include "tests/support/restart.h"
#include "tests/support/test_env.h"

namespace {

using updatetest::Holder;

constexpr int kYesButton = 1002;
constexpr int kNoButton = 1003;
constexpr int kNoRestartText = 1004;

// One step of the page's recipe: the log has a line of one of the patterns, has none of
// them, or the step applies to any log. Outcomes: the names in italics.
struct RecipeStep {
  enum Kind { kHasOne, kHasNone, kAnyLog } kind;
  std::vector<std::wstring> patterns;  // with doctest::kPlaceholder for "‹…›"
  std::set<std::wstring> outcomes;
};

std::set<std::wstring> ItalicNames(const std::wstring& cell) {
  std::set<std::wstring> names;
  for (size_t open = cell.find(L'*'); open != std::wstring::npos; open = cell.find(L'*', open + 1)) {
    const size_t close = cell.find(L'*', open + 1);
    if (close == std::wstring::npos) break;
    names.insert(cell.substr(open + 1, close - open - 1));
    open = close;
  }
  return names;
}

std::vector<RecipeStep> PageRecipe() {
  std::vector<RecipeStep> steps;
  const std::vector<doctest::Marked> marks =
      doctest::MarksOfKind(doctest::FindMarks(doctest::LoadDocs()), L"outcome-recipe");
  EXPECT_EQ(marks.size(), 1u) << "one outcome-recipe table";
  if (marks.empty()) return steps;
  for (const std::vector<std::wstring>& row : marks[0].rows) {
    EXPECT_EQ(row.size(), 3u) << marks[0].Where();
    if (row.size() != 3) continue;
    RecipeStep step;
    const std::wstring& condition = row[1];
    if (condition.rfind(L"has no line ", 0) == 0 || condition.rfind(L"has neither ", 0) == 0) {
      step.kind = RecipeStep::kHasNone;
    } else if (condition == L"has none of these") {
      step.kind = RecipeStep::kAnyLog;
    } else {
      EXPECT_EQ(condition.rfind(L"has `", 0), 0u) << "a step the test cannot read: " << doctest::Utf8(condition);
      step.kind = RecipeStep::kHasOne;
    }
    for (const std::wstring& span : doctest::CodeSpans(condition)) step.patterns.push_back(doctest::WithPlaceholders(span));
    step.outcomes = ItalicNames(row[2]);
    EXPECT_FALSE(step.outcomes.empty()) << doctest::Utf8(row[2]);
    EXPECT_EQ(step.patterns.empty(), step.kind == RecipeStep::kAnyLog) << doctest::Utf8(condition);
    steps.push_back(std::move(step));
  }
  return steps;
}

// The whole text against a pattern in which kPlaceholder stands for any text.
bool Matches(std::wstring_view text, std::wstring_view pattern) {
  const size_t hole = pattern.find(doctest::kPlaceholder);
  if (hole == std::wstring_view::npos) return text == pattern;
  if (text.substr(0, hole) != pattern.substr(0, hole)) return false;
  const std::wstring_view rest = pattern.substr(hole + 1);
  for (size_t at = hole; at <= text.size(); ++at) {
    if (Matches(text.substr(at), rest)) return true;
  }
  return false;
}

// The texts of the last run's stamped lines, as the page says to read them.
std::vector<std::wstring> LastRunLines(const std::string& log) {
  const int n = MultiByteToWideChar(CP_ACP, 0, log.data(), static_cast<int>(log.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, log.data(), static_cast<int>(log.size()), text.data(), n);
  std::vector<std::wstring> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(L"\r\n", at);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(at, end - at);
    at = end + 2;
    if (line.size() < 22 || line[0] != L'[' || line[20] != L']' || line[21] != L' ') continue;
    if (line.substr(22).rfind(L"Helper.exe started ", 0) == 0) lines.clear();
    lines.push_back(line.substr(22));
  }
  return lines;
}

std::set<std::wstring> TableOutcome(const std::vector<RecipeStep>& recipe, const std::string& log) {
  const std::vector<std::wstring> lines = LastRunLines(log);
  for (const RecipeStep& step : recipe) {
    bool found = false;
    for (const std::wstring& pattern : step.patterns) {
      for (const std::wstring& line : lines) found = found || Matches(line, pattern);
    }
    if (step.kind == RecipeStep::kAnyLog || (step.kind == RecipeStep::kHasOne) == found) return step.outcomes;
  }
  return {};
}

std::set<std::wstring> CodeOutcome(const std::string& log) {
  switch (ReadHelperOutcome(log)) {
    case HelperOutcome::kEndedEarly: return {L"ended early"};
    case HelperOutcome::kApplicationRunning: return {L"application running"};
    case HelperOutcome::kNewListWaiting: return {L"new list waiting"};
    case HelperOutcome::kComplete: return {L"complete"};
    case HelperOutcome::kScheduledNo: return {L"scheduled, No"};
    case HelperOutcome::kScheduledYes: return {L"scheduled, Yes"};
    case HelperOutcome::kRestoredOrGaveUp: return {L"restored", L"gave up"};
  }
  return {};
}

struct CopyPair {
  std::wstring source, destination;
};

class Outcome : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Helper.exe");
    pstest::SetSiteId(0);
    std::vector<std::wstring> companions;
    if (pstest::Exists(pstest::BinPath(L"Update.exe"))) companions.push_back(L"Update.exe");
    helper_ = pstest::StageHelper(L"outcome", companions);
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::wstring suffix(test.begin(), test.end());
    app_ = pstest::FreshDir(L"outcome-app-" + suffix);
    new_ = pstest::FreshDir(L"outcome-new-" + suffix);
    pstest::CreateUpdateKey();
  }

  std::wstring Installed(const std::wstring& name, const std::string& content) {
    const std::wstring path = app_ + L"\\" + name;
    EXPECT_TRUE(pstest::WriteBytes(path, content));
    return path;
  }
  std::wstring NewFile(const std::wstring& name, const std::string& content) {
    const std::wstring path = new_ + L"\\" + name;
    EXPECT_TRUE(pstest::WriteBytes(path, content));
    return path;
  }
  static std::wstring Copy(const CopyPair& pair) {
    return L"copy \"" + pair.source + L"\" \"" + pair.destination + L"\"";
  }
  static std::wstring Staging(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return path.substr(0, slash + 1) + L"_" + path.substr(slash + 1);
  }
  // The entry for the restart that puts the staging copy over the file, as Windows keeps it.
  static bool Scheduled(const std::wstring& path) {
    for (const auto& [from, to] : pstest::PendingFileRenames()) {
      if (_wcsicmp(from.c_str(), (L"\\??\\" + Staging(path)).c_str()) == 0 &&
          _wcsicmp(to.c_str(), (L"!\\??\\" + path).c_str()) == 0) {
        return true;
      }
    }
    return false;
  }

  DWORD RunHelper() {
    const pstest::ProcessResult run = pstest::RunProcess(helper_.exe);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    return run.exitCode;
  }
  // Runs Helper and answers its restart question: Yes, or No and then OK.
  void RunHelperAnswering(int button) {
    UniqueProcessInfo helper = pstest::StartProcess(helper_.exe);
    EXPECT_TRUE(updatetest::PressWhenShown(helper, button)) << "no restart question";
    if (button == kNoButton) {
      // The no-restart message, found by its text control, closed with its OK button.
      const HWND message = updatetest::WaitForDialog(helper, kNoRestartText);
      EXPECT_TRUE(message) << "no no-restart message";
      if (message) SendMessageW(GetDlgItem(message, IDOK), BM_CLICK, 0, 0);
    }
    EXPECT_EQ(pstest::WaitProcess(helper), 0u);
  }

  // Both forms of the page's recipe name the outcome from the log.
  void ExpectNamed(const std::wstring& outcome) {
    const std::string log = pstest::ReadBytes(helper_.log);
    SCOPED_TRACE(log);
    EXPECT_EQ(TableOutcome(*recipe_, log).count(outcome), 1u) << "the recipe table";
    EXPECT_EQ(CodeOutcome(log).count(outcome), 1u) << "the recipe in C++";
  }

  bool HasLine(const std::wstring& text) const {
    const std::vector<std::wstring> lines = LastRunLines(pstest::ReadBytes(helper_.log));
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  // The page's rule for a run the recipe names "restored or gave up": a line "Unable to
  // restore file:" says restored; without one, every destination the same as its source
  // says restored, any other gave up.
  std::wstring RestoredOrGaveUp(const std::vector<CopyPair>& copies) const {
    for (const std::wstring& line : LastRunLines(pstest::ReadBytes(helper_.log))) {
      if (line.rfind(L"Unable to restore file: ", 0) == 0) return L"restored";
    }
    for (const CopyPair& pair : copies) {
      if (pstest::ReadBytes(pair.destination) != pstest::ReadBytes(pair.source)) return L"gave up";
    }
    return L"restored";
  }

  static void SetUpTestSuite() { recipe_ = new std::vector<RecipeStep>(PageRecipe()); }
  static void TearDownTestSuite() { delete recipe_; }

  static std::vector<RecipeStep>* recipe_;
  pstest::StagedHelper helper_;
  std::wstring app_, new_;
};
std::vector<RecipeStep>* Outcome::recipe_ = nullptr;

TEST_F(Outcome, Complete) {
  const CopyPair data{NewFile(L"Parcel.dat", "data v2"), Installed(L"Parcel.dat", "data v1")};
  pstest::CopyInto(pstest::BinPath(L"FollowUpStandIn.exe"), app_);
  pstest::SetCommandList({L"wait \"Parcel Studio Class\"", Copy(data), L"run \"" + app_ + L"\\FollowUpStandIn.exe\""});
  EXPECT_EQ(RunHelper(), 0u);
  ExpectNamed(L"complete");
  EXPECT_TRUE(HasLine(L"Succeeded to update new file..."));
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_EQ(pstest::ReadBytes(data.destination), "data v2");
  EXPECT_TRUE(updatetest::WaitUntil([&] { return pstest::Exists(app_ + L"\\FollowUpStandIn.trace"); }));
}

TEST_F(Outcome, ApplicationRunning) {
  const CopyPair data{NewFile(L"Parcel.dat", "data v2"), Installed(L"Parcel.dat", "data v1")};
  const std::vector<std::wstring> list = {Copy(data)};
  pstest::SetCommandList(list);
  Holder application(L"--mutex \"Parcel Studio Class\"");
  EXPECT_EQ(RunHelper(), 0u);
  ExpectNamed(L"application running");
  // Its last line before the exit line is the mutex line, with whatever text the system has.
  const std::vector<std::wstring> lines = LastRunLines(pstest::ReadBytes(helper_.log));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind(L"CreateMutex( NULL, FALSE, Q7_APPLICATION_CLASS ) - ", 0), 0u);
  EXPECT_EQ(pstest::ReadCommandValues(), list);
  EXPECT_EQ(pstest::ReadBytes(data.destination), "data v1");
}

// Waits until a started Helper shows its progress window: it has read the list and waits.
bool WaitForProgressWindow(const UniqueProcessInfo& helper) {
  constexpr int kProgressText = 1000;
  return updatetest::WaitUntil([&] {
    for (HWND w : updatetest::ProcessWindows(helper.processId)) {
      if (GetDlgItem(w, kProgressText)) return true;
    }
    return false;
  });
}

// A second start while the first Helper waits for the application: exit code -1, its one
// line in ps.upgrd.busy.log, and ps.upgrd.log stays the first one's, which the recipe reads
// once that one has ended.
TEST_F(Outcome, AnotherHelperRunning) {
  const CopyPair data{NewFile(L"Parcel.dat", "data v2"), Installed(L"Parcel.dat", "data v1")};
  const std::vector<std::wstring> list = {L"wait \"PsOutcomeApplication\"", Copy(data)};
  pstest::SetCommandList(list);
  Holder application(L"--mutex PsOutcomeApplication");
  UniqueProcessInfo first = pstest::StartProcess(helper_.exe);
  ASSERT_TRUE(WaitForProgressWindow(first));
  const std::wstring busyLog = helper_.folder + L"\\ps.upgrd.busy.log";
  DeleteFileW(busyLog.c_str());
  const std::string firstLog = pstest::ReadBytes(helper_.log);

  const pstest::ProcessResult second = pstest::RunProcess(helper_.exe, L"", 60000);
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(second.exitCode, 0xFFFFFFFFu);
  const std::vector<std::wstring> busyLines = LastRunLines(pstest::ReadBytes(busyLog));
  EXPECT_EQ(busyLines, std::vector<std::wstring>{L"Helper.exe not started: another Helper.exe is running for this user."});
  EXPECT_EQ(pstest::ReadBytes(helper_.log), firstLog);
  EXPECT_EQ(pstest::ReadCommandValues(), list);
  EXPECT_EQ(pstest::ReadBytes(data.destination), "data v1");

  application.End();
  EXPECT_EQ(pstest::WaitProcess(first), 0u);
  ExpectNamed(L"complete");
  EXPECT_EQ(pstest::ReadBytes(data.destination), "data v2");
}

// The application writes a new list while Helper waits for it: the run carries out the list
// it read, and the new list is left for the next run, which the outcome must say: read as
// complete, the new list would pass for done.
TEST_F(Outcome, ListWrittenDuringTheRun) {
  const CopyPair data{NewFile(L"Parcel.dat", "data v2"), Installed(L"Parcel.dat", "data v1")};
  pstest::SetCommandList({L"wait \"PsOutcomeApplication\"", Copy(data)});
  Holder application(L"--mutex PsOutcomeApplication");
  UniqueProcessInfo helper = pstest::StartProcess(helper_.exe);
  ASSERT_TRUE(WaitForProgressWindow(helper));
  const std::vector<std::wstring> newList = {L"wait \"PsOutcomeApplication\"",
                                             Copy({NewFile(L"Other.dat", "other v2"), app_ + L"\\Other.dat"})};
  pstest::SetCommandList(newList);
  application.End();
  EXPECT_EQ(pstest::WaitProcess(helper), 0u);

  ExpectNamed(L"new list waiting");
  EXPECT_TRUE(HasLine(L"Succeeded to update new file..."));
  EXPECT_TRUE(HasLine(L"The command list changed during the run: it is left for the next run."));
  EXPECT_FALSE(HasLine(L"All of the registry keys were deleted."));
  EXPECT_EQ(pstest::ReadCommandValues(), newList);
  EXPECT_EQ(pstest::ReadBytes(data.destination), "data v2");
}

TEST_F(Outcome, EndedEarly) {
  pstest::DeleteProductKey();
  pstest::SetSiteId(0);
  EXPECT_EQ(RunHelper(), 0xFFFFFFFFu);
  ExpectNamed(L"ended early");
  EXPECT_TRUE(HasLine(L"Helper.exe exited ==============================================================="));
  EXPECT_TRUE(pstest::ReadCommandValues().empty());  // there is no update key, so no list either
}

// The routes that schedule a file with a staging copy of Helper's own (Windows XP), so that
// no update agent takes part.
class ScheduledOutcome : public Outcome {
 protected:
  void SetUp() override {
    Outcome::SetUp();
    pstest::SetWineVersion(L"Helper.exe", L"winxp");
    free_ = {NewFile(L"Free.dat", "free v2"), Installed(L"Free.dat", "free v1")};
    held_ = {NewFile(L"Parcel.dat", "data v2"), Installed(L"Parcel.dat", "data v1")};
    pstest::CopyInto(pstest::BinPath(L"FollowUpStandIn.exe"), app_);
    pstest::SetCommandList({Copy(free_), Copy(held_), L"run \"" + app_ + L"\\FollowUpStandIn.exe\""});
    // A program with a window holds the file, as a user's program would.
    locker_.Start(L"--lock \"" + held_.destination + L"\" --window PsOutcomeLocker");
  }
  CopyPair free_, held_;
  Holder locker_;
};

TEST_F(ScheduledOutcome, AnsweredYes) {
  RunHelperAnswering(kYesButton);
  ExpectNamed(L"scheduled, Yes");
  EXPECT_TRUE(HasLine(L"Restarting Windows..."));
  EXPECT_TRUE(HasLine(L"Unable to copy file: " + held_.source + L" to " + held_.destination));
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_EQ(pstest::ReadBytes(free_.destination), "free v2");
  EXPECT_FALSE(pstest::Exists(app_ + L"\\FollowUpStandIn.trace"));
  // Wine carries the requested restart out at once: the program holding the file is asked
  // to end, then the staging copy moves in.
  EXPECT_EQ(WaitForSingleObject(locker_.Process().process.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(updatetest::WaitForRequestedRestart());
  EXPECT_EQ(pstest::ReadBytes(held_.destination), "data v2");
  EXPECT_FALSE(pstest::Exists(Staging(held_.destination)));
}

// After "No" the file waits with a staging copy named for the restart. A restart that cannot
// replace it (here: the file is still held) leaves the staging copy unnamed, which is all
// that shows of the failure.
TEST_F(ScheduledOutcome, AnsweredNoAndTheReplacementFailsAtTheRestart) {
  RunHelperAnswering(kNoButton);
  ExpectNamed(L"scheduled, No");
  EXPECT_TRUE(HasLine(L"User didn't restart Windows"));
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_EQ(pstest::ReadBytes(free_.destination), "free v2");
  EXPECT_EQ(pstest::ReadBytes(Staging(held_.destination)), "data v2");
  EXPECT_TRUE(Scheduled(held_.destination));
  EXPECT_FALSE(pstest::Exists(app_ + L"\\FollowUpStandIn.trace"));

  ASSERT_TRUE(locker_.Running());
  pstest::SimulateRestart();
  EXPECT_FALSE(Scheduled(held_.destination));
  EXPECT_TRUE(pstest::PendingFileRenames().empty());
  EXPECT_TRUE(pstest::Exists(Staging(held_.destination)));
  locker_.End();
  EXPECT_EQ(pstest::ReadBytes(held_.destination), "data v1");
  EXPECT_EQ(pstest::ReadBytes(Staging(held_.destination)), "data v2");
}

// The held file cannot get its staging copy either (one is left over, and held too): the
// saved files are copied back, and the held one's copy back fails as well.
TEST_F(ScheduledOutcome, RestoredWithACopyBackThatFails) {
  Installed(L"_Parcel.dat", "left over");
  Holder stagingHolder(L"--lock \"" + Staging(held_.destination) + L"\"");
  EXPECT_EQ(RunHelper(), 0u);
  ExpectNamed(L"restored");
  EXPECT_EQ(RestoredOrGaveUp({free_, held_}), L"restored");
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_EQ(pstest::ReadBytes(free_.destination), "free v2");
  EXPECT_FALSE(Scheduled(held_.destination));
  locker_.End();
  EXPECT_EQ(pstest::ReadBytes(held_.destination), "data v1");
}

// One held file is scheduled, another can be neither copied nor scheduled: restored, with
// the first still waiting for the restart. Deleting its staging copy, as the pages say,
// cancels that replacement: the restart has nothing to move, and the file keeps its content.
TEST_F(ScheduledOutcome, RestoredThenTheReplacementStillScheduledIsCancelled) {
  const CopyPair blocked{NewFile(L"Blocked.dat", "blocked v2"), Installed(L"Blocked.dat", "blocked v1")};
  Installed(L"_Blocked.dat", "left over");
  pstest::SetCommandList({Copy(free_), Copy(held_), Copy(blocked)});
  {
    Holder blockedHolder(L"--lock \"" + blocked.destination + L"\" --lock \"" + Staging(blocked.destination) + L"\"");
    EXPECT_EQ(RunHelper(), 0u);
  }
  ExpectNamed(L"restored");
  EXPECT_TRUE(Scheduled(held_.destination));
  EXPECT_EQ(pstest::ReadBytes(Staging(held_.destination)), "data v2");

  locker_.End();
  ASSERT_TRUE(DeleteFileW(Staging(held_.destination).c_str())) << GetLastError();
  pstest::SimulateRestart();
  EXPECT_TRUE(pstest::PendingFileRenames().empty());
  EXPECT_EQ(pstest::ReadBytes(held_.destination), "data v1");
  EXPECT_FALSE(pstest::Exists(Staging(held_.destination)));
  EXPECT_EQ(pstest::ReadBytes(free_.destination), "free v2");
}

// A copy onto itself fails on every attempt (the source is open while the destination is
// written), and its staging copy is held: neither copied nor scheduled. Its saved copy goes
// back all the same, so no line of Helper's own tells this run from one that gave up; the
// files do.
TEST_F(Outcome, RestoredWithEveryCopyBack) {
  pstest::SetWineVersion(L"Helper.exe", L"winxp");
  const CopyPair data{NewFile(L"Parcel.dat", "data v2"), Installed(L"Parcel.dat", "data v1")};
  const std::wstring self = Installed(L"Self.dat", "self");
  const CopyPair onto{self, self};
  Installed(L"_Self.dat", "left over");
  Holder stagingHolder(L"--lock \"" + Staging(self) + L"\"");
  pstest::SetCommandList({Copy(data), Copy(onto)});
  EXPECT_EQ(RunHelper(), 0u);
  ExpectNamed(L"restored");
  EXPECT_EQ(pstest::ReadBytes(helper_.log).find("Unable to restore file: "), std::string::npos);
  EXPECT_EQ(RestoredOrGaveUp({data, onto}), L"restored");
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_EQ(pstest::ReadBytes(data.destination), "data v2");
}

// A source held open by another program cannot be saved, copied or staged: Helper has no
// saved files to copy back and gives up.
TEST_F(Outcome, GaveUp) {
  pstest::SetWineVersion(L"Helper.exe", L"winxp");
  const CopyPair free{NewFile(L"Free.dat", "free v2"), Installed(L"Free.dat", "free v1")};
  const CopyPair busy{NewFile(L"Parcel.dat", "data v2"), Installed(L"Parcel.dat", "data v1")};
  pstest::SetCommandList({Copy(free), Copy(busy)});
  {
    Holder downloader(L"--lock \"" + busy.source + L"\"");
    EXPECT_EQ(RunHelper(), 0u);
  }
  ExpectNamed(L"gave up");
  EXPECT_EQ(RestoredOrGaveUp({free, busy}), L"gave up");
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_EQ(pstest::ReadBytes(free.destination), "free v2");
  EXPECT_EQ(pstest::ReadBytes(busy.destination), "data v1");
  EXPECT_FALSE(pstest::Exists(Staging(busy.destination)));
}

// Every outcome the page names is one a step of its recipe can reach.
TEST(OutcomeRecipe, NamesEveryOutcomeOfThePage) {
  std::set<std::wstring> named;
  for (const RecipeStep& step : PageRecipe()) named.insert(step.outcomes.begin(), step.outcomes.end());
  EXPECT_EQ(named, (std::set<std::wstring>{L"ended early", L"application running", L"complete", L"scheduled, Yes",
                                            L"scheduled, No", L"restored", L"gave up", L"new list waiting"}));
}

}  // namespace
