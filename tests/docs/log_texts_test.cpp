// The log and console texts the documentation lists, against the texts the built
// programs contain: every documented line must be one the program can write, and every
// text in Helper.exe and PostSetup.exe must be mentioned somewhere in the documentation.
#include <gtest/gtest.h>

#include <cwctype>
#include <set>

#include "tests/docs/binary_texts.h"
#include "tests/docs/doc_markdown.h"

namespace {

using doctest::kPlaceholder;

constexpr wchar_t kSystemTextSuffix[] = L" - \u2039system text\u203A";

size_t Letters(std::wstring_view pattern) {
  size_t n = 0;
  for (const wchar_t c : pattern) n += std::iswalpha(c) ? 1 : 0;
  return n;
}

// The program's texts as patterns; texts with hardly any letters of their own ("%ls",
// "%ls - %ls") would match anything and are left out.
std::vector<std::wstring> ProgramPatterns(const std::wstring& program) {
  std::vector<std::wstring> patterns;
  for (const std::wstring& found : doctest::WideTexts(pstest::BinPath(program))) {
    for (const std::wstring& text : doctest::Variants(found)) {
      std::wstring pattern = doctest::PrintfAsPattern(text, kPlaceholder);
      if (Letters(pattern) >= 3) patterns.push_back(std::move(pattern));
    }
  }
  return patterns;
}

// The documented line without its system-text tail, as a pattern of placeholders.
std::wstring DocumentedText(const std::wstring& cell) {
  const std::vector<std::wstring> spans = doctest::CodeSpans(cell);
  EXPECT_EQ(spans.size(), 1u) << doctest::Utf8(cell);
  std::wstring text = spans.empty() ? std::wstring() : spans[0];
  const std::wstring suffix = kSystemTextSuffix;
  if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    text.resize(text.size() - suffix.size());
  }
  return doctest::WithPlaceholders(text);
}

class DocumentedTexts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    docs_ = new std::vector<doctest::DocFile>(doctest::LoadDocs());
    marks_ = new std::vector<doctest::Marked>(doctest::FindMarks(*docs_));
  }
  static void TearDownTestSuite() {
    delete docs_;
    delete marks_;
  }
  static std::vector<doctest::DocFile>* docs_;
  static std::vector<doctest::Marked>* marks_;
};
std::vector<doctest::DocFile>* DocumentedTexts::docs_ = nullptr;
std::vector<doctest::Marked>* DocumentedTexts::marks_ = nullptr;

TEST_F(DocumentedTexts, EveryLogLineIsOneTheProgramWrites) {
  const std::vector<doctest::Marked> tables = doctest::MarksOfKind(*marks_, L"log-texts");
  ASSERT_GE(tables.size(), 10u);
  std::set<std::wstring> programs;
  size_t lines = 0;
  for (const doctest::Marked& table : tables) {
    programs.insert(table.argument);
    const std::vector<std::wstring> patterns = ProgramPatterns(table.argument);
    ASSERT_FALSE(patterns.empty()) << "no texts found in " << doctest::Utf8(table.argument);
    for (const std::vector<std::wstring>& row : table.rows) {
      const std::wstring text = DocumentedText(row[0]);
      // A line that is only a value (the runtime-failure message) has nothing to find.
      if (Letters(text) == 0) continue;
      ++lines;
      bool found = false;
      for (const std::wstring& pattern : patterns) {
        if (doctest::MatchesPattern(text, pattern, kPlaceholder)) {
          found = true;
          break;
        }
      }
      EXPECT_TRUE(found) << table.Where() << ": " << doctest::Utf8(row[0]) << " is not a text of "
                         << doctest::Utf8(table.argument);
    }
  }
  EXPECT_EQ(programs, (std::set<std::wstring>{L"Helper.exe", L"PostSetup.exe"}));
  EXPECT_GE(lines, 80u);
}

TEST_F(DocumentedTexts, EveryConsoleLineIsOneTheProgramWrites) {
  const std::vector<doctest::Marked> tables = doctest::MarksOfKind(*marks_, L"console-texts");
  ASSERT_EQ(tables.size(), 1u);
  for (const doctest::Marked& table : tables) {
    const std::vector<std::string> texts = doctest::NarrowTexts(pstest::BinPath(table.argument));
    ASSERT_GE(table.rows.size(), 5u);
    for (const std::vector<std::wstring>& row : table.rows) {
      const std::vector<std::wstring> spans = doctest::CodeSpans(row[0]);
      ASSERT_EQ(spans.size(), 1u) << table.Where();
      const std::string line = doctest::Utf8(spans[0]);
      EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end())
          << table.Where() << ": " << line << " is not a text of " << doctest::Utf8(table.argument);
    }
  }
}

// Texts of the programs that are no concern of an integrator: the C runtime's own
// formatting strings and names of system parts the programs load.
bool IsInternal(const std::wstring& text) {
  static const std::set<std::wstring> kInternal = {
      L"(null)", L"msvcrt.dll", L"advapi32.dll", L"kernel32.dll", L"ntdll.dll",
  };
  if (kInternal.count(text)) return true;
  // The runtime's "%*.*s" family: conversions only.
  const std::wstring pattern = doctest::PrintfAsPattern(text, kPlaceholder);
  return Letters(pattern) == 0;
}

TEST_F(DocumentedTexts, EveryTextOfTheProgramsIsDocumented) {
  std::vector<std::wstring> lines;
  for (const doctest::DocFile& doc : *docs_) {
    for (std::wstring line : doc.lines) {
      // A table's "\|" is a "|".
      for (size_t at = 0; (at = line.find(L"\\|", at)) != std::wstring::npos;) line.erase(at, 1);
      lines.push_back(doctest::WithPlaceholders(line));
    }
  }
  for (const wchar_t* program : {L"Helper.exe", L"PostSetup.exe"}) {
    const std::vector<std::wstring> texts = doctest::WideTexts(pstest::BinPath(program));
    ASSERT_GE(texts.size(), 20u) << doctest::Utf8(program);
    for (const std::wstring& text : texts) {
      bool found = false;
      for (const std::wstring& variant : doctest::Variants(text)) {
        if (IsInternal(variant)) {
          found = true;
          break;
        }
        // Anywhere in a line: the text's conversions stand for the documentation's values.
        const std::wstring pattern =
            std::wstring(1, kPlaceholder) + doctest::PrintfAsPattern(variant, kPlaceholder) + kPlaceholder;
        for (const std::wstring& line : lines) {
          if (doctest::MatchesPattern(line, pattern, kPlaceholder)) {
            found = true;
            break;
          }
        }
        if (found) break;
      }
      EXPECT_TRUE(found) << doctest::Utf8(program) << " contains \"" << doctest::Utf8(text)
                         << "\", which the documentation never mentions";
    }
  }
}

}  // namespace
