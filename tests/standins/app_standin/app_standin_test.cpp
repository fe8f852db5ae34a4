// AppStandIn.exe as a process: the command list it writes (from arguments and from UTF-8
// list files), what show-list prints, clear-list, the product values, and what hold holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "tests/standins/app_standin/app_standin_tool.h"
#include "tests/support/test_env.h"

namespace {

using apptest::AppStandIn;
using apptest::ToolRun;

constexpr wchar_t kUpdateKey[] = L"Software\\Orvane\\Parcel Studio2\\Update";
constexpr wchar_t kProductKey[] = L"Software\\Orvane\\Parcel Studio2";

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

struct Value {
  DWORD type = REG_NONE;
  std::string bytes;
};

bool ReadValue(const wchar_t* keyPath, const std::wstring& name, Value& value) {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return false;
  value.bytes.assign(size, '\0');
  return RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type, reinterpret_cast<BYTE*>(value.bytes.data()),
                          &size) == ERROR_SUCCESS;
}

// The data a REG_SZ value of this text holds: UTF-16 with its terminator.
std::string SzBytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

void SetRawValue(const std::wstring& name, const std::wstring& text) {
  pstest::CreateUpdateKey();
  UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
  const std::string bytes = SzBytes(text);
  ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

bool HasValue(const wchar_t* keyPath, const std::wstring& name) {
  Value value;
  return ReadValue(keyPath, name, value);
}

std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

class AppStandInTool : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    dir_ = pstest::FreshDir(L"app-standin");
  }
  std::wstring ListFile(const std::string& bytes) {
    const std::wstring path = dir_ + L"\\list.txt";
    EXPECT_TRUE(pstest::WriteBytes(path, bytes));
    return path;
  }
  std::wstring dir_;
};

TEST_F(AppStandInTool, SetListWritesEachArgumentAsAValue) {
  const ToolRun run = AppStandIn(L"set-list \"copy \\\"C:\\In\\a.dll\\\" \\\"C:\\App\\a.dll\\\"\" \"wait \\\"M\\\"\" x");
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_EQ(run.output, "");
  const std::vector<std::wstring> expected = {L"copy \"C:\\In\\a.dll\" \"C:\\App\\a.dll\"", L"wait \"M\"", L"x"};
  EXPECT_EQ(pstest::ReadCommandValues(), expected);
  for (size_t i = 0; i < expected.size(); ++i) {
    Value value;
    ASSERT_TRUE(ReadValue(kUpdateKey, Format(L"q7cmd%ld", static_cast<long>(i)), value));
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value.bytes, SzBytes(expected[i]));
  }
}

TEST_F(AppStandInTool, SetListReplacesEveryCommandValueAndNothingElse) {
  pstest::SetCommandList({L"old 0", L"old 1", L"old 2", L"old 3"});
  SetRawValue(L"q7cmd9", L"after a gap");
  SetRawValue(L"Q7CMD12", L"other case");
  SetRawValue(L"q7cmdx", L"not a command value name");
  SetRawValue(L"other", L"kept");
  EXPECT_EQ(AppStandIn(L"set-list new").exitCode, 0u);
  EXPECT_EQ(pstest::ReadCommandValues(), std::vector<std::wstring>{L"new"});
  for (const wchar_t* gone : {L"q7cmd1", L"q7cmd3", L"q7cmd9", L"q7cmd12"}) EXPECT_FALSE(HasValue(kUpdateKey, gone)) << gone;
  EXPECT_TRUE(HasValue(kUpdateKey, L"q7cmdx"));
  EXPECT_TRUE(HasValue(kUpdateKey, L"other"));
}

TEST_F(AppStandInTool, SetListWithoutTextsLeavesAnEmptyListAndTheKey) {
  pstest::SetCommandList({L"a", L"b"});
  EXPECT_EQ(AppStandIn(L"set-list").exitCode, 0u);
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  UniqueKey key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_READ, key.put()), ERROR_SUCCESS);
}

TEST_F(AppStandInTool, ListFileLinesBecomeTheValues) {
  const std::string bytes =
      "\xEF\xBB\xBF"
      "# a comment\r\n"
      "copy \"C:\\In\\a.dll\" \"C:\\App\\a.dll\"\r\n"
      "\r\n"
      "   \t \n"
      "wait \"Parcel Studio Class\"\n"
      "  run \"C:\\App\\caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80.exe\"  \r\n"
      "#another\n"
      "delete \"x\"";
  const ToolRun run = AppStandIn(L"set-list --file " + Quoted(ListFile(bytes)));
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  const std::vector<std::wstring> expected = {
      L"copy \"C:\\In\\a.dll\" \"C:\\App\\a.dll\"",
      L"wait \"Parcel Studio Class\"",
      L"  run \"C:\\App\\caf\u00E9 \u4E2D \U0001F600.exe\"  ",
      L"delete \"x\"",
  };
  EXPECT_EQ(pstest::ReadCommandValues(), expected);
}

TEST_F(AppStandInTool, ListFileWithoutByteOrderMarkOrLines) {
  EXPECT_EQ(AppStandIn(L"set-list --file " + Quoted(ListFile("wait \"m\"\n"))).exitCode, 0u);
  EXPECT_EQ(pstest::ReadCommandValues(), std::vector<std::wstring>{L"wait \"m\""});
  EXPECT_EQ(AppStandIn(L"set-list --file " + Quoted(ListFile(""))).exitCode, 0u);
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
}

TEST_F(AppStandInTool, ListFileThatIsNotUtf8IsRefusedAndTheListStays) {
  pstest::SetCommandList({L"before"});
  // "é" in a single-byte code page is no UTF-8.
  const ToolRun run = AppStandIn(L"set-list --file " + Quoted(ListFile("copy \"caf\xE9\" \"x\"\r\n")));
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_NE(run.output.find("is not UTF-8 text; the command list is unchanged"), std::string::npos) << run.output;
  EXPECT_EQ(pstest::ReadCommandValues(), std::vector<std::wstring>{L"before"});
}

TEST_F(AppStandInTool, MissingListFileIsRefusedAndTheListStays) {
  pstest::SetCommandList({L"before"});
  const ToolRun run = AppStandIn(L"set-list --file " + Quoted(dir_ + L"\\nowhere.txt"));
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_NE(run.output.find("(error 2)"), std::string::npos) << run.output;
  EXPECT_EQ(pstest::ReadCommandValues(), std::vector<std::wstring>{L"before"});
  EXPECT_EQ(AppStandIn(L"set-list --file").exitCode, 2u);
  EXPECT_EQ(AppStandIn(L"set-list --file a b").exitCode, 2u);
}

TEST_F(AppStandInTool, ShowListMarksWhereHelperStops) {
  pstest::SetCommandList({L"wait \"Parcel Studio Class\"", L"copy \"a\" \"b\"", L"Copy \"c\" \"d\"", L"run \"x\""});
  SetRawValue(L"q7cmd7", L"delete \"late\"");
  const ToolRun run = AppStandIn(L"show-list");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output,
            "q7cmd0 = wait \"Parcel Studio Class\"\r\n"
            "q7cmd1 = copy \"a\" \"b\"\r\n"
            "q7cmd2 = Copy \"c\" \"d\"\r\n"
            "  ^ Helper's list ends here: the text begins with none of the keywords copy, rename, delete, wait, "
            "runandwait, run\r\n"
            "q7cmd3 = run \"x\"\r\n"
            "q7cmd7 = delete \"late\"\r\n"
            "  ^ after a gap (there is no q7cmd4): Helper never reads it\r\n");
}

TEST_F(AppStandInTool, ShowListNamesAnArgumentTooLongAndAValueTooLarge) {
  pstest::SetCommandList({L"run \"" + std::wstring(256, L'x') + L"\""});
  EXPECT_NE(AppStandIn(L"show-list").output.find(
                "  ^ Helper's list ends here: an argument lacks a quote or is longer than 255 characters\r\n"),
            std::string::npos);
  // 779 characters and the terminator: 1560 bytes, one more than Helper reads. The blanks
  // after the argument are text Helper ignores.
  const std::wstring large = L"delete \"y\"" + std::wstring(769, L' ');
  ASSERT_EQ(large.size(), 779u);
  pstest::SetCommandList({L"wait \"m\"", large});
  const ToolRun run = AppStandIn(L"show-list");
  EXPECT_EQ(run.output, "q7cmd0 = wait \"m\"\r\nq7cmd1 = " + Utf8(large) +
                            "\r\n  ^ Helper's list ends here: 1560 bytes of data, more than the 1559 it reads\r\n");
  // One character less fits.
  pstest::SetCommandList({large.substr(0, 778)});
  EXPECT_EQ(AppStandIn(L"show-list").output.find("^"), std::string::npos);
}

// Every value of the key is shown, so that its count can be compared with the list written:
// also a name Helper never asks for (leading zeros, another name, the default value, a value
// that is no text), even where it would read as a number beside a value Helper reads.
TEST_F(AppStandInTool, ShowListShowsEveryValueOfTheKey) {
  pstest::SetCommandList({L"wait \"Parcel Studio Class\"", L"copy \"a\" \"b\""});
  SetRawValue(L"q7cmd01", L"copy \"c\" \"d\"");
  SetRawValue(L"q7cmd04", L"copy \"e\" \"f\"");
  SetRawValue(L"q7cmd4", L"copy \"g\" \"h\"");
  SetRawValue(L"Stray", L"left by something else");
  SetRawValue(L"", L"the default value");
  {
    UniqueKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_SET_VALUE, key.put()), ERROR_SUCCESS);
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueExW(key.get(), L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number)),
              ERROR_SUCCESS);
  }
  const ToolRun run = AppStandIn(L"show-list");
  EXPECT_EQ(run.exitCode, 0u);
  const std::string head =
      "q7cmd0 = wait \"Parcel Studio Class\"\r\n"
      "q7cmd1 = copy \"a\" \"b\"\r\n"
      "q7cmd4 = copy \"g\" \"h\"\r\n"
      "  ^ after a gap (there is no q7cmd2): Helper never reads it\r\n";
  ASSERT_EQ(run.output.substr(0, head.size()), head) << run.output;
  // The others in the registry's order, each marked.
  const std::string never = "  ^ Helper never asks for a value of this name\r\n";
  size_t size = head.size();
  for (const std::string shown : {"q7cmd01 = copy \"c\" \"d\"\r\n", "q7cmd04 = copy \"e\" \"f\"\r\n",
                                  "Stray = left by something else\r\n", "(default) = the default value\r\n",
                                  "Count = (REG_DWORD, 4 bytes)\r\n"}) {
    EXPECT_NE(run.output.find(shown + never, head.size()), std::string::npos) << shown << "in:\n" << run.output;
    size += shown.size() + never.size();
  }
  EXPECT_EQ(run.output.size(), size) << "more lines than values:\n" << run.output;
}

TEST_F(AppStandInTool, ShowListWithoutValuesOrKey) {
  EXPECT_EQ(AppStandIn(L"show-list").output, "(no update key)\r\n");
  EXPECT_EQ(AppStandIn(L"show-list").exitCode, 1u);
  pstest::CreateUpdateKey();
  const ToolRun run = AppStandIn(L"show-list");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output, "(no command values)\r\n");
}

TEST_F(AppStandInTool, RedirectedOutputIsUtf8) {
  pstest::SetCommandList({L"run \"C:\\caf\u00E9\\\u4E2D.exe\""});
  EXPECT_EQ(AppStandIn(L"show-list").output, "q7cmd0 = run \"C:\\caf\xC3\xA9\\\xE4\xB8\xAD.exe\"\r\n");
}

TEST_F(AppStandInTool, ClearListTakesEveryCommandValueAndKeepsTheRest) {
  pstest::SetCommandList({L"a", L"b"});
  SetRawValue(L"q7cmd5", L"after a gap");
  SetRawValue(L"DataLike", L"kept");
  EXPECT_EQ(AppStandIn(L"clear-list").exitCode, 0u);
  for (const wchar_t* gone : {L"q7cmd0", L"q7cmd1", L"q7cmd5"}) EXPECT_FALSE(HasValue(kUpdateKey, gone)) << gone;
  EXPECT_TRUE(HasValue(kUpdateKey, L"DataLike"));
  pstest::DeleteProductKey();
  EXPECT_EQ(AppStandIn(L"clear-list").exitCode, 0u);
}

TEST_F(AppStandInTool, SetSiteAndDataDir) {
  struct Case {
    const wchar_t* text;
    DWORD stored;
  };
  for (const Case& c : {Case{L"77", 77u}, Case{L"0", 0u}, Case{L"-1", 0xFFFFFFFFu}, Case{L"1234", 1234u}}) {
    EXPECT_EQ(AppStandIn(std::wstring(L"set-site ") + c.text).exitCode, 0u);
    Value value;
    ASSERT_TRUE(ReadValue(kProductKey, L"DefaultSiteId", value));
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_DWORD));
    DWORD stored = 0;
    ASSERT_EQ(value.bytes.size(), sizeof(stored));
    std::memcpy(&stored, value.bytes.data(), sizeof(stored));
    EXPECT_EQ(stored, c.stored) << c.text;
  }
  for (const wchar_t* wrong : {L"abc", L"12x", L"\"\"", L"99999999999"}) {
    EXPECT_EQ(AppStandIn(std::wstring(L"set-site ") + wrong).exitCode, 2u) << wrong;
  }
  EXPECT_EQ(AppStandIn(L"set-datadir \"C:\\Parcel Data\"").exitCode, 0u);
  Value value;
  ASSERT_TRUE(ReadValue(kProductKey, L"DataDir", value));
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(value.bytes, SzBytes(L"C:\\Parcel Data"));
}

TEST_F(AppStandInTool, WrongArgumentsExitWithTwo) {
  for (const wchar_t* arguments : {L"", L"nonsense", L"show-list extra", L"set-site", L"hold --mutex",
                                   L"hold --what x", L"hold --seconds 0", L"hold --seconds soon"}) {
    const ToolRun run = AppStandIn(arguments);
    EXPECT_EQ(run.exitCode, 2u) << std::wstring(arguments).size();
    EXPECT_NE(run.output.find("usage: AppStandIn"), std::string::npos);
  }
}

TEST_F(AppStandInTool, HoldHoldsMutexWindowAndFileUntilItEnds) {
  const std::wstring file = dir_ + L"\\in use.dat";
  ASSERT_TRUE(pstest::WriteBytes(file, "x"));
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, L"app-standin-ready"));
  UniqueProcessInfo holder = pstest::StartProcess(
      pstest::BinPath(L"AppStandIn.exe"), L"hold --mutex \"Parcel Studio Class\" --mutex Second --window HoldClass "
                                          L"--lock " + Quoted(file) + L" --ready-event app-standin-ready");
  ASSERT_EQ(WaitForSingleObject(ready.get(), 60000), WAIT_OBJECT_0);
  for (const wchar_t* name : {L"Parcel Studio Class", L"Second"}) {
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << name;
  }
  EXPECT_NE(FindWindowW(L"HoldClass", nullptr), nullptr);
  {
    UniqueFile open(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr));
    EXPECT_FALSE(open);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  // Closing its window ends it, and it lets go of everything.
  PostMessageW(FindWindowW(L"HoldClass", nullptr), WM_CLOSE, 0, 0);
  EXPECT_EQ(pstest::WaitProcess(holder, 60000), 0u);
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, L"Parcel Studio Class"));
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(FindWindowW(L"HoldClass", nullptr), nullptr);
  EXPECT_EQ(pstest::ReadBytes(file), "x");
}

TEST_F(AppStandInTool, HoldEndsByItselfAfterItsSeconds) {
  const ToolRun run = AppStandIn(L"hold --mutex Brief --seconds 1");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output, "AppStandIn holds:\r\n  mutex \"Brief\"\r\nfor 1 seconds (Ctrl+C ends it at once).\r\n");
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, L"Brief"));
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST_F(AppStandInTool, HoldRefusesAFileThatIsNotThere) {
  const ToolRun run = AppStandIn(L"hold --lock " + Quoted(dir_ + L"\\nowhere.dat"));
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_NE(run.output.find("failed (error 2)"), std::string::npos) << run.output;
}

}  // namespace
