// The process scan and the token user, against real processes of the test prefix: the
// idle stand-in copied as "Explorer.EXE" and as "msiexec.exe".
#include "postsetup/logon_user.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include "postsetup/log_file.h"
#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

using pstest::PostSetupLogBytes;

struct OwnAccount {
  std::wstring name;
  std::wstring domain;
  std::wstring sid;
};

// What the system says about the account this test runs under (Wine: every process's).
OwnAccount ReadOwnAccount() {
  OwnAccount account;
  UniqueHandle token;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
  BYTE buffer[512];
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size));
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  wchar_t name[256] = {}, domain[256] = {};
  DWORD nameUnits = 256, domainUnits = 256;
  SID_NAME_USE use;
  EXPECT_TRUE(LookupAccountSidW(nullptr, sid, name, &nameUnits, domain, &domainUnits, &use));
  wchar_t* text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(sid, &text));
  account = {name, domain, text ? text : L""};
  LocalFree(text);
  return account;
}

// (Not "LogonUser": windows.h makes that LogonUserW.)
class ShellUser : public testing::Test {
 protected:
  void SetUp() override {
    LogonUserName.clear();
    LogonUserSid.clear();
    folder_ = pstest::FreshDir(L"logon-user");
    log_ = folder_ + L"\\PostSetup.log";
    ASSERT_TRUE(OpenLogFileAt(log_));
  }
  void TearDown() override { CloseLogFile(); }
  std::string Log() const { return pstest::ReadBytes(log_); }
  std::wstring folder_;
  std::wstring log_;
};

// A long program name (204 units, as long as a program path within MAX_PATH allows here)
// is read whole and matched, by counting and by finding.
TEST_F(ShellUser, ALongProgramNameIsFound) {
  const std::wstring name = std::wstring(200, L'n') + L".exe";
  ASSERT_LT(folder_.size() + 6 + name.size(), static_cast<size_t>(MAX_PATH));
  pstest::StandIn longest(folder_ + L"\\long", name);
  ASSERT_TRUE(longest.Running());
  int counter = 0;
  EXPECT_FALSE(FindProcess(name.c_str(), &counter));
  EXPECT_EQ(counter, 1);
  EXPECT_TRUE(FindProcess(name.c_str()));
}

TEST_F(ShellUser, CountingAddsEveryMatch) {
  int counter = 5;
  EXPECT_FALSE(FindProcess(L"msiexec.exe", &counter));
  EXPECT_EQ(counter, 5);
  std::vector<pstest::StandIn> installers;
  for (const wchar_t* sub : {L"\\a", L"\\b", L"\\c"}) installers.emplace_back(folder_ + sub, L"msiexec.exe");
  EXPECT_FALSE(FindProcess(L"msiexec.exe", &counter));
  EXPECT_EQ(counter, 8);
  // Case matters: none of them is "MSIEXEC.EXE".
  int upper = 0;
  FindProcess(L"MSIEXEC.EXE", &upper);
  EXPECT_EQ(upper, 0);
  installers[1].End();
  counter = 0;
  FindProcess(L"msiexec.exe", &counter);
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(Log(), "");
}

TEST_F(ShellUser, FindFirstReturnsTheShellProcess) {
  EXPECT_FALSE(FindProcess(L"Explorer.EXE"));
  pstest::StandIn shell(folder_ + L"\\shell", L"Explorer.EXE");
  UniqueHandle found = FindProcess(L"Explorer.EXE");
  ASSERT_TRUE(found);
  EXPECT_EQ(GetProcessId(found.get()), shell.id());
  EXPECT_EQ(Log(), "");
}

TEST_F(ShellUser, OtherSpellingsOfTheShellDoNotMatch) {
  pstest::StandIn lower(folder_ + L"\\lower", L"explorer.exe");
  pstest::StandIn upper(folder_ + L"\\upper", L"EXPLORER.EXE");
  int count = 0;
  FindProcess(L"explorer.exe", &count);
  EXPECT_GE(count, 1);
  EXPECT_FALSE(FindProcess(L"Explorer.EXE"));
  GetLogonUser();
  EXPECT_EQ(LogonUserName, L"");
  EXPECT_EQ(LogonUserSid, L"");
  EXPECT_EQ(Log(), "");
}

TEST_F(ShellUser, WinesOwnShellIsNotTheShell) {
  // Wine starts its desktop process while a window exists.
  HWND window = CreateWindowExW(0, L"STATIC", L"keeps the desktop up", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100,
                                100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  int wine = 0;
  FindProcess(L"explorer.exe", &wine);
  EXPECT_GE(wine, 1);
  EXPECT_FALSE(FindProcess(L"Explorer.EXE"));
  DestroyWindow(window);
}

TEST_F(ShellUser, TokenUserOfTheShell) {
  const OwnAccount own = ReadOwnAccount();
  pstest::StandIn shell(folder_ + L"\\shell", L"Explorer.EXE");
  GetLogonUser();
  EXPECT_EQ(LogonUserName, own.name);
  EXPECT_EQ(LogonUserSid, own.sid);
  EXPECT_EQ(Log(), PostSetupLogBytes({L"Logon user is " + own.domain + L"\\" + own.name + L"\n"}));
}

// The user comes from the shell's token, not from this process's own: with the shell's
// token closed to every reader, nothing is read, while this process could read its own
// token all the same. (Under Wine every process's token has the same user, so a shell of
// another user cannot show the difference.) Whether such a token can still be opened is
// the system's answer, not ours: Windows opens it with what rights remain to the caller
// (an owner's, a privilege's) and refuses it when none do; Wine does not check a process
// handle's rights there and opens it. A refused open is logged; an opened token whose
// user cannot be read is not.
TEST_F(ShellUser, TheShellsTokenIsReadNotOurOwn) {
  const OwnAccount own = ReadOwnAccount();
  ASSERT_FALSE(own.name.empty());
  pstest::StandIn shell(folder_ + L"\\shell", L"Explorer.EXE", L"--lock-token");
  ASSERT_TRUE(shell.Running()) << "the stand-in could not lock its token";
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shell.id()));
  ASSERT_TRUE(process) << GetLastError();
  UniqueHandle token;
  const bool opens = OpenProcessToken(process.get(), MAXIMUM_ALLOWED, token.put());
  if (opens) {
    BYTE user[512];
    DWORD size = 0;
    ASSERT_FALSE(GetTokenInformation(token.get(), TokenUser, user, sizeof user, &size)) << "the token is not locked";
  }
  token.reset();

  GetLogonUser();
  EXPECT_EQ(LogonUserName, L"");
  EXPECT_EQ(LogonUserSid, L"");
  EXPECT_EQ(Log(), opens ? "" : PostSetupLogBytes({L"OpenProcessToken for explorer failed.\n"}));
}

TEST_F(ShellUser, UnopenableTokenIsLoggedAndKeepsTheTexts) {
  LogonUserName = L"before";
  LogonUserSid = L"S-1-0-0";
  // A handle that is no process has no token. (Wine does not check a process handle's
  // access rights here, so a weak process handle would still do.)
  UniqueHandle notAProcess(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(notAProcess);
  ReadTokenUser(notAProcess.get());
  EXPECT_EQ(LogonUserName, L"before");
  EXPECT_EQ(LogonUserSid, L"S-1-0-0");
  EXPECT_EQ(Log(), PostSetupLogBytes({L"OpenProcessToken for explorer failed.\n"}));
}

TEST_F(ShellUser, NoShellNothingLoggedTextsStayEmpty) {
  GetLogonUser();
  EXPECT_EQ(LogonUserName, L"");
  EXPECT_EQ(LogonUserSid, L"");
  EXPECT_EQ(Log(), "");
}

}  // namespace
