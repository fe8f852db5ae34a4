// The command grammar and the reading loops over the real registry of the test prefix.
#include "helper/update/command_list.h"

#include <gtest/gtest.h>

#include "helper/base/process_state.h"
#include "tests/support/test_env.h"

namespace {

struct ParseCase {
  const wchar_t* text;
  bool parsable;
  int code;
  const wchar_t* first;
  const wchar_t* second;
};

const std::wstring k255(255, L'x');
const std::wstring k256(256, L'x');

TEST(ParseCommand, Table) {
  const std::wstring copy255 = L"copy \"" + k255 + L"\" \"" + k255 + L"\"";
  const std::wstring copy256a = L"copy \"" + k256 + L"\" \"b\"";
  const std::wstring copy256b = L"copy \"a\" \"" + k256 + L"\"";
  const std::wstring run256 = L"run \"" + k256 + L"\"";
  const ParseCase cases[] = {
      {L"copy \"C:\\In\\a.dll\" \"C:\\Apps\\a.dll\"", true, 1, L"C:\\In\\a.dll", L"C:\\Apps\\a.dll"},
      {L"copy\"C:\\In\\a.dll\"\"C:\\Apps\\a.dll\"", true, 1, L"C:\\In\\a.dll", L"C:\\Apps\\a.dll"},
      {L"Copy \"x\" \"y\"", false, 0, nullptr, nullptr},
      {L"copy \"x\"", false, 1, nullptr, nullptr},
      {L"copy \"x\" \"y", false, 1, nullptr, nullptr},
      {L"copy \"x", false, 1, nullptr, nullptr},
      {L"copy x y", false, 1, nullptr, nullptr},
      {L"run \"x\"", true, 5, L"x", nullptr},
      {L"runandwait \"x\"", true, 6, L"x", nullptr},
      {L"running \"x\"", true, 5, L"x", nullptr},
      {L"copy \"a\" \"b\" \"c\"", true, 1, L"a", L"b"},
      {L"copy \"\" \"\"", true, 1, L"", L""},
      {L"delete \"d\"", true, 2, L"d", nullptr},
      {L"rename \"a\" \"b\"", true, 3, L"a", L"b"},
      {L"rename \"a\"", false, 3, nullptr, nullptr},
      {L"wait \"Parcel Studio Class\"", true, 4, L"Parcel Studio Class", nullptr},
      {L"wait Parcel", false, 4, nullptr, nullptr},
      {L"copyright \"a\" \"b\"", true, 1, L"a", L"b"},  // no separator needed after the keyword
      {L"waiting junk \"m\" tail", true, 4, L"m", nullptr},
      {L" copy \"a\" \"b\"", false, 0, nullptr, nullptr},
      {L"", false, 0, nullptr, nullptr},
      {L"\"copy\" \"a\"", false, 0, nullptr, nullptr},
      {copy255.c_str(), true, 1, k255.c_str(), k255.c_str()},
      {copy256a.c_str(), false, 1, nullptr, nullptr},
      {copy256b.c_str(), false, 1, nullptr, nullptr},
      {run256.c_str(), false, 5, nullptr, nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "text: " << std::wstring(c.text).substr(0, 60).c_str());
    int code = -7;
    std::wstring first = L"untouched", second = L"untouched";
    EXPECT_EQ(ParseCommand(c.text, code, first, second), c.parsable);
    EXPECT_EQ(code, c.code);
    if (c.parsable) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(second, c.second ? c.second : L"untouched");
    } else {
      EXPECT_EQ(first, L"untouched");
      EXPECT_EQ(second, L"untouched");
    }
  }
}

// The reading behind ParseCommand, with its reason: what the list checker reports.
TEST(JudgeCommandText, NamesTheFirstFaultAReaderMeets) {
  struct Case {
    std::wstring text;
    CommandTextFault fault;
    int code;
    int argument;
    size_t units;
  };
  using F = CommandTextFault;
  const Case cases[] = {
      {L"copy \"a\" \"b\"", F::kNone, kCommandCopy, 0, 0},
      {L"copy \"" + k255 + L"\" \"" + k255 + L"\"", F::kNone, kCommandCopy, 0, 0},
      {L"Copy \"a\" \"b\"", F::kNoKeyword, kCommandNone, 0, 0},
      {L"", F::kNoKeyword, kCommandNone, 0, 0},
      {L"copy a b", F::kMissingQuote, kCommandCopy, 1, 0},
      {L"copy \"a", F::kMissingQuote, kCommandCopy, 1, 0},
      {L"copy \"a\"", F::kMissingQuote, kCommandCopy, 2, 0},
      {L"copy \"a\" \"b", F::kMissingQuote, kCommandCopy, 2, 0},
      {L"rename \"a\"", F::kMissingQuote, kCommandRename, 2, 0},
      {L"copy \"" + k256 + L"\" \"b\"", F::kArgumentTooLong, kCommandCopy, 1, 256},
      {L"copy \"a\" \"" + std::wstring(300, L'y') + L"\"", F::kArgumentTooLong, kCommandCopy, 2, 300},
      // The first argument decides before the second is looked at.
      {L"copy \"" + k256 + L"\" \"b", F::kArgumentTooLong, kCommandCopy, 1, 256},
      {L"run \"" + k256 + L"\"", F::kArgumentTooLong, kCommandRun, 1, 256},
      {L"run \"x\" \"" + k256, F::kNone, kCommandRun, 0, 0},  // text after the argument is ignored
      {L"wait Parcel", F::kMissingQuote, kCommandWait, 1, 0},
      {L"runandwait \"x\"", F::kNone, kCommandRunAndWait, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text: " << c.text.substr(0, 60).c_str());
    const CommandTextVerdict verdict = JudgeCommandText(std::wstring_view(c.text));
    EXPECT_EQ(verdict.fault, c.fault);
    EXPECT_EQ(verdict.code, c.code);
    EXPECT_EQ(verdict.argument, c.argument);
    EXPECT_EQ(verdict.units, c.units);
    int code = -7;
    std::wstring first, second;
    EXPECT_EQ(ParseCommand(c.text, code, first, second), c.fault == F::kNone);
    EXPECT_EQ(code, c.code);
  }
}

TEST(ParseCommand, TextWithEmbeddedNulIsCutByTheReaderNotTheParser) {
  // The parser sees exactly the view it is given; a NUL inside a quoted argument is just
  // a unit (the reading loop is what ends a text at its first NUL).
  const std::wstring text(L"run \"a\0b\"", 9);
  int code = 0;
  std::wstring first, second;
  ASSERT_TRUE(ParseCommand(text, code, first, second));
  EXPECT_EQ(first, std::wstring(L"a\0b", 3));
}

class CommandRegistry : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    pstest::CreateUpdateKey();
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2\\Update", 0,
                            KEY_ALL_ACCESS, key_.put()),
              ERROR_SUCCESS);
    State().copyList = PairList();
    dir_ = pstest::FreshDir(L"cmdlist");
    log_ = dir_ + L"\\ps.upgrd.log";
  }
  UniqueKey key_;
  std::wstring dir_, log_;
};

TEST_F(CommandRegistry, ReadsCopiesUntilTheFirstUnparsableValue) {
  pstest::SetCommandList({L"copy \"s0\" \"d0\"", L"wait \"m\"", L"delete \"x\"", L"copy \"s1\" \"d1\"",
                          L"Copy \"s2\" \"d2\"", L"copy \"s3\" \"d3\""});
  ReadCommandList(key_.get());
  EXPECT_EQ(State().copyList.first, (std::vector<std::wstring>{L"s0", L"s1"}));
  EXPECT_EQ(State().copyList.second, (std::vector<std::wstring>{L"d0", L"d1"}));
}

TEST_F(CommandRegistry, GapEndsTheListAndLaterValuesStay) {
  pstest::SetCommandList({L"copy \"a\" \"b\"", L"run \"r\""});
  pstest::SetCommandValueRaw(3, REG_SZ, L"copy \"c\" \"d\"", 28);
  const std::vector<std::wstring> read = ReadCommandList(key_.get());
  EXPECT_EQ(State().copyList.size(), 1u);
  EXPECT_EQ(read, (std::vector<std::wstring>{L"copy \"a\" \"b\"", L"run \"r\""}));
  DeleteCommandValues(key_.get(), read, log_);
  EXPECT_FALSE(pstest::CommandValueExists(0));
  EXPECT_FALSE(pstest::CommandValueExists(1));
  EXPECT_TRUE(pstest::CommandValueExists(3));
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({L"All of the registry keys were deleted."}));
}

TEST_F(CommandRegistry, NoValuesStillLogsTheSummary) {
  DeleteCommandValues(key_.get(), {}, log_);
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({L"All of the registry keys were deleted."}));
  ReadCommandList(key_.get());
  EXPECT_TRUE(State().copyList.empty());
}

TEST_F(CommandRegistry, ValueSizeLimit) {
  // 1559 bytes is read (779 units and an odd byte); 1560 bytes is not and ends the list.
  // REG_BINARY keeps the exact size under Wine, which appends a NUL to REG_SZ data
  // that lacks one; the type is not looked at anyway.
  std::wstring text = L"run \"" + std::wstring(200, L'p') + L"\"";
  text.resize(780, L' ');
  pstest::SetCommandValueRaw(0, REG_BINARY, text.c_str(), 1559);
  std::optional<std::wstring> read = ReadCommandValue(key_.get(), 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, text.substr(0, 779));
  // The longest proper string: 778 characters and the terminator.
  pstest::SetCommandValueRaw(0, REG_SZ, (text.substr(0, 778)).c_str(), 1558);
  EXPECT_EQ(*ReadCommandValue(key_.get(), 0), text.substr(0, 778));
  pstest::SetCommandValueRaw(0, REG_BINARY, text.c_str(), 1560);
  EXPECT_FALSE(ReadCommandValue(key_.get(), 0));
  EXPECT_FALSE(FindFirstCommand(key_.get(), kCommandRun)) << "an unreadable q7cmd0 ends every scan";
}

TEST_F(CommandRegistry, RawDataOfAnyTypeIsReadUpToItsFirstNulOrItsEnd) {
  // No terminator at all: the text is the data as stored.
  const wchar_t noNul[] = {L'r', L'u', L'n', L' ', L'"', L'z', L'"'};
  pstest::SetCommandValueRaw(0, REG_BINARY, noNul, sizeof noNul);
  // A NUL in the middle: the text ends there.
  const wchar_t midNul[] = L"run \"a\"\0copy \"b\" \"c\"";
  pstest::SetCommandValueRaw(1, REG_DWORD, midNul, sizeof midNul);
  // Garbage and an unpaired surrogate: a defined, unparsable text.
  const unsigned char garbage[] = {0xff, 0xd8, 0x22, 0x00, 0x41};
  pstest::SetCommandValueRaw(2, REG_BINARY, garbage, sizeof garbage);
  EXPECT_EQ(*ReadCommandValue(key_.get(), 0), L"run \"z\"");
  EXPECT_EQ(*ReadCommandValue(key_.get(), 1), L"run \"a\"");
  EXPECT_EQ(ReadCommandValue(key_.get(), 2)->size(), 2u);
  EXPECT_EQ(*FindFirstCommand(key_.get(), kCommandRun), L"z");
  EXPECT_FALSE(FindFirstCommand(key_.get(), kCommandCopy));
}

TEST_F(CommandRegistry, FindFirstCommandTakesTheFirstAndStopsAtAnUnparsableValue) {
  pstest::SetCommandList({L"runandwait \"rw\"", L"run \"r1\"", L"run \"r2\"", L"wait \"w1\"", L"bogus",
                          L"wait \"w2\""});
  EXPECT_EQ(*FindFirstCommand(key_.get(), kCommandRun), L"r1");
  EXPECT_EQ(*FindFirstCommand(key_.get(), kCommandWait), L"w1");
  EXPECT_FALSE(FindFirstCommand(key_.get(), kCommandDelete));
}

TEST_F(CommandRegistry, UnparsableValuesAreDeletedToo) {
  pstest::SetCommandList({L"copy \"a\" \"b\"", L"nonsense", L"run \"x\""});
  const std::vector<std::wstring> read = ReadCommandList(key_.get());
  EXPECT_EQ(read.size(), 3u) << "the texts read go past the unparsable value";
  EXPECT_EQ(State().copyList.size(), 1u);
  DeleteCommandValues(key_.get(), read, log_);
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_EQ(pstest::NormalizedLog(log_), pstest::ExpectedLog({L"All of the registry keys were deleted."}));
}

// A list that reads otherwise at the end than at the start was written during the run:
// whatever the difference, it stays whole and the run says so.
TEST_F(CommandRegistry, ListWrittenDuringTheRunIsLeftWhole) {
  const std::vector<std::wstring> atStart = {L"wait \"m\"", L"copy \"a\" \"b\"", L"nonsense"};
  struct Case {
    const char* what;
    std::vector<std::wstring> atEnd;
  };
  const Case cases[] = {
      {"one text changed", {L"wait \"m\"", L"copy \"a\" \"c\"", L"nonsense"}},
      {"an unparsable text changed", {L"wait \"m\"", L"copy \"a\" \"b\"", L"nonsense!"}},
      {"a value added", {L"wait \"m\"", L"copy \"a\" \"b\"", L"nonsense", L"run \"r\""}},
      {"a value removed", {L"wait \"m\"", L"copy \"a\" \"b\""}},
      {"a shorter new list", {L"copy \"x\" \"y\""}},
      {"an empty list", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pstest::SetCommandList(c.atEnd);
    DeleteFileW(log_.c_str());
    DeleteCommandValues(key_.get(), atStart, log_);
    EXPECT_EQ(pstest::ReadCommandValues(), c.atEnd);
    EXPECT_EQ(pstest::NormalizedLog(log_),
              pstest::ExpectedLog({L"The command list changed during the run: it is left for the next run."}));
  }
  // A list written where there was none at the start.
  pstest::SetCommandList({L"run \"r\""});
  DeleteFileW(log_.c_str());
  DeleteCommandValues(key_.get(), {}, log_);
  EXPECT_EQ(pstest::ReadCommandValues(), (std::vector<std::wstring>{L"run \"r\""}));
  EXPECT_EQ(pstest::NormalizedLog(log_),
            pstest::ExpectedLog({L"The command list changed during the run: it is left for the next run."}));
}

TEST(CommandValueName, Format) {
  EXPECT_EQ(CommandValueName(0), L"q7cmd0");
  EXPECT_EQ(CommandValueName(12), L"q7cmd12");
}

}  // namespace
