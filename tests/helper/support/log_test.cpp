// The log line format, the log path rules and LogLastError, against real files and the
// real registry of the test prefix.
#include "helper/support/log.h"

#include <gtest/gtest.h>

#include "helper/base/process_state.h"
#include "tests/support/test_env.h"

namespace {

SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

TEST(BuildLogLine, StampTextAndLineEnd) {
  EXPECT_EQ(BuildLogLine(At(2011, 1, 2, 3, 4, 5), L"VC2008 Redist Check"),
            "[01/02/2011 03:04:05] VC2008 Redist Check\r\n");
  EXPECT_EQ(BuildLogLine(At(2010, 7, 15, 21, 5, 3), L""), "[07/15/2010 21:05:03] \r\n");
}

TEST(BuildLogLine, EveryLineBreakIsOneCrLf) {
  const SYSTEMTIME t = At(2011, 1, 2, 3, 4, 5);
  EXPECT_EQ(BuildLogLine(t, L"a\nb"), "[01/02/2011 03:04:05] a\r\nb\r\n");
  EXPECT_EQ(BuildLogLine(t, L"a\r\nb\n"), "[01/02/2011 03:04:05] a\r\nb\r\n\r\n");
  EXPECT_EQ(BuildLogLine(t, L"\n"), "[01/02/2011 03:04:05] \r\n\r\n");
  EXPECT_EQ(BuildLogLine(t, L"a\rb"), "[01/02/2011 03:04:05] a\rb\r\n");
}

TEST(BuildLogLine, CharactersOutsideTheCodePageBecomeItsDefaultCharacter) {
  const std::string line = BuildLogLine(At(2011, 1, 2, 3, 4, 5), L"\x5305\x88f9");
  EXPECT_EQ(line, "[01/02/2011 03:04:05] ??\r\n");
}

TEST(BuildLogLine, LongLinesAreCutAndKeepTheirLineEnd) {
  const SYSTEMTIME t = At(2011, 1, 2, 3, 4, 5);
  const size_t stamp = 22;  // "[01/02/2011 03:04:05] "
  for (size_t textLength : {kLogLineBytes - 2 - stamp - 1, kLogLineBytes - 2 - stamp,
                            kLogLineBytes - 2 - stamp + 1, size_t{5000}}) {
    SCOPED_TRACE(textLength);
    const std::string line = BuildLogLine(t, std::wstring(textLength, L'x'));
    EXPECT_EQ(line.size(), std::min(stamp + textLength + 2, kLogLineBytes));
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    EXPECT_EQ(line.find('\r'), line.size() - 2);
  }
}

// The ANSI code page here has no lead bytes, so the double-byte side of the cut is
// driven with a table of its own: 0x81 to 0xFE lead, as in the East Asian code pages.
bool TestLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

TEST(FinishLogLineBytes, CutNeverSplitsADoubleByteCharacter) {
  const size_t room = kLogLineBytes - 2;
  struct Case {
    std::string bytes;
    size_t kept;
  };
  const std::string pairs(room + 1, '\x82');  // every byte a lead: pairs from the start
  const Case cases[] = {
      {std::string(room, 'x'), room},
      {std::string(room + 1, 'x'), room},
      {std::string(room - 1, 'x') + "\x82\x40", room - 1},  // the pair would end past the room
      {std::string(room - 2, 'x') + "\x82\x40", room},
      {std::string(room - 2, 'x') + "\x82\x40" + "y", room},
      {pairs, room - 1},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    const std::string line = FinishLogLineBytes(c.bytes, TestLeadByte);
    EXPECT_EQ(line, c.bytes.substr(0, c.kept) + "\r\n");
  }
}

TEST(LogPathFromModulePath, Folders) {
  EXPECT_EQ(*LogPathFromModulePath(L"C:\\Tools\\Helper.exe"), L"C:\\Tools\\ps.upgrd.log");
  EXPECT_EQ(*LogPathFromModulePath(L"E:\\Helper.exe"), L"E:\\ps.upgrd.log");
  EXPECT_EQ(*LogPathFromModulePath(L"C:/Tools/Helper.exe"), L"C:/Tools\\ps.upgrd.log");
  EXPECT_EQ(ProgramFolderFromModulePath(L"C:\\Apps\\Helper.exe"), L"C:\\Apps");
  // The log path must fit 259 units: a folder of 246 does, one of 247 does not.
  const std::wstring folder246 = L"C:\\" + std::wstring(243, L'f');
  EXPECT_EQ(LogPathFromModulePath(folder246 + L"\\Helper.exe")->size(), 259u);
  EXPECT_FALSE(LogPathFromModulePath(folder246 + L"g\\Helper.exe"));
}

class LogFiles : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    State() = ProcessState();
    State().instance = GetModuleHandleW(nullptr);
    dir_ = pstest::FreshDir(L"log");
  }
  std::wstring dir_;
};

TEST_F(LogFiles, DataDirDecidesThePathAndIsRecorded) {
  pstest::SetDataDir(dir_);
  EXPECT_EQ(*GetLogPath(State().instance), dir_ + L"\\ps.upgrd.log");
  EXPECT_EQ(State().dataFolder, dir_);
  pstest::SetDataDir(dir_ + L"\\");
  EXPECT_EQ(*GetLogPath(State().instance), dir_ + L"\\\\ps.upgrd.log");
  // DataDir removed: the program folder's log; the recorded data folder stays.
  pstest::DeleteProductKey();
  EXPECT_EQ(*GetLogPath(State().instance), pstest::BinDir() + L"\\ps.upgrd.log");
  EXPECT_EQ(State().dataFolder, dir_ + L"\\");
}

TEST_F(LogFiles, UnusableDataDirFallsBackToTheProgramFolder) {
  const std::wstring programLog = pstest::BinDir() + L"\\ps.upgrd.log";
  for (const std::wstring& dataDir : {std::wstring(), std::wstring(247, L'd'), std::wstring(900, L'd')}) {
    SCOPED_TRACE(dataDir.size());
    pstest::SetDataDir(dataDir);
    EXPECT_EQ(*GetLogPath(State().instance), programLog);
    EXPECT_EQ(State().dataFolder, L"");
  }
  pstest::SetDataDir(std::wstring(246, L'd'));
  EXPECT_EQ(GetLogPath(State().instance)->size(), 259u);
}

TEST_F(LogFiles, WriteLogAppendsAndLogLastErrorAddsTheSystemText) {
  pstest::SetDataDir(dir_);
  const std::wstring log = *GetLogPath(State().instance);
  WriteLog(log, L"first");
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LogLastError(L"LoadString IDS_OK"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(LogLastError(nullptr), 0u);
  SetLastError(0x2A5F00D);  // a code without a system text: nothing is written
  EXPECT_EQ(LogLastError(L"unknown"), 0x2A5F00Du);
  EXPECT_EQ(pstest::NormalizedLog(log),
            pstest::ExpectedLog({L"first", L"LoadString IDS_OK - " + pstest::SystemText(2),
                                 pstest::SystemText(0)}));
}

TEST_F(LogFiles, LongContextNeverOverrunsAndTheLineStillEnds) {
  pstest::SetDataDir(dir_);
  const std::wstring log = *GetLogPath(State().instance);
  SetLastError(ERROR_ACCESS_DENIED);
  LogLastError(std::wstring(3000, L'c').c_str());
  // 2047 units of entry text, then cut again by the line limit with its CR LF kept.
  const std::string bytes = pstest::ReadBytes(log);
  EXPECT_EQ(bytes.size(), kLogLineBytes);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
}

TEST_F(LogFiles, UnwritableLogIsSilent) {
  WriteLog(dir_ + L"\\missing\\ps.upgrd.log", L"lost");
  EXPECT_FALSE(pstest::Exists(dir_ + L"\\missing"));
}

}  // namespace
