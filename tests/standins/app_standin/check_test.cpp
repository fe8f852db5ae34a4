// "AppStandIn check" as a process: each flaw of a command list it must name, read from the
// registry and from a list file, as a table of cases; its verdict on hostile texts against
// Helper's own reader and parser; and the names Helper asks for.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "helper/update/command_list.h"
#include "standins/app_standin/list_check.h"
#include "tests/reliability/hostile_text.h"
#include "tests/standins/app_standin/app_standin_tool.h"
#include "tests/support/test_env.h"

namespace {

using apptest::AppStandIn;
using apptest::ToolRun;

constexpr wchar_t kUpdateKey[] = L"Software\\Orvane\\Parcel Studio2\\Update";
constexpr wchar_t kFolder[] = L"C:\\pstest\\check";

// "{}" in a case's texts stands for the case's folder, kFolder.
std::wstring InFolder(std::wstring text) {
  for (size_t at = text.find(L"{}"); at != std::wstring::npos; at = text.find(L"{}", at)) {
    text.replace(at, 2, kFolder);
    at += wcslen(kFolder);
  }
  return text;
}

std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

// The output the tool prints for these lines: UTF-8, each line ended by CR LF.
std::string Printed(const std::vector<std::wstring>& lines) {
  std::string out;
  for (const std::wstring& line : lines) out += Utf8(InFolder(line)) + "\r\n";
  return out;
}

struct RawValue {
  std::wstring name;
  DWORD type;
  std::wstring text;  // stored with its terminator (REG_MULTI_SZ: with a second one)
};

RawValue Sz(std::wstring name, std::wstring text) { return RawValue{std::move(name), REG_SZ, std::move(text)}; }

void WriteValues(const std::vector<RawValue>& values) {
  pstest::SetCommandList({});
  UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
  for (const RawValue& value : values) {
    std::wstring data = InFolder(value.text);
    data.push_back(L'\0');
    if (value.type == REG_MULTI_SZ) data.push_back(L'\0');
    const DWORD bytes = value.type == REG_DWORD ? 4 : static_cast<DWORD>(data.size() * sizeof(wchar_t));
    ASSERT_EQ(RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(data.data()),
                             bytes),
              ERROR_SUCCESS);
  }
}

class ListCheck : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    pstest::FreshDir(L"check");
    for (const wchar_t* folder : {L"{}\\New", L"{}\\App", L"{}\\New\\Folder"}) {
      ASSERT_TRUE(CreateDirectoryW(InFolder(folder).c_str(), nullptr)) << GetLastError();
    }
    for (const wchar_t* file : {L"{}\\New\\a.dll", L"{}\\New\\b.dll", L"{}\\App\\Parcel.exe"}) {
      ASSERT_TRUE(pstest::WriteBytes(InFolder(file), "x"));
    }
  }
};

struct RegistryCase {
  const char* name;
  std::vector<RawValue> values;
  const wchar_t* arguments;
  DWORD exitCode;
  std::vector<std::wstring> output;
};

const std::wstring k252(252, L'x');

// A sound list, then one flaw (or one boundary that is no flaw) per case. Sources lie in
// {}\New, the installed program in {}\App.
std::vector<RegistryCase> RegistryCases() {
  const std::wstring wait = L"wait \"Parcel Studio Class\"";
  const std::wstring copyA = L"copy \"{}\\New\\a.dll\" \"{}\\App\\a.dll\"";
  const std::wstring run = L"run \"{}\\App\\Parcel.exe\"";
  return {
      {"sound", {Sz(L"q7cmd0", wait), Sz(L"q7cmd1", copyA), Sz(L"q7cmd2", run)}, L"check", 0,
       {L"No flaws in 3 command values."}},
      {"empty", {}, L"check", 0, {L"No flaws in 0 command values."}},
      {"gap",
       {Sz(L"q7cmd0", wait), Sz(L"q7cmd1", copyA), Sz(L"q7cmd3", run)}, L"check", 1,
       {L"q7cmd3: after a gap (there is no q7cmd2): Helper never reads it", L"1 flaw in 3 command values."}},
      {"name_with_a_leading_zero",
       {Sz(L"q7cmd0", copyA), Sz(L"q7cmd01", run)}, L"check", 1,
       {L"q7cmd01: Helper never asks for a value of this name (only q7cmd0, q7cmd1, ..., without leading zeros)",
        L"1 flaw in 2 command values."}},
      {"name_in_capitals_is_read", {Sz(L"Q7CMD0", copyA)}, L"check", 0, {L"No flaws in 1 command value."}},
      {"expand_sz",
       {RawValue{L"q7cmd0", REG_EXPAND_SZ, L"copy \"%TEMP%\\a.dll\" \"{}\\App\\a.dll\""}}, L"check", 1,
       {L"q7cmd0: REG_EXPAND_SZ, not REG_SZ: Helper takes the text as it stands and expands nothing",
        L"q7cmd0: argument 1 holds %TEMP%, which Helper does not expand",
        L"q7cmd0: the source %TEMP%\\a.dll is not a full path", L"3 flaws in 1 command value."}},
      {"multi_sz",
       {RawValue{L"q7cmd0", REG_MULTI_SZ, copyA}}, L"check", 1,
       {L"q7cmd0: REG_MULTI_SZ, not REG_SZ: Helper reads its data as text", L"1 flaw in 1 command value."}},
      {"dword",
       {Sz(L"q7cmd0", copyA), RawValue{L"q7cmd1", REG_DWORD, L"AB"}}, L"check", 1,
       {L"q7cmd1: REG_DWORD, not REG_SZ: Helper reads its data as text",
        L"q7cmd1: not a command: it begins with none of the keywords copy, rename, delete, wait, runandwait, run: "
        L"Helper's list ends here",
        L"2 flaws in 2 command values."}},
      {"no_keyword",
       {Sz(L"q7cmd0", wait), Sz(L"q7cmd1", L"Copy \"{}\\New\\a.dll\" \"{}\\App\\a.dll\""), Sz(L"q7cmd2", copyA),
        Sz(L"q7cmd3", run)},
       L"check", 1,
       {L"q7cmd1: not a command: it begins with none of the keywords copy, rename, delete, wait, runandwait, run: "
        L"Helper's list ends here, and the 2 values after it are never carried out",
        L"1 flaw in 4 command values."}},
      {"missing_quote",
       {Sz(L"q7cmd0", L"copy \"{}\\New\\a.dll\" \"{}\\App\\a.dll"), Sz(L"q7cmd1", run)}, L"check", 1,
       {L"q7cmd0: not a command: argument 2 lacks a quote: Helper's list ends here, and the 1 value after it is "
        L"never carried out",
        L"1 flaw in 2 command values."}},
      {"argument_of_256_units",
       {Sz(L"q7cmd0", L"run \"C:\\" + k252 + L".\"")}, L"check --no-file-checks", 1,
       {L"q7cmd0: not a command: argument 1 is 256 units long, more than 255: Helper's list ends here",
        L"1 flaw in 1 command value."}},
      {"argument_of_255_units",
       {Sz(L"q7cmd0", L"run \"C:\\" + k252 + L"\"")}, L"check --no-file-checks", 0,
       {L"No flaws in 1 command value."}},
      {"more_data_than_helper_reads",
       {Sz(L"q7cmd0", L"delete \"x\"" + std::wstring(769, L' '))}, L"check", 1,
       {L"q7cmd0: 1560 bytes of data, more than the 1559 Helper reads: Helper's list ends here",
        L"1 flaw in 1 command value."}},
      {"as_much_data_as_helper_reads",
       {Sz(L"q7cmd0", L"delete \"x\"" + std::wstring(768, L' '))}, L"check", 0, {L"No flaws in 1 command value."}},
      {"missing_source",
       {Sz(L"q7cmd0", L"copy \"{}\\New\\gone.dll\" \"{}\\App\\a.dll\"")}, L"check", 1,
       {L"q7cmd0: the source {}\\New\\gone.dll does not exist", L"1 flaw in 1 command value."}},
      {"missing_source_without_file_checks",
       {Sz(L"q7cmd0", L"copy \"{}\\New\\gone.dll\" \"{}\\App\\a.dll\"")}, L"check --no-file-checks", 0,
       {L"No flaws in 1 command value."}},
      {"source_is_a_folder",
       {Sz(L"q7cmd0", L"copy \"{}\\New\\Folder\" \"{}\\App\\a.dll\"")}, L"check", 1,
       {L"q7cmd0: the source {}\\New\\Folder is a folder", L"1 flaw in 1 command value."}},
      {"destination_folder_missing",
       {Sz(L"q7cmd0", L"copy \"{}\\New\\a.dll\" \"{}\\App\\bin\\a.dll\"")}, L"check", 1,
       {L"q7cmd0: the destination's folder {}\\App\\bin does not exist", L"1 flaw in 1 command value."}},
      {"relative_paths",
       {Sz(L"q7cmd0", L"copy \"New\\a.dll\" \"a.dll\""), Sz(L"q7cmd1", L"run \"Parcel.exe\"")}, L"check", 1,
       {L"q7cmd0: the source New\\a.dll is not a full path", L"q7cmd0: the destination a.dll is not a full path",
        L"q7cmd1: the program Parcel.exe is not a full path", L"3 flaws in 2 command values."}},
      // Windows, and Helper, take "/" for "\", in a UNC name as well.
      {"paths_written_with_slashes",
       {Sz(L"q7cmd0", L"copy \"//server/share/a.dll\" \"C:/App/a.dll\""),
        Sz(L"q7cmd1", L"copy \"\\\\server/share\\b.dll\" \"/\\server\\App\\b.dll\"")},
       L"check --no-file-checks", 0, {L"No flaws in 2 command values."}},
      {"missing_program",
       {Sz(L"q7cmd0", L"run \"{}\\App\\Gone.exe\"")}, L"check", 1,
       {L"q7cmd0: the program {}\\App\\Gone.exe does not exist", L"1 flaw in 1 command value."}},
      {"program_the_list_copies_into_place",
       {Sz(L"q7cmd0", L"copy \"{}\\New\\a.dll\" \"{}\\App\\New.exe\""), Sz(L"q7cmd1", L"run \"{}\\app\\new.exe\"")},
       L"check", 0, {L"No flaws in 2 command values."}},
      {"unexpanded_reference",
       {Sz(L"q7cmd0", L"run \"%ProgramFiles%\\Parcel\\Parcel.exe\""), Sz(L"q7cmd1", L"copy \"{}\\New\\50% of\\b%.dll\" \"{}\\App\\b.dll\"")},
       L"check --no-file-checks", 1,
       {L"q7cmd0: argument 1 holds %ProgramFiles%, which Helper does not expand",
        L"q7cmd0: the program %ProgramFiles%\\Parcel\\Parcel.exe is not a full path", L"2 flaws in 2 command values."}},
      {"second_wait_and_run",
       {Sz(L"q7cmd0", wait), Sz(L"q7cmd1", run), Sz(L"q7cmd2", L"wait \"Other\""), Sz(L"q7cmd3", copyA),
        Sz(L"q7cmd4", L"run \"{}\\App\\Parcel.exe\" /restart"), Sz(L"q7cmd5", L"runandwait \"x\"")},
       L"check", 1,
       {L"q7cmd2: a second wait command: Helper waits only on the first (q7cmd0)",
        L"q7cmd4: a second run command: Helper starts only the first (q7cmd1)", L"2 flaws in 6 command values."}},
  };
}

TEST_F(ListCheck, NamesEachFlawOfTheRegistryList) {
  for (const RegistryCase& c : RegistryCases()) {
    SCOPED_TRACE(c.name);
    WriteValues(c.values);
    const ToolRun run = AppStandIn(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_EQ(run.output, Printed(c.output));
  }
}

TEST_F(ListCheck, WithoutTheUpdateKey) {
  const ToolRun run = AppStandIn(L"check");
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(run.output, "(no update key): Helper ends at once, with exit code -1\r\n");
}

struct FileCase {
  const char* name;
  std::string bytes;  // the list file, UTF-8
  std::vector<std::wstring> output;
};

TEST_F(ListCheck, NamesEachFlawOfAListFileByItsLine) {
  const std::string copyA = Utf8(InFolder(L"copy \"{}\\New\\a.dll\" \"{}\\App\\a.dll\""));
  const std::string longDelete = "delete \"x\"" + std::string(769, ' ');
  const FileCase cases[] = {
      {"sound", "# the update\r\nwait \"Parcel Studio Class\"\r\n\r\n" + copyA + "\r\n", {L"No flaws in 2 command values."}},
      {"line_numbers_count_comments_and_blank_lines",
       "# the update\r\n\r\n" + copyA + "\r\n   \r\nCopy \"a\" \"b\"\r\n" + copyA + "\r\nrun \"Parcel.exe\"\n",
       {L"line 5 (q7cmd1): not a command: it begins with none of the keywords copy, rename, delete, wait, "
        L"runandwait, run: Helper's list ends here, and the 2 values after it are never carried out",
        L"line 7 (q7cmd3): the program Parcel.exe is not a full path", L"2 flaws in 4 command values."}},
      {"line_longer_than_helper_reads",
       copyA + "\n" + longDelete + "\n",
       {L"line 2 (q7cmd1): 1560 bytes of data, more than the 1559 Helper reads: Helper's list ends here",
        L"1 flaw in 2 command values."}},
      {"second_run_and_a_reference",
       "run \"%APPDATA%\\x.exe\"\nrun \"C:\\y.exe\"\n",
       {L"line 1 (q7cmd0): argument 1 holds %APPDATA%, which Helper does not expand",
        L"line 1 (q7cmd0): the program %APPDATA%\\x.exe is not a full path",
        L"line 2 (q7cmd1): a second run command: Helper starts only the first (line 1)",
        L"3 flaws in 2 command values."}},
  };
  const std::wstring path = InFolder(L"{}\\update.txt");
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pstest::WriteBytes(path, c.bytes));
    const ToolRun run = AppStandIn(L"check --file \"" + path + L"\" --no-file-checks");
    EXPECT_EQ(run.exitCode, c.output.size() == 1 ? 0u : 1u) << run.output;
    EXPECT_EQ(run.output, Printed(c.output));
  }
  // The registry is not what a list file's check reads: there is no update key.
  UniqueKey key;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_READ, key.put()), ERROR_SUCCESS);
}

TEST_F(ListCheck, AListFileItCannotReadIsAFailure) {
  const std::wstring path = InFolder(L"{}\\update.txt");
  ASSERT_TRUE(pstest::WriteBytes(path, "copy \"caf\xE9\" \"x\"\r\n"));
  ToolRun run = AppStandIn(L"check --file \"" + path + L"\"");
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_NE(run.output.find("is not UTF-8 text"), std::string::npos) << run.output;
  run = AppStandIn(L"check --file \"" + InFolder(L"{}\\nowhere.txt") + L"\"");
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_NE(run.output.find("(error 2)"), std::string::npos) << run.output;
  for (const wchar_t* wrong : {L"check --file", L"check extra", L"check --no-file-checks --no-file-checks"}) {
    EXPECT_EQ(AppStandIn(wrong).exitCode, 2u) << Utf8(wrong);
  }
}

// Where the checker says a value ends Helper's list is where Helper's own reader and
// parser refuse it, for the texts a broken application writes.
TEST_F(ListCheck, EndsTheListWhereHelpersReaderAndParserDo) {
  reltest::Rng rng(reltest::BaseSeed() + 15);
  reltest::HostileText generator(rng);
  constexpr long kValues = 300;
  std::vector<std::wstring> texts;
  for (long i = 0; i < kValues; ++i) texts.push_back(generator.Text());
  pstest::SetCommandList({});
  for (long i = 0; i < kValues; ++i) {
    // Stored as the generator made it, NULs and all, without a terminator.
    pstest::SetCommandValueRaw(i, REG_SZ, texts[static_cast<size_t>(i)].data(),
                               static_cast<DWORD>(texts[static_cast<size_t>(i)].size() * sizeof(wchar_t)));
  }
  UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_READ, key.put()), ERROR_SUCCESS);
  std::set<long> refused;
  for (long i = 0; i < kValues; ++i) {
    const std::optional<std::wstring> text = ReadCommandValue(key.get(), i);
    int code = 0;
    std::wstring first, second;
    if (!text || !ParseCommand(*text, code, first, second)) refused.insert(i);
  }
  ASSERT_FALSE(refused.empty());
  ASSERT_LT(refused.size(), static_cast<size_t>(kValues));

  const ToolRun run = AppStandIn(L"check --no-file-checks");
  std::set<long> named;
  for (size_t at = 0; at < run.output.size();) {
    size_t end = run.output.find("\r\n", at);
    if (end == std::string::npos) end = run.output.size();
    const std::string line = run.output.substr(at, end - at);
    at = end + 2;
    long index = -1;
    char rest[64] = {};
    if (std::sscanf(line.c_str(), "q7cmd%ld: %63[^\n]", &index, rest) != 2) continue;
    const std::string what(rest);
    if (what.rfind("not a command:", 0) == 0 || what.find(" bytes of data, more than the 1559") != std::string::npos) {
      named.insert(index);
    }
  }
  EXPECT_EQ(named, refused);
  EXPECT_EQ(run.exitCode, 1u);
}

TEST(CommandValueIndex, OnlyTheNamesHelperAsksFor) {
  struct Case {
    const wchar_t* name;
    std::optional<long> index;
  };
  const Case cases[] = {
      {L"q7cmd0", 0L},          {L"q7cmd12", 12L},          {L"Q7CMD3", 3L},     {L"q7Cmd3", 3L},
      {L"q7cmd", std::nullopt}, {L"q7cmd01", std::nullopt}, {L"q7cmd00", std::nullopt},
      {L"q7cmd-1", std::nullopt}, {L"q7cmd1x", std::nullopt}, {L"q7cmd 1", std::nullopt},
      {L"q7cmd2147483647", 2147483647L}, {L"q7cmd2147483648", std::nullopt}, {L"x7cmd1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandValueIndex(c.name), c.index) << Utf8(c.name);
}

}  // namespace
