// The update sequence end to end: the real Helper.exe as a process, the application and
// the user played by stand-in processes, real files held open without sharing, and a
// restart simulated by the prefix's own wineboot.
#include <windows.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include "common/text_format.h"
#include "tests/helper/update/update_fixture.h"
#include "tests/support/restart.h"
#include "tests/support/test_env.h"

namespace {

using pstest::ExpectedLog;
using pstest::SystemText;
using updatetest::Holder;
using updatetest::Narrow;
using updatetest::WaitUntil;

const std::wstring kStarted =
    L"Helper.exe started ===============================================================";
const std::wstring kExit =
    L"Helper.exe exited. ===============================================================";
const std::wstring kMutexContext = L"CreateMutex( NULL, FALSE, Q7_APPLICATION_CLASS )";
const std::wstring kBusyLine = L"Helper.exe not started: another Helper.exe is running for this user.";
const std::wstring kListChanged = L"The command list changed during the run: it is left for the next run.";

// Dialog controls, found in Helper's windows.
constexpr int kProgressText = 1000;
constexpr int kYesButton = 1002;
constexpr int kNoButton = 1003;
constexpr int kNoRestartText = 1004;

using pstest::AddErrorLine;

void Append(std::vector<std::wstring>& lines, const std::vector<std::wstring>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

std::vector<std::wstring> MissingFolderLines(const std::wstring& folder) {
  std::vector<std::wstring> lines;
  AddErrorLine(lines, L"removeDirectory() ::SetFileAttributes(" + folder + L", FILE_ATTRIBUTE_NORMAL)",
               ERROR_FILE_NOT_FOUND);
  AddErrorLine(lines, L"removeDirectory() ::RemoveDirectory(" + folder + L")", ERROR_FILE_NOT_FOUND);
  return lines;
}

// What the prefix answers when a file held open without sharing gets its attributes
// reset: the same call fileCopy and fileMove make first.
DWORD AttributeResetCode(const std::wstring& path) {
  return SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL) ? ERROR_SUCCESS : GetLastError();
}

void AddAttributeLine(std::vector<std::wstring>& lines, const std::wstring& prefix, const std::wstring& path,
                      DWORD code) {
  if (code != ERROR_SUCCESS) AddErrorLine(lines, prefix + L"::SetFileAttributes(" + path + L", FILE_ATTRIBUTE_NORMAL)", code);
}

// One failed copy attempt onto a destination held open without sharing.
std::vector<std::wstring> LockedCopyLines(const std::wstring& source, const std::wstring& destination,
                                          DWORD attributesCode) {
  std::vector<std::wstring> lines;
  AddAttributeLine(lines, L"fileCopy(src, dst) ", destination, attributesCode);
  AddErrorLine(lines, L"fileCopy(src, dst) ::CopyFile(" + source + L", " + destination + L", FALSE)",
               ERROR_SHARING_VIOLATION);
  return lines;
}

// Both attempts and the run's own line.
std::vector<std::wstring> PendingLines(const std::wstring& source, const std::wstring& destination,
                                       DWORD attributesCode) {
  std::vector<std::wstring> lines = LockedCopyLines(source, destination, attributesCode);
  Append(lines, LockedCopyLines(source, destination, attributesCode));
  lines.push_back(L"Unable to copy file: " + source + L" to " + destination);
  return lines;
}

std::wstring StagingPath(const std::wstring& destination) {
  const size_t slash = destination.rfind(L'\\');
  return destination.substr(0, slash + 1) + L"_" + destination.substr(slash + 1);
}

// The update agent beside Helper, when this build has one.
std::vector<std::wstring> HelperCompanions() {
  std::vector<std::wstring> names;
  if (pstest::Exists(pstest::BinPath(L"Update.exe"))) names.push_back(L"Update.exe");
  return names;
}

// The string form of this process's user SID: Helpers started by this test run as the
// same user.
std::wstring UserSid() {
  UniqueHandle token;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) << GetLastError();
  BYTE buffer[512] = {};
  DWORD bytes = 0;
  EXPECT_TRUE(GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &bytes)) << GetLastError();
  wchar_t* text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) << GetLastError();
  const UniqueLocal owned(text);
  return text ? std::wstring(text) : std::wstring();
}

// The name under which a Helper of this user holds its own mutex.
std::wstring HelperMutexOfThisUser() { return L"Local\\Parcel Studio Helper " + UserSid(); }

class UpdateRun : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    // Each test starts from Wine's default Windows version for Helper.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Helper.exe");
    pstest::SetSiteId(0);  // the English texts staged beside Helper
    helper_ = pstest::StageHelper(L"update", HelperCompanions());
    // Folders of each test's own: a follow-up program of an earlier test may still be
    // ending and hold its file for a moment.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::wstring suffix(test.begin(), test.end());
    for (wchar_t& c : suffix) c = (c == L'/') ? L'-' : c;
    app_ = pstest::FreshDir(L"app-" + suffix);
    new_ = pstest::FreshDir(L"new-" + suffix);
    backup_ = helper_.folder + L"\\PsBckp17\\";
    pstest::CreateUpdateKey();
  }

  std::wstring Installed(const std::wstring& name, const std::string& content) {
    const std::wstring path = app_ + L"\\" + name;
    EXPECT_TRUE(pstest::WriteBytes(path, content));
    return path;
  }
  std::wstring NewFile(const std::wstring& relative, const std::string& content) {
    const std::wstring path = new_ + L"\\" + relative;
    CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
    EXPECT_TRUE(pstest::WriteBytes(path, content));
    return path;
  }
  static std::wstring Copy(const std::wstring& source, const std::wstring& destination) {
    return L"copy \"" + source + L"\" \"" + destination + L"\"";
  }

  UniqueProcessInfo StartHelper() { return pstest::StartProcess(helper_.exe); }
  DWORD RunHelper() {
    const pstest::ProcessResult r = pstest::RunProcess(helper_.exe);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    return r.exitCode;
  }

  std::string Log() const { return pstest::NormalizedLog(helper_.log); }
  std::wstring BusyLog() const { return helper_.folder + L"\\ps.upgrd.busy.log"; }

  // Waits until a started Helper shows its progress window: it has read the list and
  // runs its update sequence, which begins with the wait.
  static HWND WaitForProgressWindow(const UniqueProcessInfo& helper) {
    HWND progress = nullptr;
    WaitUntil([&] {
      for (HWND w : updatetest::ProcessWindows(helper.processId)) {
        if (GetDlgItem(w, kProgressText)) progress = w;
      }
      return progress != nullptr || WaitForSingleObject(helper.process.get(), 0) != WAIT_TIMEOUT;
    });
    return progress;
  }

  // The log from the sequence's first line on, after checking that the run started
  // the usual way; everything before that belongs to the frame and is tested there.
  std::string SequenceLog(const std::wstring& firstLine) const {
    const std::string log = Log();
    EXPECT_EQ(log.rfind(ExpectedLog({kStarted}), 0), 0u) << log;
    const size_t at = log.find(ExpectedLog({firstLine}));
    EXPECT_NE(at, std::string::npos) << log;
    return at == std::string::npos ? log : log.substr(at);
  }

  pstest::StagedHelper helper_;
  std::wstring app_, new_, backup_;
};

// ---- Row 1: every copy done -----------------------------------------------------------

TEST_F(UpdateRun, CompleteCopyWaitsCopiesRunsAndCleansUp) {
  const std::wstring one = Installed(L"module1.dat", "module 1 v1");
  SetFileAttributesW(one.c_str(), FILE_ATTRIBUTE_READONLY);
  const std::wstring two = Installed(L"module2.dat", "module 2 v1");
  const std::wstring added = app_ + L"\\added.dat";
  pstest::CopyInto(pstest::BinPath(L"FollowUpStandIn.exe"), app_, L"FollowUp.exe");
  const std::wstring followUp = app_ + L"\\FollowUp.exe";
  pstest::SetCommandList({L"wait \"PsTestApplication\"", Copy(NewFile(L"module1.dat", "module 1 v2"), one),
                          Copy(NewFile(L"module2.dat", "module 2 v2"), two),
                          Copy(NewFile(L"sub\\added.dat", "added v2"), added), L"delete \"" + two + L"\"",
                          L"run \"" + followUp + L"\"", L"run \"" + app_ + L"\\Other.exe\""});
  Holder application(L"--mutex PsTestApplication --window PsTestApplication");

  UniqueProcessInfo helper = StartHelper();
  // The application closes its window and ends.
  PostMessageW(FindWindowW(L"PsTestApplication", nullptr), WM_CLOSE, 0, 0);
  EXPECT_EQ(pstest::WaitProcess(helper), 0u);

  EXPECT_EQ(pstest::ReadBytes(one), "module 1 v2");
  EXPECT_EQ(pstest::ReadBytes(two), "module 2 v2");
  EXPECT_EQ(pstest::ReadBytes(added), "added v2");
  EXPECT_TRUE(WaitUntil([&] { return !pstest::ReadBytes(app_ + L"\\FollowUp.trace").empty(); }));
  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_TRUE(pstest::ReadCommandValues().empty());

  std::vector<std::wstring> lines = {L"Successfully waited on program handle: PsTestApplication.",
                                     kMutexContext + L" - " + SystemText(ERROR_SUCCESS)};
  Append(lines, MissingFolderLines(backup_));
  AddErrorLine(lines, L"fileCopy(src, dst) ::SetFileAttributes(" + added + L", FILE_ATTRIBUTE_NORMAL)",
               ERROR_FILE_NOT_FOUND);
  Append(lines, {L"Succeeded to update new file...", L"Successfully ran program: " + followUp + L".",
                 L"All of the registry keys were deleted.", kExit});
  EXPECT_EQ(SequenceLog(lines.front()), ExpectedLog(lines));
}

TEST_F(UpdateRun, EmptyListStillCompletesAndRunsTheFollowUp) {
  pstest::CopyInto(pstest::BinPath(L"FollowUpStandIn.exe"), app_, L"FollowUp.exe");
  const std::wstring followUp = app_ + L"\\FollowUp.exe";
  pstest::SetCommandList({L"run \"" + followUp + L"\""});

  EXPECT_EQ(RunHelper(), 0u);

  std::vector<std::wstring> lines = {kMutexContext + L" - " + SystemText(ERROR_SUCCESS)};
  Append(lines, MissingFolderLines(backup_));
  Append(lines, {L"Succeeded to update new file...", L"Successfully ran program: " + followUp + L".",
                 L"All of the registry keys were deleted.", kExit});
  EXPECT_EQ(SequenceLog(lines.front()), ExpectedLog(lines));
  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_TRUE(WaitUntil([&] { return !pstest::ReadBytes(app_ + L"\\FollowUp.trace").empty(); }));
}

TEST_F(UpdateRun, LockedHelpFileOfOursStillCountsAsACompleteCopy) {
  const std::wstring help = Installed(L"PS_Guide.chm", "help v1");
  const std::wstring source = NewFile(L"PS_Guide.chm", "help v2");
  pstest::CopyInto(pstest::BinPath(L"FollowUpStandIn.exe"), app_, L"FollowUp.exe");
  pstest::SetCommandList({Copy(source, help), L"run \"" + app_ + L"\\FollowUp.exe\""});
  Holder reader(L"--lock \"" + help + L"\"");
  const DWORD attributesCode = AttributeResetCode(help);

  EXPECT_EQ(RunHelper(), 0u);

  std::vector<std::wstring> lines = {kMutexContext + L" - " + SystemText(ERROR_SUCCESS)};
  Append(lines, MissingFolderLines(backup_));
  Append(lines, LockedCopyLines(source, help, attributesCode));
  Append(lines, LockedCopyLines(source, help, attributesCode));
  Append(lines, {L"Succeeded to update new file...", L"Successfully ran program: " + app_ + L"\\FollowUp.exe.",
                 L"All of the registry keys were deleted.", kExit});
  EXPECT_EQ(SequenceLog(lines.front()), ExpectedLog(lines));
}

TEST_F(UpdateRun, DataFolderHoldsTheLogAndTheBackupFolder) {
  const std::wstring data = pstest::FreshDir(L"update-data");
  pstest::SetDataDir(data);
  const std::wstring one = Installed(L"one.dat", "one v1");
  pstest::SetCommandList({Copy(NewFile(L"one.dat", "one v2"), one)});

  EXPECT_EQ(RunHelper(), 0u);

  const std::wstring backup = data + L"\\PsBckp17\\";
  std::vector<std::wstring> lines = {kMutexContext + L" - " + SystemText(ERROR_SUCCESS)};
  Append(lines, MissingFolderLines(backup));
  Append(lines, {L"Succeeded to update new file...", L"All of the registry keys were deleted.", kExit});
  const std::string log = pstest::NormalizedLog(data + L"\\ps.upgrd.log");
  const size_t at = log.find(ExpectedLog({lines.front()}));
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.substr(at), ExpectedLog(lines));
  EXPECT_FALSE(pstest::Exists(helper_.log));
  EXPECT_FALSE(pstest::Exists(backup));
  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_EQ(pstest::ReadBytes(one), "one v2");
}

// Backup copies keep their sources' attributes. Hidden and system ones go with the
// folder all the same, run after run.
TEST_F(UpdateRun, HiddenAndSystemSourcesLeaveNoBackupFolderBehind) {
  const std::wstring hidden = Installed(L"hidden.dat", "hidden v1");
  const std::wstring system = Installed(L"system.dat", "system v1");
  for (const char* version : {"v2", "v3"}) {
    SCOPED_TRACE(version);
    const std::wstring hiddenSource = NewFile(L"hidden.dat", std::string("hidden ") + version);
    const std::wstring systemSource = NewFile(L"system.dat", std::string("system ") + version);
    ASSERT_TRUE(SetFileAttributesW(hiddenSource.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(systemSource.c_str(), FILE_ATTRIBUTE_SYSTEM));
    pstest::SetCommandList({Copy(hiddenSource, hidden), Copy(systemSource, system)});

    EXPECT_EQ(RunHelper(), 0u);

    std::vector<std::wstring> lines = {kMutexContext + L" - " + SystemText(ERROR_SUCCESS)};
    Append(lines, MissingFolderLines(backup_));
    Append(lines, {L"Succeeded to update new file...", L"All of the registry keys were deleted.", kExit});
    EXPECT_EQ(SequenceLog(lines.front()), ExpectedLog(lines));
    EXPECT_FALSE(pstest::Exists(backup_));
    EXPECT_EQ(pstest::ReadBytes(hidden), std::string("hidden ") + version);
    EXPECT_EQ(pstest::ReadBytes(system), std::string("system ") + version);
  }
}

// ---- The wait, seen from outside ---------------------------------------------------------

TEST_F(UpdateRun, ProgressWindowHiddenWhileTheApplicationWindowIsOpen) {
  pstest::SetCommandList({L"wait \"PsTestApplication\""});
  Holder application(L"--mutex PsTestApplication --window PsTestApplication");
  Holder finishing(L"--mutex PsTestApplication");
  UniqueProcessInfo helper = StartHelper();

  // The progress window comes up visible, then hides while the application's window is open.
  HWND progress = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    for (HWND w : updatetest::ProcessWindows(helper.processId)) {
      if (GetDlgItem(w, kProgressText)) progress = w;
    }
    return progress != nullptr;
  })) << "no progress window";
  ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(progress); })) << "not hidden while the window was open";

  PostMessageW(FindWindowW(L"PsTestApplication", nullptr), WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(progress) != FALSE; }))
      << "not shown once the window had gone";
  // The application is still finishing: the wait is not over.
  EXPECT_EQ(WaitForSingleObject(helper.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Log().find("Successfully waited"), std::string::npos);

  finishing.End();
  EXPECT_EQ(pstest::WaitProcess(helper), 0u);
  EXPECT_NE(Log().find(ExpectedLog({L"Successfully waited on program handle: PsTestApplication.",
                                    kMutexContext + L" - " + SystemText(ERROR_SUCCESS)})),
            std::string::npos)
      << Log();
}

// ---- Abort: the application runs again -------------------------------------------------

TEST_F(UpdateRun, ApplicationRunningAbortsAfterTheMutexLine) {
  const std::wstring one = Installed(L"module1.dat", "module 1 v1");
  pstest::CopyInto(pstest::BinPath(L"FollowUpStandIn.exe"), app_, L"FollowUp.exe");
  const std::vector<std::wstring> commands = {Copy(NewFile(L"module1.dat", "module 1 v2"), one),
                                              L"run \"" + app_ + L"\\FollowUp.exe\""};
  pstest::SetCommandList(commands);
  Holder application(L"--mutex \"Parcel Studio Class\"");

  EXPECT_EQ(RunHelper(), 0u);

  EXPECT_EQ(SequenceLog(kMutexContext + L" - " + SystemText(ERROR_ALREADY_EXISTS)),
            ExpectedLog({kMutexContext + L" - " + SystemText(ERROR_ALREADY_EXISTS), kExit}));
  EXPECT_EQ(pstest::ReadCommandValues(), commands);
  EXPECT_EQ(pstest::ReadBytes(one), "module 1 v1");
  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_FALSE(pstest::Exists(app_ + L"\\FollowUp.trace"));
  // Helper did not keep the application's mutex: with the application gone it is free.
  application.End();
  UniqueHandle probe(CreateMutexW(nullptr, FALSE, L"Parcel Studio Class"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

// The application runs elevated or as another user: its mutex exists, but Helper may not
// open it. That is the application running all the same.
TEST_F(UpdateRun, ApplicationRunningWithOtherRightsAbortsToo) {
  const std::wstring one = Installed(L"module1.dat", "module 1 v1");
  const std::vector<std::wstring> commands = {Copy(NewFile(L"module1.dat", "module 1 v2"), one)};
  pstest::SetCommandList(commands);
  Holder application(L"--denied-mutex \"Parcel Studio Class\"");
  UniqueHandle probe(CreateMutexW(nullptr, FALSE, L"Parcel Studio Class"));
  ASSERT_FALSE(probe);
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  EXPECT_EQ(RunHelper(), 0u);

  EXPECT_EQ(SequenceLog(kMutexContext + L" - " + SystemText(ERROR_ACCESS_DENIED)),
            ExpectedLog({kMutexContext + L" - " + SystemText(ERROR_ACCESS_DENIED), kExit}));
  EXPECT_EQ(pstest::ReadCommandValues(), commands);
  EXPECT_EQ(pstest::ReadBytes(one), "module 1 v1");
  EXPECT_FALSE(pstest::Exists(backup_));
}

// The same for the program a wait command names: the wait lasts while it runs.
TEST_F(UpdateRun, WaitLastsWhileAProgramWithOtherRightsRuns) {
  const std::wstring one = Installed(L"module1.dat", "module 1 v1");
  pstest::SetCommandList({L"wait \"PsTestApplication\"", Copy(NewFile(L"module1.dat", "module 1 v2"), one)});
  Holder application(L"--denied-mutex PsTestApplication");
  UniqueProcessInfo helper = StartHelper();

  // Many polls later Helper still waits, and has touched nothing.
  EXPECT_EQ(WaitForSingleObject(helper.process.get(), 3000), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Log().find("Successfully waited"), std::string::npos) << Log();
  EXPECT_EQ(pstest::ReadBytes(one), "module 1 v1");

  application.End();
  EXPECT_EQ(pstest::WaitProcess(helper), 0u);
  EXPECT_NE(Log().find(ExpectedLog({L"Successfully waited on program handle: PsTestApplication.",
                                    kMutexContext + L" - " + SystemText(ERROR_SUCCESS)})),
            std::string::npos)
      << Log();
  EXPECT_EQ(pstest::ReadBytes(one), "module 1 v2");
}

// ---- One Helper at a time, and a list written during a run ----------------------------

// A second start (a double click, or an application that starts Helper twice) while the
// first Helper waits for the application: the second ends at once, leaves the list and
// the first one's log as they are, and says why in a file of its own; the first then
// finishes the update.
TEST_F(UpdateRun, SecondHelperEndsAtOnceAndTheFirstFinishes) {
  const std::wstring one = Installed(L"module1.dat", "module 1 v1");
  const std::vector<std::wstring> commands = {L"wait \"PsTestApplication\"",
                                              Copy(NewFile(L"module1.dat", "module 1 v2"), one)};
  pstest::SetCommandList(commands);
  ASSERT_TRUE(pstest::WriteBytes(BusyLog(), "an earlier busy start\r\n"));
  Holder application(L"--mutex PsTestApplication");
  UniqueProcessInfo first = StartHelper();
  ASSERT_TRUE(WaitForProgressWindow(first)) << "the first Helper did not get to its wait";
  const std::string firstLog = pstest::ReadBytes(helper_.log);
  ASSERT_NE(firstLog.find("Helper.exe started"), std::string::npos) << firstLog;

  const pstest::ProcessResult second = pstest::RunProcess(helper_.exe, L"", 60000);
  EXPECT_TRUE(second.started);
  EXPECT_FALSE(second.timedOut) << "the second Helper waited for the application too";
  EXPECT_EQ(second.exitCode, 0xFFFFFFFFu);
  EXPECT_EQ(pstest::ReadBytes(helper_.log), firstLog) << "the running Helper's log was touched";
  EXPECT_EQ(pstest::NormalizedLog(BusyLog()), ExpectedLog({kBusyLine}));
  EXPECT_EQ(pstest::ReadCommandValues(), commands);
  EXPECT_EQ(pstest::ReadBytes(one), "module 1 v1");
  EXPECT_EQ(WaitForSingleObject(first.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  application.End();
  EXPECT_EQ(pstest::WaitProcess(first), 0u);
  std::vector<std::wstring> lines = {L"Successfully waited on program handle: PsTestApplication.",
                                     kMutexContext + L" - " + SystemText(ERROR_SUCCESS)};
  Append(lines, MissingFolderLines(backup_));
  Append(lines, {L"Succeeded to update new file...", L"All of the registry keys were deleted.", kExit});
  EXPECT_EQ(SequenceLog(lines.front()), ExpectedLog(lines));
  EXPECT_EQ(pstest::ReadBytes(one), "module 1 v2");
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_FALSE(pstest::Exists(backup_));
  // The mutex went with the first Helper: the next start runs.
  EXPECT_EQ(RunHelper(), 0u);
  EXPECT_NE(Log().find(ExpectedLog({L"All of the registry keys were deleted.", kExit})), std::string::npos) << Log();
}

// Helper's mutex held by another Helper of this user, as the name says, also one running
// with other rights (elevated), whose mutex this one may not open: no update.
TEST_F(UpdateRun, HelperMutexHeldEndsTheRunBeforeTheLog) {
  const std::wstring one = Installed(L"module1.dat", "module 1 v1");
  const std::vector<std::wstring> commands = {Copy(NewFile(L"module1.dat", "module 1 v2"), one)};
  for (const wchar_t* option : {L"--mutex", L"--denied-mutex"}) {
    SCOPED_TRACE(testing::Message() << std::string(option, option + wcslen(option)));
    pstest::SetCommandList(commands);
    ASSERT_TRUE(pstest::WriteBytes(helper_.log, "the running Helper's log\r\n"));
    DeleteFileW(BusyLog().c_str());
    Holder otherHelper(std::wstring(option) + L" \"" + HelperMutexOfThisUser() + L"\"");

    const pstest::ProcessResult run = pstest::RunProcess(helper_.exe, L"", 60000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
    EXPECT_EQ(pstest::ReadBytes(helper_.log), "the running Helper's log\r\n");
    EXPECT_EQ(pstest::NormalizedLog(BusyLog()), ExpectedLog({kBusyLine}));
    EXPECT_EQ(pstest::ReadCommandValues(), commands);
    EXPECT_EQ(pstest::ReadBytes(one), "module 1 v1");
  }
}

// Something else under that name (not a mutex) is no Helper: the run goes on without the
// mutex, and the log says it could not be created.
TEST_F(UpdateRun, AnotherObjectUnderTheHelperMutexNameDoesNotStopTheRun) {
  const std::wstring one = Installed(L"module1.dat", "module 1 v1");
  pstest::SetCommandList({Copy(NewFile(L"module1.dat", "module 1 v2"), one)});
  const std::wstring name = HelperMutexOfThisUser();
  UniqueHandle squatter(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(squatter) << GetLastError();
  UniqueHandle probe(CreateMutexW(nullptr, FALSE, name.c_str()));
  const DWORD code = GetLastError();
  ASSERT_FALSE(probe);

  EXPECT_EQ(RunHelper(), 0u);

  const std::string log = Log();
  std::vector<std::wstring> start = {kStarted};
  AddErrorLine(start, L"CreateMutex( NULL, FALSE, " + name + L" )", code);
  EXPECT_EQ(log.rfind(ExpectedLog(start), 0), 0u) << log;
  EXPECT_NE(log.find(ExpectedLog({L"Succeeded to update new file...", L"All of the registry keys were deleted.", kExit})),
            std::string::npos)
      << log;
  EXPECT_EQ(pstest::ReadBytes(one), "module 1 v2");
  EXPECT_FALSE(pstest::Exists(BusyLog()));
}

// The application writes a new list while Helper waits for it (it hands over another
// update): this run carries out the list it read, leaves the new one whole, and the next
// run carries that out.
TEST_F(UpdateRun, ListWrittenDuringTheRunIsLeftForTheNextRun) {
  const std::wstring one = Installed(L"module1.dat", "module 1 v1");
  const std::wstring two = Installed(L"module2.dat", "module 2 v1");
  pstest::SetCommandList({L"wait \"PsTestApplication\"", Copy(NewFile(L"module1.dat", "module 1 v2"), one)});
  Holder application(L"--mutex PsTestApplication");
  UniqueProcessInfo helper = StartHelper();
  ASSERT_TRUE(WaitForProgressWindow(helper)) << "Helper did not get to its wait";

  const std::vector<std::wstring> newList = {L"wait \"PsTestApplication\"",
                                             Copy(NewFile(L"module2.dat", "module 2 v2"), two)};
  const pstest::ProcessResult setList =
      pstest::RunProcess(pstest::BinPath(L"AppStandIn.exe"),
                         L"set-list \"wait \\\"PsTestApplication\\\"\" \"copy \\\"" + new_ + L"\\module2.dat\\\" \\\"" +
                             two + L"\\\"\"");
  ASSERT_EQ(setList.exitCode, 0u);
  ASSERT_EQ(pstest::ReadCommandValues(), newList);
  application.End();
  EXPECT_EQ(pstest::WaitProcess(helper), 0u);

  std::vector<std::wstring> lines = {L"Successfully waited on program handle: PsTestApplication.",
                                     kMutexContext + L" - " + SystemText(ERROR_SUCCESS)};
  Append(lines, MissingFolderLines(backup_));
  Append(lines, {L"Succeeded to update new file...", kListChanged, kExit});
  EXPECT_EQ(SequenceLog(lines.front()), ExpectedLog(lines));
  EXPECT_EQ(pstest::ReadBytes(one), "module 1 v2");
  EXPECT_EQ(pstest::ReadBytes(two), "module 2 v1");
  EXPECT_EQ(pstest::ReadCommandValues(), newList);

  EXPECT_EQ(RunHelper(), 0u);
  std::vector<std::wstring> next = {kMutexContext + L" - " + SystemText(ERROR_SUCCESS)};
  Append(next, MissingFolderLines(backup_));
  Append(next, {L"Succeeded to update new file...", L"All of the registry keys were deleted.", kExit});
  EXPECT_EQ(SequenceLog(next.front()), ExpectedLog(next));
  EXPECT_EQ(pstest::ReadBytes(two), "module 2 v2");
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
}

// ---- Rows 2 and 3: copies fail and are scheduled ---------------------------------------

// Windows XP: a scheduled file gets a staging copy renamed over it at the next start.
// Windows 7 (Wine's default, a WinServer2008R2 family to Helper): the update agent
// schedules it, the same way. Windows 98: an entry in WinInit.Ini, and the restart
// needs no shutdown privilege.
class ScheduledUpdate : public UpdateRun, public testing::WithParamInterface<const wchar_t*> {
 protected:
  void SetUp() override {
    UpdateRun::SetUp();
    pstest::SetWineVersion(L"Helper.exe", GetParam());
    free_ = Installed(L"free.dat", "free v1");
    locked_ = Installed(L"locked.dat", "locked v1");
    freeSource_ = NewFile(L"free.dat", "free v2");
    lockedSource_ = NewFile(L"locked.dat", "locked v2");
    pstest::CopyInto(pstest::BinPath(L"FollowUpStandIn.exe"), app_, L"FollowUp.exe");
    pstest::SetCommandList({Copy(freeSource_, free_), Copy(lockedSource_, locked_),
                            L"run \"" + app_ + L"\\FollowUp.exe\""});
    // The program holding the file has a window, as a user's program would: a restart
    // asks it to end.
    locker_.Start(L"--lock \"" + locked_ + L"\" --window PsTestLocker");
    attributesCode_ = AttributeResetCode(locked_);
  }

  // The lines up to the restart question.
  std::vector<std::wstring> LinesBeforeTheQuestion() const {
    std::vector<std::wstring> lines = {kMutexContext + L" - " + SystemText(ERROR_SUCCESS)};
    Append(lines, MissingFolderLines(backup_));
    Append(lines, PendingLines(lockedSource_, locked_, attributesCode_));
    // fileMove resets the destination's attributes first; the staging copy and its
    // delayed rename then succeed.
    AddAttributeLine(lines, L"fileMove() ", locked_, attributesCode_);
    return lines;
  }

  // Windows 98: the boot-time rename file names the new file itself, no staging copy.
  bool BootTimeRenameFile() const { return std::wstring(GetParam()) == L"win98"; }

  // What every answer leaves: the free file copied, the locked one still waiting, the
  // list and the backup gone, and no follow-up program after a partial copy.
  void ExpectPartialUpdate() {
    EXPECT_EQ(pstest::ReadBytes(free_), "free v2");
    EXPECT_FALSE(pstest::Exists(backup_));
    EXPECT_TRUE(pstest::ReadCommandValues().empty());
    EXPECT_FALSE(pstest::Exists(app_ + L"\\FollowUp.trace"));
  }

  void ExpectScheduledNotDone() {
    if (BootTimeRenameFile()) {
      EXPECT_NE(pstest::ReadBytes(pstest::WinInitPath()).find("[Rename]"), std::string::npos);
      EXPECT_FALSE(pstest::Exists(StagingPath(locked_)));
    } else {
      EXPECT_EQ(pstest::ReadBytes(StagingPath(locked_)), "locked v2");
    }
  }

  void ExpectInPlace() {
    EXPECT_EQ(pstest::ReadBytes(locked_), "locked v2");
    EXPECT_FALSE(pstest::Exists(StagingPath(locked_)));
  }

  std::wstring free_, locked_, freeSource_, lockedSource_;
  Holder locker_;
  DWORD attributesCode_ = 0;
};

TEST_P(ScheduledUpdate, AnsweredYesRequestsTheRestart) {
  UniqueProcessInfo helper = StartHelper();
  EXPECT_TRUE(updatetest::PressWhenShown(helper, kYesButton)) << "no restart question";
  EXPECT_EQ(pstest::WaitProcess(helper), 0u);

  std::vector<std::wstring> lines = LinesBeforeTheQuestion();
  Append(lines, {L"Restarting Windows...", L"All of the registry keys were deleted.", kExit});
  EXPECT_EQ(SequenceLog(lines.front()), ExpectedLog(lines));
  ExpectPartialUpdate();
  // The restart Helper asked for (Wine carries it out at once): the program holding the
  // file is asked to end, then the scheduled file moves in.
  EXPECT_EQ(WaitForSingleObject(locker_.Process().process.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the restart did not end the program holding the file";
  EXPECT_TRUE(updatetest::WaitForRequestedRestart());
  ExpectInPlace();
}

TEST_P(ScheduledUpdate, AnsweredNoShowsTheNoRestartMessage) {
  UniqueProcessInfo helper = StartHelper();
  EXPECT_TRUE(updatetest::PressWhenShown(helper, kNoButton)) << "no restart question";
  // The no-restart message follows; Helper waits for it to be closed.
  const HWND message = updatetest::WaitForDialog(helper, kNoRestartText);
  EXPECT_TRUE(message) << "no no-restart message";
  EXPECT_EQ(WaitForSingleObject(helper.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(pstest::CommandValueExists(0));  // the values go only after the message
  if (message) SendMessageW(GetDlgItem(message, IDOK), BM_CLICK, 0, 0);
  EXPECT_EQ(pstest::WaitProcess(helper), 0u);

  std::vector<std::wstring> lines = LinesBeforeTheQuestion();
  Append(lines, {L"User didn't restart Windows", L"All of the registry keys were deleted.", kExit});
  EXPECT_EQ(SequenceLog(lines.front()), ExpectedLog(lines));
  ExpectPartialUpdate();
  ExpectScheduledNotDone();
  // Nothing is replaced until Windows next starts; the user restarts later.
  EXPECT_TRUE(locker_.Running());
  locker_.End();
  EXPECT_EQ(pstest::ReadBytes(locked_), "locked v1");
  pstest::SimulateRestart();
  ExpectInPlace();
}

INSTANTIATE_TEST_SUITE_P(Versions, ScheduledUpdate, testing::Values(L"winxp", L"win7", L"win98"),
                         [](const testing::TestParamInfo<const wchar_t*>& info) {
                           return std::string(info.param, info.param + wcslen(info.param));
                         });

// ---- Row 4: scheduling fails -------------------------------------------------------------

TEST_F(UpdateRun, SchedulingFailsAndTheBackupsAreRestored) {
  pstest::SetWineVersion(L"Helper.exe", L"winxp");
  // Two new files of the same name from different folders, and two locked destinations:
  // the first cannot even get its staging copy (held open too), the second can.
  const std::wstring one = Installed(L"one.dat", "one v1");
  const std::wstring two = Installed(L"two.dat", "two v1");
  const std::wstring stuck = Installed(L"stuck.dat", "stuck v1");
  const std::wstring late = Installed(L"late.dat", "late v1");
  const std::wstring stuckStaging = Installed(L"_stuck.dat", "staging left earlier");
  const std::wstring oneSource = NewFile(L"a\\same.dat", "one v2");
  const std::wstring twoSource = NewFile(L"b\\same.dat", "two v2");
  const std::wstring stuckSource = NewFile(L"stuck.dat", "stuck v2");
  const std::wstring lateSource = NewFile(L"late.dat", "late v2");
  pstest::CopyInto(pstest::BinPath(L"FollowUpStandIn.exe"), app_, L"FollowUp.exe");
  pstest::SetCommandList({Copy(oneSource, one), Copy(stuckSource, stuck), Copy(twoSource, two),
                          Copy(lateSource, late), L"run \"" + app_ + L"\\FollowUp.exe\""});
  Holder locker(L"--lock \"" + stuck + L"\" --lock \"" + stuckStaging + L"\" --lock \"" + late + L"\"");
  const DWORD stuckCode = AttributeResetCode(stuck);
  const DWORD lateCode = AttributeResetCode(late);

  EXPECT_EQ(RunHelper(), 0u);

  std::vector<std::wstring> lines = {kMutexContext + L" - " + SystemText(ERROR_SUCCESS)};
  Append(lines, MissingFolderLines(backup_));
  Append(lines, PendingLines(stuckSource, stuck, stuckCode));
  Append(lines, PendingLines(lateSource, late, lateCode));
  AddAttributeLine(lines, L"fileMove() ", stuck, stuckCode);
  AddErrorLine(lines, L"fileMove() ::CopyFile(" + stuckSource + L", " + stuckStaging + L", FALSE",
               ERROR_SHARING_VIOLATION);
  lines.push_back(L"Unable to move file: " + stuckSource + L" to " + stuck);
  AddAttributeLine(lines, L"fileMove() ", late, lateCode);
  // The restore: every saved file back onto its own destination, once each.
  Append(lines, LockedCopyLines(backup_ + L"stuck.dat", stuck, stuckCode));
  lines.push_back(L"Unable to restore file: " + backup_ + L"stuck.dat to " + stuck);
  Append(lines, LockedCopyLines(backup_ + L"late.dat", late, lateCode));
  lines.push_back(L"Unable to restore file: " + backup_ + L"late.dat to " + late);
  Append(lines, {L"All of the registry keys were deleted.", kExit});
  EXPECT_EQ(SequenceLog(lines.front()), ExpectedLog(lines));

  EXPECT_EQ(pstest::ReadBytes(one), "one v2");
  EXPECT_EQ(pstest::ReadBytes(two), "two v2");
  EXPECT_FALSE(pstest::Exists(backup_));
  EXPECT_TRUE(pstest::ReadCommandValues().empty());
  EXPECT_FALSE(pstest::Exists(app_ + L"\\FollowUp.trace"));
  locker.End();
  EXPECT_EQ(pstest::ReadBytes(stuck), "stuck v1");
}

TEST_F(UpdateRun, SchedulingFailsWithoutABackupAndNothingIsRestored) {
  pstest::SetWineVersion(L"Helper.exe", L"winxp");
  const std::wstring one = Installed(L"one.dat", "one v1");
  const std::wstring missingSource = new_ + L"\\missing.dat";
  const std::wstring missing = app_ + L"\\missing.dat";
  const std::wstring oneSource = NewFile(L"one.dat", "one v2");
  pstest::SetCommandList({Copy(oneSource, one), Copy(missingSource, missing)});

  EXPECT_EQ(RunHelper(), 0u);

  std::vector<std::wstring> lines = {kMutexContext + L" - " + SystemText(ERROR_SUCCESS)};
  Append(lines, MissingFolderLines(backup_));
  AddErrorLine(lines, L"fileCopy(src, dst) ::CopyFile(" + missingSource + L", " + backup_ + L"missing.dat, FALSE)",
               ERROR_FILE_NOT_FOUND);
  // The failed backup has removed the folder again (its one file first, silently); the
  // copy goes ahead without a backup.
  for (int attempt = 0; attempt < 2; ++attempt) {
    AddErrorLine(lines, L"fileCopy(src, dst) ::SetFileAttributes(" + missing + L", FILE_ATTRIBUTE_NORMAL)",
                 ERROR_FILE_NOT_FOUND);
    AddErrorLine(lines, L"fileCopy(src, dst) ::CopyFile(" + missingSource + L", " + missing + L", FALSE)",
                 ERROR_FILE_NOT_FOUND);
  }
  lines.push_back(L"Unable to copy file: " + missingSource + L" to " + missing);
  AddErrorLine(lines, L"fileMove() ::SetFileAttributes(" + missing + L", FILE_ATTRIBUTE_NORMAL)",
               ERROR_FILE_NOT_FOUND);
  AddErrorLine(lines, L"fileMove() ::CopyFile(" + missingSource + L", " + StagingPath(missing) + L", FALSE",
               ERROR_FILE_NOT_FOUND);
  lines.push_back(L"Unable to move file: " + missingSource + L" to " + missing);
  Append(lines, {L"All of the registry keys were deleted.", kExit});
  EXPECT_EQ(SequenceLog(lines.front()), ExpectedLog(lines));
  EXPECT_EQ(pstest::ReadBytes(one), "one v2");
  EXPECT_FALSE(pstest::Exists(backup_));
}

// Windows takes "/" as a separator: a source written with it is backed up under its file
// name like any other, so the run keeps its backup and the restore that needs it.
TEST_F(UpdateRun, SourceWrittenWithSlashesIsBackedUpAndRestored) {
  pstest::SetWineVersion(L"Helper.exe", L"winxp");
  const std::wstring slashed = Installed(L"slashed.dat", "slashed v1");
  const std::wstring stuck = Installed(L"stuck.dat", "stuck v1");
  const std::wstring stuckStaging = Installed(L"_stuck.dat", "staging left earlier");
  std::wstring slashedSource = NewFile(L"slashed.dat", "slashed v2");
  for (wchar_t& c : slashedSource) c = (c == L'\\') ? L'/' : c;
  const std::wstring stuckSource = NewFile(L"stuck.dat", "stuck v2");
  pstest::SetCommandList({Copy(slashedSource, slashed), Copy(stuckSource, stuck)});
  // The second file can be neither copied nor scheduled: the run ends in the restore.
  Holder locker(L"--lock \"" + stuck + L"\" --lock \"" + stuckStaging + L"\"");
  const DWORD stuckCode = AttributeResetCode(stuck);

  EXPECT_EQ(RunHelper(), 0u);

  std::vector<std::wstring> lines = {kMutexContext + L" - " + SystemText(ERROR_SUCCESS)};
  Append(lines, MissingFolderLines(backup_));
  Append(lines, PendingLines(stuckSource, stuck, stuckCode));
  AddAttributeLine(lines, L"fileMove() ", stuck, stuckCode);
  AddErrorLine(lines, L"fileMove() ::CopyFile(" + stuckSource + L", " + stuckStaging + L", FALSE",
               ERROR_SHARING_VIOLATION);
  lines.push_back(L"Unable to move file: " + stuckSource + L" to " + stuck);
  // The slashed source's backup goes back without a word; the locked one fails again.
  Append(lines, LockedCopyLines(backup_ + L"stuck.dat", stuck, stuckCode));
  lines.push_back(L"Unable to restore file: " + backup_ + L"stuck.dat to " + stuck);
  Append(lines, {L"All of the registry keys were deleted.", kExit});
  EXPECT_EQ(SequenceLog(lines.front()), ExpectedLog(lines));

  EXPECT_EQ(pstest::ReadBytes(slashed), "slashed v2");
  EXPECT_FALSE(pstest::Exists(backup_));
  locker.End();
  EXPECT_EQ(pstest::ReadBytes(stuck), "stuck v1");
}

// ---- WinVista: copies and restores go through the update agent ------------------------

TEST_F(UpdateRun, OnVistaCopiesGoThroughTheUpdateAgentBackupsDoNot) {
  pstest::SetWineVersion(L"Helper.exe", L"vista");
  // Without its update agent beside it, every delegated copy fails and says so.
  DeleteFileW((helper_.folder + L"\\Update.exe").c_str());
  const std::wstring one = Installed(L"one.dat", "one v1");
  const std::wstring oneSource = NewFile(L"one.dat", "one v2");
  pstest::SetCommandList({Copy(oneSource, one)});

  EXPECT_EQ(RunHelper(), 0u);

  const std::string log = Log();
  const std::string copyLine = Narrow(L"fileCopy1(src, dst) LaunchUpdate(" + oneSource + L", " + one + L", UPDATE_COPY) - ");
  const size_t first = log.find(copyLine);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(copyLine, first + 1), std::string::npos) << "two attempts\n" << log;
  EXPECT_NE(log.find(Narrow(L"fileMove1 LaunchUpdate(" + oneSource + L", " + one + L", UPDATE_MOVE) - ")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(Narrow(L"fileCopy1(src, dst) LaunchUpdate(" + backup_ + L"one.dat, " + one +
                            L", UPDATE_COPY) - ")),
            std::string::npos)
      << "the restore goes through the agent too\n" << log;
  EXPECT_NE(log.find(ExpectedLog({L"Unable to restore file: " + backup_ + L"one.dat to " + one})),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("fileCopy(src, dst)"), std::string::npos) << "the backup copy logs nothing\n" << log;
  EXPECT_EQ(pstest::ReadBytes(one), "one v1");
}

}  // namespace
