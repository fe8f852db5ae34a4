// The reference tables of the documentation against what Helper and the update agent are
// built from: the language library's string ids and built-in texts, the English library's
// resource script, and the update block's layout and command codes.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "common/update_block.h"
#include "helper/base/process_state.h"
#include "helper/support/texts.h"
#include "tests/docs/doc_markdown.h"

namespace {

class Tables : public testing::Test {
 protected:
  static void SetUpTestSuite() { marks_ = new std::vector<doctest::Marked>(doctest::FindMarks(doctest::LoadDocs())); }
  static void TearDownTestSuite() { delete marks_; }
  static const doctest::Marked& Only(const wchar_t* kind) {
    static const doctest::Marked none;
    const doctest::Marked* first = nullptr;
    size_t count = 0;
    for (const doctest::Marked& mark : *marks_) {
      if (mark.kind != kind) continue;
      if (!first) first = &mark;
      ++count;
    }
    EXPECT_EQ(count, 1u) << "marks of kind " << doctest::Utf8(kind);
    return first ? *first : none;
  }
  static std::vector<doctest::Marked>* marks_;
};
std::vector<doctest::Marked>* Tables::marks_ = nullptr;

unsigned long Number(const std::wstring& cell) { return wcstoul(cell.c_str(), nullptr, 10); }

TEST_F(Tables, StringIdsAreTheOnesHelperLoads) {
  const doctest::Marked& table = Only(L"string-ids");
  std::map<unsigned long, std::wstring> documented;
  for (const std::vector<std::wstring>& row : table.rows) {
    const std::vector<std::wstring> names = doctest::CodeSpans(row[1]);
    ASSERT_EQ(names.size(), 1u) << table.Where();
    documented[Number(row[0])] = names[0];
  }
  std::map<unsigned long, std::wstring> loaded;
  for (int slot = 0; slot < kHelperTextSlots; ++slot) {
    loaded[kHelperTextSources[slot].stringId] = kHelperTextSources[slot].name;
  }
  EXPECT_EQ(documented, loaded) << table.Where();
}

TEST_F(Tables, BuiltInTextsAreHelpersOwnChoice) {
  const doctest::Marked& table = Only(L"fallback-texts");
  ASSERT_EQ(table.rows.size(), 8u) << table.Where();
  for (const std::vector<std::wstring>& row : table.rows) {
    ASSERT_EQ(row.size(), 3u) << table.Where();
    const std::wstring text = row[2];
    std::vector<std::wstring> endings = doctest::CodeSpans(row[0]);
    if (endings.empty()) {
      EXPECT_EQ(row[0], L"anything else");
      endings.push_back(L"mres000.dll");
    }
    for (const std::wstring& ending : endings) {
      SCOPED_TRACE(testing::Message() << table.Where() << " ending " << doctest::Utf8(ending));
      // As the file name, and as a folder name further up the path.
      EXPECT_EQ(std::wstring(GetDefaultFailureText(L"C:\\Parcel\\mres" + ending)), text);
      EXPECT_EQ(std::wstring(GetDefaultFailureText(L"C:\\x" + ending + L"\\mres999.dll")), text);
    }
  }
  EXPECT_EQ(std::wstring(kDefaultCaption), L"Parcel Studio: Helper.exe");
}

// The strings of a STRINGTABLE block: id, "text", where "" is a quote and \n a line break.
std::map<UINT, std::wstring> ScriptStrings(const std::vector<std::wstring>& script) {
  std::map<UINT, std::wstring> strings;
  const std::wregex entry(LR"re(^\s*(\d+)\s*,\s*"(.*)"\s*$)re");
  for (const std::wstring& line : script) {
    std::wsmatch m;
    if (!std::regex_match(line, m, entry)) continue;
    std::wstring text = m[2].str();
    for (size_t at = 0; (at = text.find(L"\"\"", at)) != std::wstring::npos; ++at) text.erase(at, 1);
    for (size_t at = 0; (at = text.find(L"\\n", at)) != std::wstring::npos; ++at) text.replace(at, 2, L"\n");
    strings[static_cast<UINT>(std::stoul(m[1].str()))] = text;
  }
  return strings;
}

TEST_F(Tables, ResourceScriptIsTheBuiltLibrary) {
  const doctest::Marked& script = Only(L"resource-script");
  ASSERT_TRUE(script.hasBlock) << script.Where();
  const std::map<UINT, std::wstring> strings = ScriptStrings(script.block);
  ASSERT_EQ(strings.size(), static_cast<size_t>(kHelperTextSlots)) << script.Where();
  UniqueModule library(LoadLibraryExW(pstest::BinPath(script.argument).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(library) << doctest::Utf8(script.argument) << " error " << GetLastError();
  for (const auto& [id, text] : strings) {
    wchar_t loaded[2048] = {};
    const int n = LoadStringW(library.get(), id, loaded, 2048);
    EXPECT_EQ(std::wstring(loaded, n > 0 ? n : 0), text) << "string " << id;
  }
}

TEST_F(Tables, UpdateBlockLayoutIsTheBuiltOne) {
  using namespace update_block;
  const doctest::Marked& table = Only(L"update-block");
  struct Field {
    size_t offset, size;
  };
  const std::map<std::wstring, Field> built = {
      {L"Command", {kCommandOffset, 4}},
      {L"Result", {kResultOffset, 4}},
      {L"Source", {kSourceOffset, kSourceBytes}},
      {L"Destination", {kDestinationOffset, kDestinationBytes}},
  };
  ASSERT_EQ(table.rows.size(), built.size()) << table.Where();
  size_t end = 0;
  for (const std::vector<std::wstring>& row : table.rows) {
    const auto field = built.find(row[2]);
    ASSERT_NE(field, built.end()) << doctest::Utf8(row[2]);
    EXPECT_EQ(Number(row[0]), field->second.offset) << doctest::Utf8(row[2]);
    EXPECT_EQ(Number(row[1]), field->second.size) << doctest::Utf8(row[2]);
    end = std::max<size_t>(end, Number(row[0]) + Number(row[1]));
  }
  EXPECT_EQ(end, kBlockSize);
  // "at most N characters" and its terminator fill the field.
  EXPECT_NE(table.rows[2][4].find(std::to_wstring(kSourceUnits - 1) + L" characters"), std::wstring::npos);
  EXPECT_NE(table.rows[3][4].find(std::to_wstring(kDestinationUnits - 1) + L" characters"), std::wstring::npos);
  EXPECT_EQ(kResultFailed, 1);

  const doctest::Marked& codes = Only(L"command-codes");
  const std::map<std::wstring, int32_t> builtCodes = {
      {L"UPDATE_COPY", UPDATE_COPY}, {L"UPDATE_MOVE", UPDATE_MOVE}, {L"UPDATE_EXIT", UPDATE_EXIT}};
  ASSERT_EQ(codes.rows.size(), builtCodes.size()) << codes.Where();
  for (const std::vector<std::wstring>& row : codes.rows) {
    const std::vector<std::wstring> names = doctest::CodeSpans(row[1]);
    ASSERT_EQ(names.size(), 1u);
    const auto code = builtCodes.find(names[0]);
    ASSERT_NE(code, builtCodes.end()) << doctest::Utf8(names[0]);
    EXPECT_EQ(static_cast<int32_t>(Number(row[0])), code->second);
  }
}

TEST_F(Tables, ObjectNamesAreTheBuiltOnes) {
  // The agent page names the objects in its prose tables; each must be there verbatim.
  std::wstring page;
  for (const doctest::DocFile& doc : doctest::LoadDocs()) {
    if (doc.name != L"update-agent.md") continue;
    for (const std::wstring& line : doc.lines) page += line + L"\n";
  }
  ASSERT_FALSE(page.empty());
  for (const wchar_t* name : {update_block::kMappingName, update_block::kCommandSemaphoreName,
                              update_block::kResultSemaphoreName, update_block::kAgentWindowTitle}) {
    EXPECT_NE(page.find(L"`" + std::wstring(name) + L"`"), std::wstring::npos) << doctest::Utf8(name);
  }
}

}  // namespace
