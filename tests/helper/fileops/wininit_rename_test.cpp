// The boot-time rename file: the byte-level edit on its own, and AddWinInitRename on the
// real %windir%\WinInit.Ini of the test's prefix.
#include <gtest/gtest.h>

#include "helper/fileops/wininit_rename.h"
#include "tests/helper/fileops/fileops_fixture.h"

namespace {

using fileops_test::Failure;
using fileops_test::Put;
using fileops_test::Text;
using std::string_literals::operator""s;

const std::string kHeader = "[Rename]\r\n";
const std::string kLine = "C:\\APP\\A.DLL=C:\\NEW\\A.DLL\r\n";
const std::string kLine2 = "C:\\APP\\B.DLL=C:\\NEW\\B.DLL\r\n";

struct Fixture {
  const char* name;
  std::string old;
  std::string expected;
};

TEST(InsertWinInitEntry, Fixtures) {
  const Fixture fixtures[] = {
      {"no file yet (empty)", "", kHeader + kLine},
      {"no section", "[boot]\r\nshell=x\r\n", "[boot]\r\nshell=x\r\n" + kHeader + kLine},
      {"no final line end", "[boot]\r\nshell=x", "[boot]\r\nshell=x\r\n" + kHeader + kLine},
      {"section with entries", "[boot]\r\n[Rename]\r\nX=Y\r\nNUL=Z\r\n[other]\r\nk=v\r\n",
       "[boot]\r\n[Rename]\r\n" + kLine + "X=Y\r\nNUL=Z\r\n[other]\r\nk=v\r\n"},
      {"header is the last line", "[Rename]\r\n", kHeader + kLine},
      {"first of two sections", "[Rename]\r\nX=Y\r\n[Rename]\r\nZ=W\r\n",
       "[Rename]\r\n" + kLine + "X=Y\r\n[Rename]\r\nZ=W\r\n"},
      {"header in another case", "[rename]\r\nX=Y\r\n", "[rename]\r\nX=Y\r\n" + kHeader + kLine},
      {"header ended by LF alone", "[Rename]\nX=Y\n", "[Rename]\nX=Y\n" + kHeader + kLine},
      {"header cut short at the end", "[Rename]\r", "[Rename]\r\r\n" + kHeader + kLine},
      {"NUL byte before the header", "a\0b\r\n[Rename]\r\nX=Y\r\n"s,
       "a\0b\r\n[Rename]\r\nX=Y\r\n"s + kHeader + kLine},
      {"NUL byte after the header", "[Rename]\r\nX=Y\r\n\0tail"s,
       "[Rename]\r\n"s + kLine + "X=Y\r\n\0tail"s},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(InsertWinInitEntry(f.old, kLine), f.expected);
  }
}

TEST(InsertWinInitEntry, AnExistingSectionGrowsByTheLineOnly) {
  const std::string old = "[Rename]\r\nX=Y\r\n";
  const std::string edited = InsertWinInitEntry(old, kLine);
  EXPECT_EQ(edited.size(), old.size() + kLine.size());
}

TEST(InsertWinInitEntry, TwoCallsPutTheSecondEntryAboveTheFirst) {
  const std::string once = InsertWinInitEntry("[boot]\r\n", kLine);
  EXPECT_EQ(InsertWinInitEntry(once, kLine2), "[boot]\r\n" + kHeader + kLine2 + kLine);
}

TEST(InsertWinInitEntry, InPlaceStaysWithinTheRoomGiven) {
  // The buffer is exactly as large as the contract asks, with guard bytes behind it.
  const std::string old = "[boot]\r\nshell=x";
  std::string buffer = old + std::string(kWinInitSpareBytes + kLine.size(), '\0') + "GUARD";
  const size_t size = InsertWinInitEntryInPlace(buffer.data(), old.size(), kLine);
  EXPECT_EQ(size, old.size() + kWinInitSpareBytes + kLine.size());
  EXPECT_EQ(buffer.substr(0, size), old + "\r\n" + kHeader + kLine);
  EXPECT_EQ(buffer.substr(buffer.size() - 5), "GUARD");
}

TEST(WinInitEntryLine, DestinationFirstThenSourceInAnsi) {
  EXPECT_EQ(WinInitEntryLine(L"C:\\APP\\A.DLL", L"C:\\NEW\\A.DLL"), kLine);
}

class WinInitFile : public fileops_test::InProcess {
 protected:
  void SetUp() override {
    InProcess::SetUp();
    ini_ = pstest::WinInitPath();
    DeleteFileW(ini_.c_str());
    source_ = dir_ + L"\\new file.dll";
    destination_ = dir_ + L"\\old file.dll";
    Put(source_, "new");
    Put(destination_, "old");
  }
  void TearDown() override {
    DeleteFileW(ini_.c_str());
    InProcess::TearDown();
  }
  static std::wstring Short(const std::wstring& path) {
    wchar_t buffer[MAX_PATH] = {};
    EXPECT_NE(GetShortPathNameW(path.c_str(), buffer, MAX_PATH), 0u);
    return buffer;
  }
  std::string Entry() const { return WinInitEntryLine(Short(destination_), Short(source_)); }

  std::wstring ini_, source_, destination_;
};

TEST_F(WinInitFile, NoFileYetCreatesItWithTheSectionAndTheEntry) {
  ASSERT_EQ(AddWinInitRename(source_.c_str(), destination_.c_str()), 1);
  EXPECT_EQ(Text(ini_), kHeader + Entry());
  EXPECT_FALSE(pstest::Exists(log_));
}

TEST_F(WinInitFile, ExistingFileWithoutSectionKeepsEverythingBeforeIt) {
  const std::string old = "[boot]\r\nshell=Explorer.exe\r\n";
  Put(ini_, old);
  ASSERT_EQ(AddWinInitRename(source_.c_str(), destination_.c_str()), 1);
  EXPECT_EQ(Text(ini_), old + kHeader + Entry());
}

TEST_F(WinInitFile, ExistingSectionGetsTheEntryOnTopAndTheFileGrowsByItOnly) {
  const std::string old = "[Rename]\r\nNUL=C:\\TEMP\\X.TMP\r\n[boot]\r\n";
  Put(ini_, old);
  ASSERT_EQ(AddWinInitRename(source_.c_str(), destination_.c_str()), 1);
  EXPECT_EQ(Text(ini_), kHeader + Entry() + "NUL=C:\\TEMP\\X.TMP\r\n[boot]\r\n");
  EXPECT_EQ(Text(ini_).size(), old.size() + Entry().size());
}

TEST_F(WinInitFile, TwoCallsPutTheLaterEntryFirst) {
  const std::wstring source2 = dir_ + L"\\second.dll";
  const std::wstring destination2 = dir_ + L"\\second target.dll";
  Put(source2, "2");
  Put(destination2, "1");
  ASSERT_EQ(AddWinInitRename(source_.c_str(), destination_.c_str()), 1);
  ASSERT_EQ(AddWinInitRename(source2.c_str(), destination2.c_str()), 1);
  EXPECT_EQ(Text(ini_), kHeader + WinInitEntryLine(Short(destination2), Short(source2)) + Entry());
}

TEST_F(WinInitFile, MissingDestinationFailsWithGetShortPathNameAndLeavesTheFile) {
  const std::wstring missing = dir_ + L"\\not there.dll";
  ASSERT_EQ(AddWinInitRename(source_.c_str(), missing.c_str()), 0);
  EXPECT_FALSE(pstest::Exists(ini_));
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"GetShortPathName", ERROR_FILE_NOT_FOUND)}));
}

TEST_F(WinInitFile, MissingSourceFailsWithGetShortPathName) {
  Put(ini_, "[boot]\r\n");
  const std::wstring missing = dir_ + L"\\gone.dll";
  ASSERT_EQ(AddWinInitRename(missing.c_str(), destination_.c_str()), 0);
  EXPECT_EQ(Text(ini_), "[boot]\r\n");
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"GetShortPathName", ERROR_FILE_NOT_FOUND)}));
}

// A path of 8.3 names (its short form is as long as it is) of exactly `length` units.
std::wstring PathOfLength(const std::wstring& base, size_t length) {
  std::wstring path = base;
  CreateDirectoryW(base.c_str(), nullptr);
  while (length - path.size() > 13) {
    path += L"\\dddddddd";
    CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr);
  }
  path += L"\\" + std::wstring(length - path.size() - 1, L'f');
  EXPECT_EQ(path.size(), length);
  EXPECT_TRUE(pstest::WriteBytes(L"\\\\?\\" + path, "old"));
  return path;
}

TEST_F(WinInitFile, ShortPathOf259UnitsFitsAnd260Fails) {
  const std::wstring fits = PathOfLength(dir_ + L"\\a", 259);
  const std::wstring tooLong = PathOfLength(dir_ + L"\\b", 260);
  ASSERT_EQ(Short(fits).size(), 259u);

  ASSERT_EQ(AddWinInitRename(source_.c_str(), fits.c_str()), 1);
  const std::string entry = WinInitEntryLine(fits, Short(source_));
  EXPECT_EQ(Text(ini_), kHeader + entry);

  // Never an incomplete entry: the call fails and the file stays as it was.
  EXPECT_EQ(AddWinInitRename(source_.c_str(), tooLong.c_str()), 0);
  EXPECT_EQ(Text(ini_), kHeader + entry);
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"GetShortPathName", ERROR_INSUFFICIENT_BUFFER)}));
}

TEST_F(WinInitFile, FileHeldOpenByAnotherProgramFailsWithoutALogLine) {
  Put(ini_, "[boot]\r\n");
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, L"wininit-held"));
  UniqueProcessInfo holder = pstest::StartProcess(
      pstest::BinPath(L"AppStandIn.exe"), L"hold --lock " + fileops_test::Quoted(ini_) + L" --ready-event wininit-held");
  ASSERT_EQ(WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0);

  EXPECT_EQ(AddWinInitRename(source_.c_str(), destination_.c_str()), 0);
  EXPECT_FALSE(pstest::Exists(log_));

  TerminateProcess(holder.process.get(), 0);
  WaitForSingleObject(holder.process.get(), 10000);
  EXPECT_EQ(Text(ini_), "[boot]\r\n");
}

TEST_F(WinInitFile, MappingThatCannotBeMadeLeavesContentAndLength) {
  // A handle without read access cannot be mapped for writing.
  const std::string old = "[Rename]\r\nX=Y\r\n";
  Put(ini_, old);
  UniqueFile writeOnly(CreateFileW(ini_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writeOnly);
  EXPECT_FALSE(InsertWinInitEntryInFile(writeOnly.get(), kLine));
  writeOnly.reset();
  EXPECT_EQ(Text(ini_), old);
}

TEST_F(WinInitFile, EditThroughAnOpenFileLeavesNoSpareBytes) {
  Put(ini_, "[boot]\r\nshell=x");
  UniqueFile file(CreateFileW(ini_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  ASSERT_TRUE(InsertWinInitEntryInFile(file.get(), kLine));
  file.reset();
  EXPECT_EQ(Text(ini_), "[boot]\r\nshell=x\r\n" + kHeader + kLine);
}

}  // namespace
