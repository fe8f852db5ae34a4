// The log's byte form, its path and LogLine against a real file.
#include "postsetup/log_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "postsetup/log_turns.h"

#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

TEST(LogBytes, UnitsUpToFfAreBytesOthersAreQuestionMarks) {
  struct Case {
    std::wstring text;
    std::string bytes;
  };
  const Case cases[] = {
      {L"", ""},
      {L"Logon user is PC\\root\n", "Logon user is PC\\root\n"},
      {L"J\x00F6rg \x00E9t\x00E9", "J\xF6rg \xE9t\xE9"},
      {L"\x0001\x007F\x0080\x00FF", "\x01\x7F\x80\xFF"},
      {L"\x0100", "?"},
      {L"a\x4E2D\x6587z", "a??z"},
      {L"\xD83D\xDE00", "??"},  // a surrogate pair is two units, two marks
      {L"\xFFFD", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case: " << c.bytes);
    EXPECT_EQ(LogBytes(c.text), c.bytes);
  }
}

// Every "\n" is written as CR LF, wherever it stands, as a text-mode stream did; a CR
// already there stays.
TEST(LogRecord, LineEndsAreCrLf) {
  struct Case {
    std::wstring text;
    std::string bytes;
  };
  const Case cases[] = {
      {L"", ""},
      {L"Uninstall is called.\n", "Uninstall is called.\r\n"},
      {L"\n", "\r\n"},
      {L"a\nb\n", "a\r\nb\r\n"},
      {L"a\r\n", "a\r\r\n"},
      {L"no end", "no end"},
      {L"J\x00F6rg\x4E2D\n", "J\xF6rg?\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case: " << c.bytes);
    EXPECT_EQ(LogRecord(c.text), c.bytes);
  }
}

std::wstring Formatted(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatLogText(format, args);
  va_end(args);
  return text;
}

TEST(FormatLogText, LongTextsAreCutAndKeepTheirLineEnd) {
  // kLogTextUnits - 1 units fit: a text of 1022 units and its "\n" is whole.
  for (size_t length : {kLogTextUnits - 3, kLogTextUnits - 2, kLogTextUnits - 1, kLogTextUnits, size_t{5000}}) {
    SCOPED_TRACE(length);
    const std::wstring argument(length, L'x');
    const std::wstring text = Formatted(L"%ls\n", argument.c_str());
    if (length + 1 <= kLogTextUnits - 1) {
      EXPECT_EQ(text, argument + L"\n");
    } else {
      EXPECT_EQ(text, std::wstring(kLogTextUnits - 2, L'x') + L"\n");
    }
  }
  // A format without a line end is only cut.
  EXPECT_EQ(Formatted(L"%ls", std::wstring(3000, L'y').c_str()), std::wstring(kLogTextUnits - 1, L'y'));
}

TEST(FormatLogText, ArgumentsAreNeverFormats) {
  EXPECT_EQ(Formatted(L"argv[0] = %ls, argv[1] = %ls\n", L"%s%n%d", L"%ls"), L"argv[0] = %s%n%d, argv[1] = %ls\n");
  EXPECT_EQ(Formatted(L"RegDeleteKey %ls failed error %ld.\n", L"S-1-5", -5L), L"RegDeleteKey S-1-5 failed error -5.\n");
  EXPECT_EQ(Formatted(L"First SetNamedSecurityInfo call failed: %u\n", 4294967295u),
            L"First SetNamedSecurityInfo call failed: 4294967295\n");
}

// GetTickCount counts milliseconds in 32 bits and wraps to zero after 49.7 days; a wait
// that spans the wrap is as long as any other.
TEST(TicksSince, DifferencesAcrossTheWrap) {
  EXPECT_EQ(TicksSince(1000, 3000), 2000u);
  EXPECT_EQ(TicksSince(0xFFFFFF00u, 0x100u), 0x200u);
  EXPECT_EQ(TicksSince(0xFFFFFFFFu, 0u), 1u);
  EXPECT_EQ(TicksSince(5, 5), 0u);
}

// The turns of one run: a bound on the time all its lines wait together, beyond a short
// grace a line (each as the clock gives it, not a count of sleeps, which last a clock tick
// on Windows); a lock conflict is waited out, any other failure is not; once the bound is
// reached, no line of the run waits again.
TEST(LogTurns, TheRunsLinesShareOneBoundInTime) {
  struct Step {
    bool conflict;      // the failed attempt's cause: another writer holds the turn
    uint32_t waitedMs;  // this line's wait so far
    bool tryAgain;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Step>> lines;  // each line's failed attempts, in order
    bool takingAfter;
  };
  // Bound 2000 ms, grace 50 ms a line.
  const Case cases[] = {
      {"a short wait for another writer", {{{true, 0, true}, {true, 16, true}, {true, 31, true}}}, true},
      {"one line held up to just below the bound", {{{true, 1000, true}, {true, 2049, true}}}, true},
      {"one line held to the bound", {{{true, 1000, true}, {true, 2050, false}}}, false},
      {"waits add up over the lines",
       {{{true, 1050, true}}, {{true, 1049, true}}, {{true, 50, true}, {true, 51, false}}}, false},
      {"other failures are not waited out and do not end the turns",
       {{{false, 0, false}}, {{false, 0, false}}, {{true, 10, true}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogTurns turns;
    for (const std::vector<Step>& line : c.lines) {
      ASSERT_TRUE(turns.Taking());
      uint32_t waited = 0;
      for (const Step& step : line) {
        EXPECT_EQ(turns.TryAgain(step.conflict, step.waitedMs), step.tryAgain) << step.waitedMs;
        waited = step.waitedMs;
      }
      turns.LineWaited(waited);
    }
    EXPECT_EQ(turns.Taking(), c.takingAfter);
  }
}

// After the bound no line asks for its turn: a later conflict is not waited for.
TEST(LogTurns, NoWaitAfterTheBound) {
  LogTurns turns(100, 0);
  EXPECT_TRUE(turns.TryAgain(true, 99));
  EXPECT_FALSE(turns.TryAgain(true, 100));
  turns.LineWaited(100);
  EXPECT_FALSE(turns.Taking());
  EXPECT_FALSE(turns.TryAgain(true, 0));
  // A line that took its turn after waiting still spends the run's time.
  LogTurns other(100, 0);
  other.LineWaited(60);
  EXPECT_TRUE(other.Taking());
  EXPECT_FALSE(other.TryAgain(true, 40));
  EXPECT_FALSE(other.Taking());
}

class LogLineFile : public testing::Test {
 protected:
  void SetUp() override { path_ = pstest::FreshDir(L"log_file") + L"\\PostSetup.log"; }
  void TearDown() override { CloseLogFile(); }
  std::wstring path_;
};

TEST_F(LogLineFile, AppendsCrLfLinesFlushedAtOnce) {
  ASSERT_TRUE(pstest::WriteBytes(path_, "earlier run\r\n"));
  ASSERT_TRUE(OpenLogFileAt(path_));
  EXPECT_TRUE(IsLogFileOpen());
  LogLine(L"argv[0] = %ls, argv[1] = %ls\n", L"PostSetup.exe", L"P");
  // Still open: the file on disk is current after every line.
  EXPECT_EQ(pstest::ReadBytes(path_), "earlier run\r\nargv[0] = PostSetup.exe, argv[1] = P\r\n");
  LogLine(L"OS version is %d - pre Vista.\n", 5);
  LogLine(L"Logon user is %ls\\%ls\n", L"PC", L"J\x00F6rg\x4E2D");
  EXPECT_EQ(pstest::ReadBytes(path_),
            "earlier run\r\nargv[0] = PostSetup.exe, argv[1] = P\r\nOS version is 5 - pre Vista.\r\n"
            "Logon user is PC\\J\xF6rg?\r\n");
}

// Lines written by other processes at the same time: log_writers_test.cpp.

TEST_F(LogLineFile, WithoutALogNothingIsWritten) {
  ASSERT_TRUE(OpenLogFileAt(path_));
  CloseLogFile();
  EXPECT_FALSE(IsLogFileOpen());
  LogLine(L"lost\n");
  EXPECT_EQ(pstest::ReadBytes(path_), "");
  // A folder that does not exist: no log.
  EXPECT_FALSE(OpenLogFileAt(path_ + L"\\missing\\PostSetup.log"));
  EXPECT_FALSE(IsLogFileOpen());
}

TEST_F(LogLineFile, OpenLogFileFollowsSystemDrive) {
  pstest::RemovePostSetupLog();
  wchar_t drive[16] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"SystemDrive", drive, 16), 0u);
  OpenLogFile();
  ASSERT_TRUE(IsLogFileOpen());
  LogLine(L"here\n");
  EXPECT_EQ(pstest::ReadBytes(std::wstring(drive) + L"\\PostSetup.log"), "here\r\n");
  // The value is taken as it stands, whatever it names: "\PostSetup.log" goes after it.
  const std::wstring other = pstest::FreshDir(L"log_file_drive");
  ASSERT_TRUE(SetEnvironmentVariableW(L"SystemDrive", other.c_str()));
  OpenLogFile();
  ASSERT_TRUE(IsLogFileOpen());
  LogLine(L"there\n");
  CloseLogFile();
  EXPECT_EQ(pstest::ReadBytes(other + L"\\PostSetup.log"), "there\r\n");
  EXPECT_EQ(pstest::ReadBytes(std::wstring(drive) + L"\\PostSetup.log"), "here\r\n");
  ASSERT_TRUE(SetEnvironmentVariableW(L"SystemDrive", L""));
  OpenLogFile();
  EXPECT_FALSE(IsLogFileOpen());
  ASSERT_TRUE(SetEnvironmentVariableW(L"SystemDrive", nullptr));
  OpenLogFile();
  EXPECT_FALSE(IsLogFileOpen());
  SetEnvironmentVariableW(L"SystemDrive", drive);
}

}  // namespace
