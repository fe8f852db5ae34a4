// The command grammar table of the hand-over documentation, put through Helper's own
// parser: every text must be read exactly as the table says.
#include <gtest/gtest.h>

#include <map>

#include "helper/update/command_list.h"
#include "tests/docs/doc_markdown.h"

namespace {

const std::map<std::wstring, int> kReadings = {
    {L"copy", kCommandCopy}, {L"rename", kCommandRename},         {L"delete", kCommandDelete},
    {L"wait", kCommandWait}, {L"runandwait", kCommandRunAndWait}, {L"run", kCommandRun},
};

// "(empty)" is an empty argument, "—" none, anything else one code span.
std::optional<std::wstring> Argument(const std::wstring& cell) {
  if (cell == L"\u2014") return std::nullopt;
  if (cell == L"(empty)") return std::wstring();
  const std::vector<std::wstring> spans = doctest::CodeSpans(cell);
  EXPECT_EQ(spans.size(), 1u) << "argument cell: " << doctest::Utf8(cell);
  return spans.empty() ? std::wstring() : doctest::ExpandRepeats(spans[0]);
}

TEST(CommandGrammarTable, EveryTextIsReadAsDocumented) {
  const std::vector<doctest::Marked> tables = doctest::MarksOfKind(doctest::FindMarks(doctest::LoadDocs()), L"grammar");
  ASSERT_EQ(tables.size(), 1u) << "one grammar table";
  const doctest::Marked& table = tables[0];
  ASSERT_GE(table.rows.size(), 20u) << table.Where();
  int accepted = 0, refused = 0;
  for (const std::vector<std::wstring>& row : table.rows) {
    ASSERT_EQ(row.size(), 4u) << table.Where();
    const std::vector<std::wstring> spans = doctest::CodeSpans(row[0]);
    ASSERT_EQ(spans.size(), 1u) << "command text cell: " << doctest::Utf8(row[0]);
    const std::wstring text = doctest::ExpandRepeats(spans[0]);
    SCOPED_TRACE(testing::Message() << table.Where() << " text: " << doctest::Utf8(spans[0]));

    int code = -1;
    std::wstring first = L"(untouched)", second = L"(untouched)";
    const bool parsable = ParseCommand(text, code, first, second);
    if (row[1] == L"not a command") {
      ++refused;
      EXPECT_FALSE(parsable);
      EXPECT_EQ(row[2], L"\u2014");
      EXPECT_EQ(row[3], L"\u2014");
      continue;
    }
    ++accepted;
    const auto reading = kReadings.find(row[1]);
    ASSERT_NE(reading, kReadings.end()) << "unknown reading " << doctest::Utf8(row[1]);
    EXPECT_TRUE(parsable);
    EXPECT_EQ(code, reading->second);
    EXPECT_EQ(std::optional<std::wstring>(first), Argument(row[2]));
    const std::optional<std::wstring> expectedSecond = Argument(row[3]);
    if (code == kCommandCopy || code == kCommandRename) {
      EXPECT_EQ(std::optional<std::wstring>(second), expectedSecond);
    } else {
      EXPECT_FALSE(expectedSecond) << "a one-argument command has no second argument";
      EXPECT_EQ(second, L"(untouched)");
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

// The keyword order and the numbering rules the prose states, checked on the parser.
TEST(CommandGrammarTable, RunAndWaitIsNeverARunCommand) {
  int code = 0;
  std::wstring first, second;
  ASSERT_TRUE(ParseCommand(L"runandwait \"x\"", code, first, second));
  EXPECT_EQ(code, kCommandRunAndWait);
  EXPECT_EQ(CommandValueName(0), L"q7cmd0");
  EXPECT_EQ(CommandValueName(12), L"q7cmd12");
  EXPECT_EQ(kCommandValueBytes, 1559u);
  EXPECT_EQ(kArgumentUnits - 1, 255u);
}

}  // namespace
