// Registration of the four libraries, with stand-in libraries copied under their names.
#include "postsetup/component_registration.h"
#include "postsetup/log_file.h"

#include <gtest/gtest.h>

#include "tests/support/postsetup_env.h"
#include "tests/support/test_env.h"

namespace {

using pstest::PostSetupLogBytes;

const wchar_t* const kNames[] = {L"ItemBroker.dll", L"FieldPane.dll", L"PageComposer.dll", L"ImageDepot.dll"};

// The registration the working stand-in leaves: its own full path under its file name.
std::wstring Registered(const std::wstring& fileName) {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"ParcelStudioStandIn." + fileName).c_str(), 0, KEY_READ, key.put()) !=
      ERROR_SUCCESS) {
    return L"";
  }
  wchar_t path[MAX_PATH] = {};
  DWORD bytes = sizeof(path);
  if (RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &bytes) != ERROR_SUCCESS) {
    return L"";
  }
  return path;
}

class Registration : public testing::Test {
 protected:
  void SetUp() override {
    pstest::RemovePostSetupLog();
    for (const wchar_t* name : kNames) RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"ParcelStudioStandIn.") + name).c_str());
  }
  std::string Log() const { return pstest::ReadBytes(pstest::kPostSetupLog); }
};

TEST_F(Registration, FourWorkingLibrariesAreRegisteredInOrder) {
  const pstest::StagedPostSetup staged = pstest::StagePostSetup(
      L"registration", {{L"ComStandInOk.dll", kNames[0]}, {L"ComStandInOk.dll", kNames[1]},
                        {L"ComStandInOk.dll", kNames[2]}, {L"ComStandInOk.dll", kNames[3]}});
  const pstest::CapturedRun run = pstest::RunPostSetup(staged, L"");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(Log(), PostSetupLogBytes({L"Registered ItemBroker.dll successful.\n", L"Registered FieldPane.dll successful.\n",
                                      L"Registered PageComposer.dll successful.\n",
                                      L"Registered ImageDepot.dll successful.\n"}));
  for (const wchar_t* name : kNames) EXPECT_EQ(Registered(name), staged.folder + L"\\" + name);
}

TEST_F(Registration, EveryOutcomeHasItsLineAndTheNextLibraryFollows) {
  const pstest::StagedPostSetup staged = pstest::StagePostSetup(
      L"registration", {{L"ComStandInFalse.dll", kNames[0]}, {L"ComStandInFails.dll", kNames[1]},
                        {L"ComStandInNoExport.dll", kNames[2]}, {L"ComStandInOk.dll", kNames[3]}});
  EXPECT_EQ(pstest::RunPostSetup(staged, L"").exitCode, 0u);
  EXPECT_EQ(Log(), PostSetupLogBytes({L"Registered ItemBroker.dll successful.\n", L"Registered FieldPane.dll failed.\n",
                                      L"GetProcAddress(DllRegisterServer) failed.\n",
                                      L"Registered ImageDepot.dll successful.\n"}));
  EXPECT_EQ(Registered(kNames[3]), staged.folder + L"\\ImageDepot.dll");
}

TEST_F(Registration, MissingSecondLibrary) {
  const pstest::StagedPostSetup staged = pstest::StagePostSetup(
      L"registration",
      {{L"ComStandInOk.dll", kNames[0]}, {L"ComStandInOk.dll", kNames[2]}, {L"ComStandInOk.dll", kNames[3]}});
  pstest::RunPostSetup(staged, L"");
  EXPECT_EQ(Log(), PostSetupLogBytes({L"Registered ItemBroker.dll successful.\n", L"LoadLibrary(FieldPane.dll) failed.\n",
                                      L"Registered PageComposer.dll successful.\n",
                                      L"Registered ImageDepot.dll successful.\n"}));
}

TEST_F(Registration, TheCurrentFolderIsNotSearched) {
  // The libraries lie only in the folder the run is started in.
  const pstest::StagedPostSetup staged = pstest::StagePostSetup(L"registration");
  const std::wstring current = pstest::FreshDir(L"registration-current");
  for (const wchar_t* name : kNames) pstest::CopyInto(pstest::BinPath(L"ComStandInOk.dll"), current, name);
  pstest::RunOptions options;
  options.commandLine = L"\"" + staged.exe + L"\"";
  options.currentDir = current;
  EXPECT_EQ(pstest::RunCaptured(staged.exe, options).exitCode, 0u);
  EXPECT_EQ(Log(), PostSetupLogBytes({L"LoadLibrary(ItemBroker.dll) failed.\n", L"LoadLibrary(FieldPane.dll) failed.\n",
                                      L"LoadLibrary(PageComposer.dll) failed.\n",
                                      L"LoadLibrary(ImageDepot.dll) failed.\n"}));
  for (const wchar_t* name : kNames) EXPECT_EQ(Registered(name), L"");
}

TEST_F(Registration, ThePathIsStillSearched) {
  const pstest::StagedPostSetup staged = pstest::StagePostSetup(L"registration");
  const std::wstring onPath = pstest::FreshDir(L"registration-path");
  pstest::CopyInto(pstest::BinPath(L"ComStandInOk.dll"), onPath, kNames[2]);
  wchar_t path[8192] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"PATH", path, 8192), 0u);
  pstest::RunPostSetup(staged, L"", {{L"PATH", std::wstring(path) + L";" + onPath}});
  EXPECT_EQ(Log(), PostSetupLogBytes({L"LoadLibrary(ItemBroker.dll) failed.\n", L"LoadLibrary(FieldPane.dll) failed.\n",
                                      L"Registered PageComposer.dll successful.\n",
                                      L"LoadLibrary(ImageDepot.dll) failed.\n"}));
  EXPECT_EQ(Registered(kNames[2]), onPath + L"\\PageComposer.dll");
}

TEST_F(Registration, TheProgramFolderComesBeforeThePath) {
  const pstest::StagedPostSetup staged =
      pstest::StagePostSetup(L"registration", {{L"ComStandInFails.dll", kNames[0]}});
  const std::wstring onPath = pstest::FreshDir(L"registration-path");
  pstest::CopyInto(pstest::BinPath(L"ComStandInOk.dll"), onPath, kNames[0]);
  wchar_t path[8192] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"PATH", path, 8192), 0u);
  pstest::RunPostSetup(staged, L"", {{L"PATH", std::wstring(path) + L";" + onPath}});
  EXPECT_EQ(Log().substr(0, 35), "Registered ItemBroker.dll failed.\r\n");
  EXPECT_EQ(Registered(kNames[0]), L"");
}

TEST_F(Registration, InProcessEachCallLogsOneLine) {
  // The test program's folder holds the built stand-ins under their own names.
  const std::wstring log = pstest::FreshDir(L"registration-inprocess") + L"\\PostSetup.log";
  ASSERT_TRUE(OpenLogFileAt(log));
  RegisterComponent(L"ComStandInFalse.dll");
  RegisterComponent(L"ComStandInNoExport.dll");
  RegisterComponent(L"NoSuchLibrary.dll");
  CloseLogFile();
  EXPECT_EQ(pstest::ReadBytes(log),
            PostSetupLogBytes({L"Registered ComStandInFalse.dll successful.\n",
                               L"GetProcAddress(DllRegisterServer) failed.\n", L"LoadLibrary(NoSuchLibrary.dll) failed.\n"}));
  // Each library is unloaded again.
  EXPECT_EQ(GetModuleHandleW(L"ComStandInFalse.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"ComStandInNoExport.dll"), nullptr);
}

}  // namespace
