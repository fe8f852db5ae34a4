// PostSetup.exe as a process: the argument line, the dispatch on the first character,
// the Windows 98/ME end, the console lines, the log's absence and the exit code.
#include "postsetup/dispatch.h"

#include <gtest/gtest.h>

#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

using pstest::PostSetupLogBytes;

TEST(ChooseAction, FirstCharacterOfTheOnlyArgument) {
  struct Case {
    std::vector<const wchar_t*> arguments;
    PostSetupAction action;
  };
  const Case cases[] = {
      {{}, PostSetupAction::kRegisterComponents},
      {{L"I", L"extra"}, PostSetupAction::kRegisterComponents},
      {{L"U", L"U", L"U"}, PostSetupAction::kRegisterComponents},
      {{L"U"}, PostSetupAction::kUninstall},
      {{L"u"}, PostSetupAction::kUninstall},
      {{L"Uninstall"}, PostSetupAction::kUninstall},
      {{L"D"}, PostSetupAction::kDhtmlEdit},
      {{L"DHTML"}, PostSetupAction::kDhtmlEdit},
      {{L"d"}, PostSetupAction::kNothing},
      {{L"dhtml"}, PostSetupAction::kNothing},
      {{L"I"}, PostSetupAction::kInstall},
      {{L"i"}, PostSetupAction::kInstall},
      {{L"Install"}, PostSetupAction::kInstall},
      {{L"install"}, PostSetupAction::kInstall},
      {{L"P"}, PostSetupAction::kPermissions},
      {{L"p"}, PostSetupAction::kPermissions},
      {{L"/I"}, PostSetupAction::kNothing},
      {{L"-U"}, PostSetupAction::kNothing},
      {{L""}, PostSetupAction::kNothing},
      {{L" I"}, PostSetupAction::kNothing},
      {{L"X"}, PostSetupAction::kNothing},
      {{L"\x0130"}, PostSetupAction::kNothing},  // a capital I with a dot is not "I"
  };
  for (const Case& c : cases) {
    std::vector<const wchar_t*> argv = {L"PostSetup.exe"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(testing::Message() << "arguments: " << c.arguments.size()
                                    << (c.arguments.empty() ? "" : " first unit ")
                                    << (c.arguments.empty() ? 0 : static_cast<int>(c.arguments[0][0])));
    EXPECT_EQ(ChooseAction(static_cast<int>(argv.size()), argv.data()), c.action);
  }
}

class PostSetupRun : public testing::Test {
 protected:
  void SetUp() override {
    pstest::RemovePostSetupLog();
    pstest::ClearWineVersion(L"PostSetup.exe");
    staged_ = pstest::StagePostSetup(L"dispatch");
  }
  void TearDown() override { pstest::ClearWineVersion(L"PostSetup.exe"); }
  std::string Log() const { return pstest::ReadBytes(pstest::kPostSetupLog); }
  std::wstring ArgumentLine(const std::wstring& argument) const {
    return L"argv[0] = " + staged_.exe + L", argv[1] = " + argument + L"\n";
  }
  pstest::StagedPostSetup staged_;
};

TEST_F(PostSetupRun, UnknownOrEmptyArgumentLogsOnlyTheArgumentLine) {
  for (const std::wstring argument : {L"d", L"dhtml", L"/I", L"X", L"-u"}) {
    SCOPED_TRACE(std::string(argument.begin(), argument.end()));
    pstest::RemovePostSetupLog();
    const pstest::CapturedRun run = pstest::RunPostSetup(staged_, argument);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(Log(), PostSetupLogBytes({ArgumentLine(argument)}));
  }
  pstest::RemovePostSetupLog();
  const pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"\"\"");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(Log(), PostSetupLogBytes({ArgumentLine(L"")}));
}

TEST_F(PostSetupRun, ProgramNameIsLoggedAsWritten) {
  pstest::RunOptions options;
  options.currentDir = staged_.folder;
  options.commandLine = L"PostSetup x";
  EXPECT_EQ(pstest::RunCaptured(staged_.exe, options).exitCode, 0u);
  options.commandLine = L"\"C:\\pstest\\dispatch\\.\\PostSetup.exe\"   \"Xtra words\"";
  EXPECT_EQ(pstest::RunCaptured(staged_.exe, options).exitCode, 0u);
  EXPECT_EQ(Log(), PostSetupLogBytes({L"argv[0] = PostSetup, argv[1] = x\n",
                                      L"argv[0] = C:\\pstest\\dispatch\\.\\PostSetup.exe, argv[1] = Xtra words\n"}));
}

TEST_F(PostSetupRun, RunsAppendToTheLog) {
  ASSERT_TRUE(pstest::WriteBytes(pstest::kPostSetupLog, "from an earlier installation\r\n"));
  pstest::RunPostSetup(staged_, L"x");
  pstest::RunPostSetup(staged_, L"y");
  EXPECT_EQ(Log(), "from an earlier installation\r\n" + PostSetupLogBytes({ArgumentLine(L"x"), ArgumentLine(L"y")}));
}

TEST_F(PostSetupRun, TextsAboveFfAreQuestionMarks) {
  pstest::RunPostSetup(staged_, L"d\x00E9\x4E2D\x00FF\x0100");
  EXPECT_EQ(Log(), "argv[0] = " + std::string(staged_.exe.begin(), staged_.exe.end()) +
                       ", argv[1] = d\xE9?\xFF?\r\n");
}

TEST_F(PostSetupRun, NoArgumentOrSeveralRegisterWithoutArgumentLine) {
  for (const wchar_t* arguments : {L"", L"I extra", L"U U"}) {
    SCOPED_TRACE(std::wstring(arguments).size());
    pstest::RemovePostSetupLog();
    const pstest::CapturedRun run = pstest::RunPostSetup(staged_, arguments);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(Log(), PostSetupLogBytes({L"LoadLibrary(ItemBroker.dll) failed.\n", L"LoadLibrary(FieldPane.dll) failed.\n",
                                        L"LoadLibrary(PageComposer.dll) failed.\n",
                                        L"LoadLibrary(ImageDepot.dll) failed.\n"}));
  }
}

TEST_F(PostSetupRun, Windows98AndMeEndAfterTheArgumentLine) {
  for (const wchar_t* version : {L"win98", L"winme"}) {
    SCOPED_TRACE(std::wstring(version).size());
    pstest::SetWineVersion(L"PostSetup.exe", version);
    for (const std::wstring argument : {L"P", L"I", L"D", L"U"}) {
      pstest::RemovePostSetupLog();
      const pstest::CapturedRun run = pstest::RunPostSetup(staged_, argument);
      EXPECT_EQ(run.exitCode, 0u);
      EXPECT_EQ(run.console, "");
      EXPECT_EQ(Log(), PostSetupLogBytes({ArgumentLine(argument)}));
    }
  }
  // Windows 95 (4.0) is not among them: "P" goes on to the version line.
  pstest::SetWineVersion(L"PostSetup.exe", L"win95");
  pstest::RemovePostSetupLog();
  pstest::RunPostSetup(staged_, L"P");
  EXPECT_EQ(Log(), PostSetupLogBytes({ArgumentLine(L"P"), L"OS version is 4 - pre Vista.\n"}));
}

TEST_F(PostSetupRun, InstallWritesItsConsoleLinesAndLogsVersionFolderAndUser) {
  const std::wstring folder = L"C:\\ProgramData\\Orvane\\Parcel Studio2";
  CreateDirectoryW(L"C:\\ProgramData\\Orvane", nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(pstest::Exists(folder));
  pstest::StandIn shell(L"C:\\pstest\\dispatch-shell", L"Explorer.EXE");
  wchar_t user[256] = {};
  DWORD units = 256;
  ASSERT_TRUE(GetUserNameW(user, &units));
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  units = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &units));
  const pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"Install");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console,
            "Please wait, Parcel Studio post installation process is in progress...\r\n"
            "Updating shared data files...\r\n");
  // Wine's accounts belong to the computer's domain.
  EXPECT_EQ(Log(), PostSetupLogBytes({ArgumentLine(L"Install"), L"Current OS version is 6 - Vista or higher.\n",
                                      L"Logon user is " + std::wstring(computer) + L"\\" + user + L"\n"}));
}

TEST_F(PostSetupRun, InstallWithoutShellOrFolderBeforeVista) {
  pstest::SetWineVersion(L"PostSetup.exe", L"winxp");
  const pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"i", {{L"ALLUSERSPROFILE", L"C:\\pstest\\nowhere"}});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console,
            "Please wait, Parcel Studio post installation process is in progress...\r\n"
            "Updating shared data files...\r\n");
  // Before Vista a failed grant is silent; no shell process, no user line.
  EXPECT_EQ(Log(), PostSetupLogBytes({ArgumentLine(L"i"), L"OS version is 5 - pre Vista.\n"}));
}

TEST_F(PostSetupRun, WithoutALogEveryActionStillRuns) {
  // Wine sets SystemDrive in every process it starts, whatever the environment given
  // (the unset and empty cases are the log unit's own test). A folder in the log's
  // place is a log that cannot be opened: the same "no log" for the whole run.
  ASSERT_TRUE(CreateDirectoryW(pstest::kPostSetupLog, nullptr));
  // Registration still happens: the stand-in library records itself in HKCR.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"ParcelStudioStandIn.ImageDepot.dll");
  pstest::CopyInto(pstest::BinPath(L"ComStandInOk.dll"), staged_.folder, L"ImageDepot.dll");
  EXPECT_EQ(pstest::RunPostSetup(staged_, L"").exitCode, 0u);
  UniqueKey key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"ParcelStudioStandIn.ImageDepot.dll", 0, KEY_READ, key.put()),
            ERROR_SUCCESS);
  // The install action still writes its console lines.
  const pstest::CapturedRun run = pstest::RunPostSetup(staged_, L"I");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console,
            "Please wait, Parcel Studio post installation process is in progress...\r\n"
            "Updating shared data files...\r\n");
  // The uninstall clean-up still finds the shell's user, deletes that user's keys and
  // removes the shortcuts.
  const std::wstring menu = L"C:\\ProgramData\\MicroSoft\\Windows\\Start Menu\\Programs\\Orvane";
  for (const std::wstring folder : {L"C:\\ProgramData\\MicroSoft", L"C:\\ProgramData\\MicroSoft\\Windows",
                                    L"C:\\ProgramData\\MicroSoft\\Windows\\Start Menu",
                                    L"C:\\ProgramData\\MicroSoft\\Windows\\Start Menu\\Programs", menu.c_str()}) {
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  const std::wstring shortcut = menu + L"\\Orvane Parcel Studio 2.lnk";
  ASSERT_TRUE(pstest::WriteBytes(shortcut, "shortcut"));
  pstest::CreateUpdateKey();
  {
    pstest::StandIn shell(L"C:\\pstest\\dispatch-shell", L"Explorer.EXE");
    EXPECT_EQ(pstest::RunPostSetup(staged_, L"u").exitCode, 0u);
  }
  EXPECT_FALSE(pstest::Exists(shortcut));
  UniqueKey product;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Parcel Studio2", 0, KEY_READ, product.put()),
            ERROR_SUCCESS)
      << "the user's keys were not deleted";
  EXPECT_TRUE(RemoveDirectoryW(pstest::kPostSetupLog)) << "the folder must still be empty: " << GetLastError();
}

}  // namespace
