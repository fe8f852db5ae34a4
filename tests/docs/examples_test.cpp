// Every example of the documentation, run as it stands: each "scenario" mark starts a
// fresh C:\Parcel with the built programs (the two shipped ones, the update agent, the
// English language library, the try-out tools and the program built from the hand-over
// page's code), an empty C:\NewFiles, no Software\Orvane key, no C:\PostSetup.log and no
// shared data folder; its "file" blocks are written, and its "console" blocks played with
// the real Helper.exe, PostSetup.exe and AppStandIn.exe, comparing everything they print
// and log.
#include <gtest/gtest.h>

#include <cwctype>
#include <ostream>
#include <set>

#include "tests/docs/console_player.h"

namespace {

constexpr wchar_t kProgramFolder[] = L"C:\\Parcel";
constexpr wchar_t kNewFiles[] = L"C:\\NewFiles";
// WriteCommandList.exe is the hand-over page's own code, built from the page.
const wchar_t* const kStaged[] = {L"Helper.exe",      L"Update.exe",          L"mres000.dll",
                                  L"AppStandIn.exe",  L"UserStandIn.exe",     L"FollowUpStandIn.exe",
                                  L"PostSetup.exe",   L"WriteCommandList.exe"};

struct Scenario {
  std::string name;  // for the test's name
  std::vector<doctest::Marked> steps;
};

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> scenarios;
  std::wstring file;
  for (const doctest::Marked& mark : doctest::FindMarks(doctest::LoadDocs())) {
    if (mark.kind == L"scenario") {
      Scenario scenario;
      for (const wchar_t c : mark.argument) scenario.name.push_back(std::iswalnum(c) ? static_cast<char>(c) : '_');
      scenarios.push_back(std::move(scenario));
      file = mark.file;
    } else if (mark.kind == L"file" || mark.kind == L"console") {
      if (scenarios.empty() || mark.file != file) {
        ADD_FAILURE() << mark.Where() << ": an example step outside any scenario";
        continue;
      }
      scenarios.back().steps.push_back(mark);
    }
  }
  return scenarios;
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

void StageScenario() {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Orvane");
  pstest::RemoveTree(kProgramFolder);
  pstest::RemoveTree(kNewFiles);
  pstest::RemoveTree(L"C:\\ProgramData\\Orvane");
  DeleteFileW(L"C:\\PostSetup.log");
  // A folder may stay behind, emptied, while a program an example started (a follow-up
  // program) still has it as its current folder.
  for (const wchar_t* folder : {kProgramFolder, kNewFiles}) {
    ASSERT_TRUE(CreateDirectoryW(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) << GetLastError();
  }
  for (const wchar_t* program : kStaged) pstest::CopyInto(pstest::BinPath(program), kProgramFolder);
}

// A text block as a file: UTF-8, every line ended with CR LF.
void WriteFileBlock(const doctest::Marked& mark) {
  std::string bytes;
  for (const std::wstring& line : mark.block) bytes += doctest::Utf8(line) + "\r\n";
  ASSERT_TRUE(pstest::WriteBytes(mark.argument, bytes)) << mark.Where() << " error " << GetLastError();
}

class Example : public testing::TestWithParam<Scenario> {};

TEST_P(Example, RunsAsDocumented) {
  const Scenario& scenario = GetParam();
  ASSERT_FALSE(scenario.steps.empty());
  StageScenario();
  doctest::ConsolePlayer player;
  for (const doctest::Marked& step : scenario.steps) {
    SCOPED_TRACE(step.Where());
    ASSERT_TRUE(step.hasBlock) << "a mark without its block";
    if (step.kind == L"file") {
      WriteFileBlock(step);
      continue;
    }
    for (const doctest::ConsoleStep& line : doctest::ParseTranscript(step.block)) player.Play(line);
  }
  player.EndBackground();
}

INSTANTIATE_TEST_SUITE_P(Docs, Example, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

TEST(Examples, EveryPageWithExamplesHasThem) {
  std::set<std::string> names;
  for (const Scenario& scenario : Scenarios()) names.insert(scenario.name);
  for (const char* name : {"complete_update", "waiting_for_the_application", "application_running", "file_in_use",
                           "no_update_key", "finding_the_language_library", "show_list", "check", "postsetup",
                           "a_new_list_with_reg", "a_new_list_from_the_application", "relaunch", "run_at_logon",
                           "check_misses_an_older_list"}) {
    EXPECT_TRUE(names.count(name)) << name;
  }
}

}  // namespace
