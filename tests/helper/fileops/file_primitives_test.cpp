// The single-file operations in this process: results, their log lines byte for byte,
// and real obstacles (missing files and folders, a file held open by another process).
#include <gtest/gtest.h>

#include "common/staging_path.h"
#include "common/whole_replace.h"
#include "helper/fileops/file_primitives.h"
#include "tests/helper/fileops/fileops_fixture.h"

namespace {

using fileops_test::Failure;
using fileops_test::Put;
using fileops_test::Quoted;
using fileops_test::Text;

TEST(StagingPath, UnderscoreBeforeTheFileName) {
  EXPECT_EQ(StagingPath(L"C:\\App\\lib.dll"), L"C:\\App\\_lib.dll");
  EXPECT_EQ(StagingPath(L"C:\\lib.dll"), L"C:\\_lib.dll");
  EXPECT_EQ(StagingPath(L"C:\\My App\\sub.d\\x"), L"C:\\My App\\sub.d\\_x");
  EXPECT_EQ(StagingPath(L"lib.dll"), L"_lib.dll");
  // "/" separates as "\" does.
  EXPECT_EQ(StagingPath(L"C:/App/lib.dll"), L"C:/App/_lib.dll");
  EXPECT_EQ(StagingPath(L"C:\\App/lib.dll"), L"C:\\App/_lib.dll");
  EXPECT_EQ(StagingPath(L"C:/App\\lib.dll"), L"C:/App\\_lib.dll");
}

class Primitives : public fileops_test::InProcess {
 protected:
  void SetUp() override {
    InProcess::SetUp();
    source_ = dir_ + L"\\new.dat";
    destination_ = dir_ + L"\\app.dat";
    Put(source_, "new content");
  }
  std::wstring source_, destination_;
};

TEST_F(Primitives, FileCopyOverwritesWithoutALogLine) {
  Put(destination_, "old content");
  EXPECT_EQ(fileCopy(source_.c_str(), destination_.c_str(), 0), 1);
  EXPECT_EQ(Text(destination_), "new content");
  EXPECT_FALSE(pstest::Exists(log_));
}

TEST_F(Primitives, FileCopyResetOfAMissingDestinationIsLoggedAndTheCopyGoesOn) {
  EXPECT_EQ(fileCopy(source_.c_str(), destination_.c_str(), 1), 1);
  EXPECT_EQ(Text(destination_), "new content");
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(
                       L"fileCopy(src, dst) ::SetFileAttributes(" + destination_ + L", FILE_ATTRIBUTE_NORMAL)",
                       ERROR_FILE_NOT_FOUND)}));
}

TEST_F(Primitives, FileCopyOfAMissingSourceWritesTwoLinesAtMost) {
  const std::wstring missing = dir_ + L"\\missing.dat";
  EXPECT_EQ(fileCopy(missing.c_str(), destination_.c_str(), 1), 0);
  EXPECT_EQ(Log(), pstest::ExpectedLog(
                       {Failure(L"fileCopy(src, dst) ::SetFileAttributes(" + destination_ + L", FILE_ATTRIBUTE_NORMAL)",
                                ERROR_FILE_NOT_FOUND),
                        Failure(L"fileCopy(src, dst) ::CopyFile(" + missing + L", " + destination_ + L", FALSE)",
                                ERROR_FILE_NOT_FOUND)}));
}

TEST_F(Primitives, FileCopyOntoAFileHeldOpenByAnotherProcessFailsWithTheSharingError) {
  Put(destination_, "old content");
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, L"primitives-held"));
  UniqueProcessInfo holder = pstest::StartProcess(
      pstest::BinPath(L"AppStandIn.exe"), L"hold --lock " + Quoted(destination_) + L" --ready-event primitives-held");
  ASSERT_EQ(WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0);

  EXPECT_EQ(fileCopy(source_.c_str(), destination_.c_str(), 1), 0);
  // Attributes need no access that the holder denies: only the copy fails.
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"fileCopy(src, dst) ::CopyFile(" + source_ + L", " +
                                                    destination_ + L", FALSE)",
                                                ERROR_SHARING_VIOLATION)}));
  TerminateProcess(holder.process.get(), 0);
  WaitForSingleObject(holder.process.get(), 10000);
  EXPECT_EQ(Text(destination_), "old content");
}

TEST_F(Primitives, FileDeleteOfAMissingFileWritesTwoLinesWithError2) {
  const std::wstring missing = dir_ + L"\\missing.dat";
  EXPECT_EQ(fileDelete(missing.c_str()), 0);
  EXPECT_EQ(Log(),
            pstest::ExpectedLog({Failure(L"fileDelete() ::SetFileAttributes(" + missing + L", FILE_ATTRIBUTE_NORMAL)",
                                         ERROR_FILE_NOT_FOUND),
                                 Failure(L"fileDelete() ::DeleteFile(" + missing + L")", ERROR_FILE_NOT_FOUND)}));
}

TEST_F(Primitives, FileDeleteRemovesAReadOnlyFile) {
  ASSERT_TRUE(SetFileAttributesW(source_.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(fileDelete(source_.c_str()), 1);
  EXPECT_FALSE(pstest::Exists(source_));
  EXPECT_FALSE(pstest::Exists(log_));
}

// Start of a run: the log path is deleted before the first line. Without a log, the
// attribute line creates the file and the deletion removes it again.
TEST_F(Primitives, FileDeleteOfTheLogPathWithoutALogLeavesNoLog) {
  ASSERT_FALSE(pstest::Exists(log_));
  EXPECT_EQ(fileDelete(log_.c_str()), 1);
  EXPECT_FALSE(pstest::Exists(log_));
}

TEST_F(Primitives, FileDeleteOfTheLogPathRemovesTheOldLog) {
  Put(log_, "previous run\r\n");
  EXPECT_EQ(fileDelete(log_.c_str()), 1);
  EXPECT_FALSE(pstest::Exists(log_));
}

TEST_F(Primitives, RemoveDirectoryOfAnEmptyFolder) {
  const std::wstring folder = dir_ + L"\\empty";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_EQ(removeDirectory(folder.c_str()), 1);
  EXPECT_FALSE(pstest::Exists(folder));
  EXPECT_FALSE(pstest::Exists(log_));
}

TEST_F(Primitives, RemoveDirectoryOfAMissingFolderCountsAsRemovedButIsLogged) {
  const std::wstring folder = dir_ + L"\\PsBckp17\\";
  EXPECT_EQ(removeDirectory(folder.c_str()), 1);
  EXPECT_EQ(Log(), pstest::ExpectedLog(
                       {Failure(L"removeDirectory() ::SetFileAttributes(" + folder + L", FILE_ATTRIBUTE_NORMAL)",
                                ERROR_FILE_NOT_FOUND),
                        Failure(L"removeDirectory() ::RemoveDirectory(" + folder + L")", ERROR_FILE_NOT_FOUND)}));
}

TEST_F(Primitives, RemoveDirectoryWithAMissingParentFails) {
  const std::wstring folder = dir_ + L"\\no parent\\PsBckp17";
  EXPECT_EQ(removeDirectory(folder.c_str()), 0);
  EXPECT_EQ(Log(), pstest::ExpectedLog(
                       {Failure(L"removeDirectory() ::SetFileAttributes(" + folder + L", FILE_ATTRIBUTE_NORMAL)",
                                ERROR_PATH_NOT_FOUND),
                        Failure(L"removeDirectory() ::RemoveDirectory(" + folder + L")", ERROR_PATH_NOT_FOUND)}));
}

TEST_F(Primitives, RemoveDirectoryOfAFolderThatHoldsFilesFails) {
  const std::wstring folder = dir_ + L"\\full";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  Put(folder + L"\\left.dat", "x");
  EXPECT_EQ(removeDirectory(folder.c_str()), 0);
  EXPECT_TRUE(pstest::Exists(folder + L"\\left.dat"));
  EXPECT_EQ(Log(), pstest::ExpectedLog({Failure(L"removeDirectory() ::RemoveDirectory(" + folder + L")",
                                                ERROR_DIR_NOT_EMPTY)}));
}

TEST_F(Primitives, AContextLongerThanItsBufferIsCutNotOverrun) {
  // A path of 1100 units makes a context text longer than 1023 units.
  const std::wstring missing = dir_ + L"\\" + std::wstring(1100 - dir_.size() - 1, L'x');
  EXPECT_EQ(fileDelete(missing.c_str()), 0);
  const std::string log = Log();
  EXPECT_EQ(log.rfind("[T] fileDelete() ::SetFileAttributes(C:\\pstest\\fileops\\xxx", 0), 0u) << log;
  // Two entries, each on its own line: the log cuts the long line and starts the next.
  EXPECT_NE(log.find("\r\n[T] fileDelete() ::DeleteFile(C:\\pstest\\fileops\\xxx"), std::string::npos) << log;
}

// The last step where Windows has no replacing rename (95, 98, ME): the old file goes
// aside and comes back when the new one cannot be renamed into its place; nothing of the
// two renames is left behind either way.
TEST_F(Primitives, TwoRenamesPutTheOldFileBackWhenTheNewOneCannotTakeItsPlace) {
  const std::wstring destination = dir_ + L"\\module.dll";
  const std::wstring temporary = TemporaryPathFor(destination);
  ASSERT_TRUE(pstest::WriteBytes(destination, "version 1"));

  EXPECT_FALSE(ReplaceByTwoRenames(temporary.c_str(), destination.c_str()));  // no new file to rename
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(pstest::ReadBytes(destination), "version 1");
  EXPECT_FALSE(pstest::Exists(SetAsidePathFor(destination)));

  ASSERT_TRUE(pstest::WriteBytes(temporary, "version 2"));
  EXPECT_TRUE(ReplaceByTwoRenames(temporary.c_str(), destination.c_str()));
  EXPECT_EQ(pstest::ReadBytes(destination), "version 2");
  EXPECT_FALSE(pstest::Exists(SetAsidePathFor(destination)));
  EXPECT_FALSE(pstest::Exists(temporary));

  // A destination that is not there yet is simply renamed into.
  ASSERT_TRUE(DeleteFileW(destination.c_str()));
  ASSERT_TRUE(pstest::WriteBytes(temporary, "version 3"));
  EXPECT_TRUE(ReplaceByTwoRenames(temporary.c_str(), destination.c_str()));
  EXPECT_EQ(pstest::ReadBytes(destination), "version 3");
}

// A set-aside file is what a replacement cut short between its two renames left: beside a
// missing destination it holds that file's old bytes and goes back first; beside one that
// is there it is the old bytes of a replacement that had finished, and goes.
TEST_F(Primitives, TwoRenamesPutALeftoverSetAsideFileBackBeforeAnythingDeletesIt) {
  const std::wstring destination = dir_ + L"\\module.dll";
  const std::wstring temporary = TemporaryPathFor(destination);
  const std::wstring aside = SetAsidePathFor(destination);

  // Cut short between the renames: the destination missing, its old bytes set aside. A
  // rename that then fails leaves them back in place, not deleted.
  ASSERT_TRUE(pstest::WriteBytes(aside, "version 1"));
  EXPECT_FALSE(ReplaceByTwoRenames(temporary.c_str(), destination.c_str()));  // no new file
  EXPECT_EQ(pstest::ReadBytes(destination), "version 1");
  EXPECT_FALSE(pstest::Exists(aside));

  ASSERT_TRUE(DeleteFileW(destination.c_str()));
  ASSERT_TRUE(pstest::WriteBytes(aside, "version 1"));
  ASSERT_TRUE(pstest::WriteBytes(temporary, "version 2"));
  EXPECT_TRUE(ReplaceByTwoRenames(temporary.c_str(), destination.c_str()));
  EXPECT_EQ(pstest::ReadBytes(destination), "version 2");
  EXPECT_FALSE(pstest::Exists(aside));

  // Cut short after them: a stale set-aside file beside the new file.
  ASSERT_TRUE(pstest::WriteBytes(aside, "version 1"));
  ASSERT_TRUE(pstest::WriteBytes(temporary, "version 3"));
  EXPECT_TRUE(ReplaceByTwoRenames(temporary.c_str(), destination.c_str()));
  EXPECT_EQ(pstest::ReadBytes(destination), "version 3");
  EXPECT_FALSE(pstest::Exists(aside));

  EXPECT_FALSE(PutBackSetAside(destination.c_str()));  // nothing set aside
}

TEST(TemporaryPath, BesideTheDestinationNamedForIt) {
  const struct {
    const wchar_t* destination;
    const wchar_t* temporary;
    const wchar_t* aside;
  } cases[] = {
      {L"C:\\App\\lib.dll", L"C:\\App\\lib.dll.~psnew", L"C:\\App\\lib.dll.~psold"},
      {L"C:/App/lib.dll", L"C:/App/lib.dll.~psnew", L"C:/App/lib.dll.~psold"},
      {L"C:\\App/sub\\lib.dll", L"C:\\App/sub\\lib.dll.~psnew", L"C:\\App/sub\\lib.dll.~psold"},
      {L"C:\\App\\other.dll", L"C:\\App\\other.dll.~psnew", L"C:\\App\\other.dll.~psold"},
      {L"lib.dll", L"lib.dll.~psnew", L"lib.dll.~psold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.destination)));
    EXPECT_EQ(TemporaryPathFor(c.destination), c.temporary);
    EXPECT_EQ(SetAsidePathFor(c.destination), c.aside);
  }
}

size_t Utf8Size(const std::wstring& text) {
  return static_cast<size_t>(
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr));
}

// A name near the 255-unit (or 255-byte) limit: up to the limit it keeps its whole name;
// past it, the start of the name, "~" and a hash of the whole name, within both limits.
TEST(TemporaryPath, ALongNameKeepsItsStartAndAHashWithinTheLimits) {
  const wchar_t kPound = 0x00A3;                          // two bytes in UTF-8
  const std::wstring kClef = {wchar_t(0xD834), wchar_t(0xDD1E)};  // a surrogate pair, four bytes
  const struct {
    std::wstring name;
    bool whole;
  } cases[] = {
      {std::wstring(247, L'a'), true},   // 247 + 7 = 254
      {std::wstring(248, L'a'), true},   // 255
      {std::wstring(249, L'a'), false},  // 256
      {std::wstring(255, L'a'), false},
      {std::wstring(124, kPound), true},   // 248 bytes + 7 = 255
      {std::wstring(125, kPound), false},  // 257 bytes in 132 units
      {std::wstring(238, L'a') + kClef + std::wstring(20, L'b'), false},  // the pair at the cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.name.size()) + " units, " + std::to_string(Utf8Size(c.name)) + " bytes");
    const std::wstring temporary = TemporaryPathFor(L"C:\\App\\" + c.name);
    ASSERT_EQ(temporary.rfind(L"C:\\App\\", 0), 0u);
    const std::wstring name = temporary.substr(7);
    EXPECT_LE(name.size(), 255u);
    EXPECT_LE(Utf8Size(name), 255u);
    if (c.whole) {
      EXPECT_EQ(name, c.name + L".~psnew");
      continue;
    }
    ASSERT_GT(name.size(), 16u);
    EXPECT_EQ(name.substr(name.size() - 7), L".~psnew");
    const std::wstring start = name.substr(0, name.size() - 16);
    EXPECT_EQ(c.name.rfind(start, 0), 0u) << "the name's own start is kept";
    EXPECT_GE(start.size(), 100u);
    EXPECT_EQ(name[name.size() - 16], L'~');
    EXPECT_EQ(name.substr(name.size() - 15, 8).find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
    EXPECT_EQ(Utf8Size(start), static_cast<size_t>(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, start.c_str(),
                                                                      static_cast<int>(start.size()), nullptr, 0,
                                                                      nullptr, nullptr)))
        << "a character cut in two";
  }
  // The hash tells long names apart that share their start, and folds letter case as the
  // file system does: one file, one name.
  const std::wstring a = std::wstring(250, L'x') + L"a.dll";
  const std::wstring b = std::wstring(250, L'x') + L"b.dll";
  EXPECT_NE(TemporaryPathFor(a), TemporaryPathFor(b));
  EXPECT_EQ(TemporaryPathFor(a), TemporaryPathFor(std::wstring(250, L'x') + L"A.DLL"));
  EXPECT_NE(TemporaryPathFor(a), SetAsidePathFor(a));
}

}  // namespace
