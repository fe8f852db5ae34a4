// The runtime gate of a Helper run, end to end: the real Helper.exe in a staged program
// folder, the Windows Installer answer of the prefix (the stand-in package installed or
// removed), installer stand-ins copied in as vcredist_x86.exe, the failure message box
// found and closed as a user would, and the Run entry read back from the registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "helper/base/process_state.h"
#include "helper/support/runtime.h"
#include "helper/support/texts.h"
#include "tests/support/runtime_env.h"
#include "tests/support/test_env.h"

namespace {

const std::wstring kStarted =
    L"Helper.exe started ===============================================================";
const std::wstring kFailedExit =
    L"Helper.exe exited ===============================================================";
const std::wstring kExit =
    L"Helper.exe exited. ===============================================================";
const std::wstring kNoUpdateKey =
    L"Unable to open registry Root: Software\\Orvane\\Parcel Studio2 and Key: Software\\Orvane\\Parcel Studio2\\Update";
const std::wstring kStillMissing = L"Can't find reg entry for VC2008.  Inserting run on start up.";
const std::wstring kWriting = L"Writing Software\\Microsoft\\Windows\\CurrentVersion\\Run entry";

// The folders the installing stand-in puts under %windir%\WinSxS.
const std::wstring kStandInCrt = L"x86_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.4148_x-ww_standin";
const std::wstring kStandInMfc = L"x86_microsoft.vc90.mfc_1fc8b3b9a1e18e3b_9.0.30729.4148_x-ww_standin";

std::wstring StateLine(int state) { return Format(L"INSTALLSTATE: %d for %ls", state, pstest::kRuntimeProduct); }

std::wstring SideBySide() {
  wchar_t windir[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"windir", windir, MAX_PATH);
  return std::wstring(windir, n) + L"\\WinSxS\\";
}

// The search lines for the stand-in's folders, in the order the file system lists them.
std::vector<std::wstring> StandInFoundLines() {
  std::vector<std::wstring> lines;
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW((SideBySide() + L"*").c_str(), &data));
  if (!find) return lines;
  do {
    const std::wstring name = data.cFileName;
    if (name == kStandInCrt) {
      lines.push_back(L"Found: " + SideBySide() + name + L"\\msvcp90.dll");
      lines.push_back(L"Found: " + SideBySide() + name + L"\\msvcr90.dll");
    } else if (name == kStandInMfc) {
      lines.push_back(L"Found: " + SideBySide() + name + L"\\mfc90u.dll");
    }
  } while (FindNextFileW(find.get(), &data));
  EXPECT_EQ(lines.size(), 3u) << "the installer stand-in's folders";
  return lines;
}

std::vector<std::wstring> Join(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The Run value as written, or none.
struct RunValue {
  bool present = false;
  DWORD type = 0;
  std::string data;
};
// The 32-bit build's Run value lands in the 32-bit view (Software\Wow6432Node), which
// Windows runs at logon as well; the 64-bit build's in the 64-bit view.
RunValue ReadRunValue(REGSAM view = pstest::ProgramView()) {
  RunValue value;
  UniqueKey run;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ | view, run.put()) != ERROR_SUCCESS) return value;
  BYTE data[4096];
  DWORD size = sizeof data;
  if (RegQueryValueExW(run.get(), kRunValueName, nullptr, &value.type, data, &size) != ERROR_SUCCESS) return value;
  value.present = true;
  value.data.assign(reinterpret_cast<char*>(data), size);
  return value;
}

std::string Utf16Bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

// A run of Helper, with the first dialog it shows (the runtime failure message box)
// closed with OK.
struct GateRun {
  DWORD exitCode = 0;
  bool boxShown = false;
  std::wstring caption;
  std::wstring text;
};

GateRun RunHelper(const std::wstring& exe, const std::wstring& arguments = L"") {
  GateRun run;
  UniqueProcessInfo helper = pstest::StartProcess(exe, arguments);
  if (!helper.process) return run;
  const DWORD start = GetTickCount();
  while (WaitForSingleObject(helper.process.get(), 50) == WAIT_TIMEOUT && !run.boxShown &&
         GetTickCount() - start < 120000) {
    const HWND box = pstest::FindProcessDialog(helper.processId);
    if (!box) continue;
    run.boxShown = true;
    run.caption = pstest::WindowText(box);
    // A message box's text sits in the static control 0xFFFF.
    run.text = pstest::WindowText(GetDlgItem(box, 0xFFFF));
    const HWND ok = GetDlgItem(box, IDOK);
    if (ok) {
      SendMessageW(ok, BM_CLICK, 0, 0);
    } else {
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }
  run.exitCode = pstest::WaitProcess(helper);
  return run;
}

DWORD WINAPI ShowBox(void* result) {
  *static_cast<int*>(result) = MessageBoxW(nullptr, L"Box text \x00e9", L"Box caption", MB_OK);
  return 0;
}

// The reader the gate tests rely on: a message box of this process, shown from a second
// thread, is found by its class, its caption and text read, and OK closes it.
TEST(MessageBoxReader, FindsReadsAndClosesABox) {
  int result = 0;
  UniqueHandle thread(CreateThread(nullptr, 0, ShowBox, &result, 0, nullptr));
  ASSERT_TRUE(thread);
  HWND box = nullptr;
  const DWORD start = GetTickCount();
  while (!box && GetTickCount() - start < 60000) {
    Sleep(20);
    box = pstest::FindProcessDialog(GetCurrentProcessId());
  }
  ASSERT_TRUE(box);
  EXPECT_EQ(pstest::WindowText(box), L"Box caption");
  EXPECT_EQ(pstest::WindowText(GetDlgItem(box, 0xFFFF)), L"Box text \x00e9");
  ASSERT_TRUE(GetDlgItem(box, IDOK));
  SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 60000), WAIT_OBJECT_0);
  EXPECT_EQ(result, IDOK);
}

class RuntimeGate : public testing::Test {
 protected:
  void SetUp() override {
    pstest::DeleteProductKey();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Helper.exe");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\DllSearchProbe.exe");
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      UniqueKey run;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS | view, run.put()) == ERROR_SUCCESS) {
        RegDeleteValueW(run.get(), kRunValueName);
      }
    }
    RemoveStandInFolders();
    // Helper loads its texts (here the English library, site 0) before the gate.
    helper_ = pstest::StageHelper(L"runtime-gate");
    pstest::SetSiteId(0);
    data_ = pstest::FreshDir(L"runtime-gate-data");
    pstest::SetDataDir(data_);
    log_ = data_ + L"\\ps.upgrd.log";
    LoadTextsAsHelperWill();
  }

  void TearDown() override { RemoveStandInFolders(); }

  static void RemoveStandInFolders() {
    pstest::RemoveTree(SideBySide() + kStandInCrt);
    pstest::RemoveTree(SideBySide() + kStandInMfc);
  }

  // The texts as Helper will load them from this folder, and the lines it logs doing so:
  // the same code, run here first.
  void LoadTextsAsHelperWill(const std::wstring& library = L"mres000.dll", const std::wstring& built = L"mres000.dll") {
    const pstest::OwnBuildLibrary own(helper_.folder, library, built);
    State() = ProcessState();
    State().instance = GetModuleHandleW(nullptr);
    State().programFolder = helper_.folder;
    DeleteFileW(log_.c_str());
    ASSERT_TRUE(LoadHelperTexts(log_));
    textsLog_ = pstest::NormalizedLog(log_);
    failureText_ = HelperText(kSlotRuntimeFail);
    caption_ = HelperText(kSlotCaption);
    DeleteFileW(log_.c_str());
  }

  void UseInstaller(const wchar_t* standIn) { pstest::CopyInto(pstest::BinPath(standIn), helper_.folder, L"vcredist_x86.exe"); }

  std::string InstallerRuns() { return pstest::ReadBytes(helper_.folder + L"\\vcredist-runs.txt"); }

  // Start line, the texts' lines, then these entries.
  std::string Expected(const std::vector<std::wstring>& entries, bool redist = false) {
    std::vector<std::wstring> head = {kStarted};
    if (redist) head.push_back(L"VC2008 Redist Check");
    return pstest::ExpectedLog(head) + textsLog_ + pstest::ExpectedLog(entries);
  }

  std::wstring Installer() { return helper_.folder + L"\\vcredist_x86.exe"; }
  std::wstring Launched() { return L"Successfully Launched \"" + Installer() + L"\" /qb!.\n"; }

  void ExpectMessageBox(const GateRun& run) {
    EXPECT_TRUE(run.boxShown);
    // Slots 10 and 11 always have a text: the library's or the built-in one.
    EXPECT_FALSE(caption_.empty());
    EXPECT_FALSE(failureText_.empty());
    EXPECT_EQ(run.caption, caption_);
    EXPECT_EQ(run.text, failureText_);
  }

  void ExpectRunEntry() {
    if (pstest::ProgramBits() == 32) {
      EXPECT_FALSE(ReadRunValue(KEY_WOW64_64KEY).present) << "the 32-bit build wrote to the 64-bit view";
    }
    const RunValue value = ReadRunValue();
    ASSERT_TRUE(value.present);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value.data, Utf16Bytes(L"\"" + helper_.folder + L"\\helper.exe\" -redist"));
  }

  pstest::StagedHelper helper_;
  std::wstring data_;
  std::wstring log_;
  std::string textsLog_;
  std::wstring failureText_;
  std::wstring caption_;
};

TEST_F(RuntimeGate, InstalledAtOnceRunsNoInstaller) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(true));
  UseInstaller(L"VcRedistStandIn.exe");
  const GateRun run = RunHelper(helper_.exe);
  EXPECT_FALSE(run.boxShown);
  EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);  // no update key: the run ends after the gate
  EXPECT_EQ(pstest::NormalizedLog(log_), Expected({StateLine(5), kNoUpdateKey, kFailedExit}));
  EXPECT_EQ(InstallerRuns(), "");
  EXPECT_FALSE(ReadRunValue().present);
}

TEST_F(RuntimeGate, RedistSwitchAddsItsLineAndRunsTheSameCheck) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(true));
  const GateRun run = RunHelper(helper_.exe, L"-redist");
  EXPECT_FALSE(run.boxShown);
  EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
  EXPECT_EQ(pstest::NormalizedLog(log_), Expected({StateLine(5), kNoUpdateKey, kFailedExit}, true));
}

// Wine's per-program load order for a library it also has built in. By default Wine takes
// its own msi.dll even when a file of that name lies beside the program; "native,builtin"
// makes it search as Windows does, where the program's folder comes first.
void PreferLibraryFiles(const std::wstring& exeName, const wchar_t* library) {
  UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (L"Software\\Wine\\AppDefaults\\" + exeName + L"\\DllOverrides").c_str(),
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  const std::wstring order = L"native,builtin";
  ASSERT_EQ(RegSetValueExW(key.get(), library, 0, REG_SZ, reinterpret_cast<const BYTE*>(order.c_str()),
                           static_cast<DWORD>((order.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// The planted msi.dll beside Helper would answer 3 and leave a trace file: Helper must
// take the system's. The probe shows that the ordinary search would have found it.
TEST_F(RuntimeGate, PlantedMsiLibraryBesideHelperIsNotLoaded) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(true));
  PreferLibraryFiles(L"Helper.exe", L"msi");
  PreferLibraryFiles(L"DllSearchProbe.exe", L"msi");
  pstest::CopyInto(pstest::BinPath(L"PlantedMsi.dll"), helper_.folder, L"msi.dll");
  pstest::CopyInto(pstest::BinPath(L"DllSearchProbe.exe"), helper_.folder);
  const std::wstring trace = helper_.folder + L"\\planted-msi-loaded.txt";
  const GateRun run = RunHelper(helper_.exe);
  EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
  EXPECT_EQ(pstest::NormalizedLog(log_), Expected({StateLine(5), kNoUpdateKey, kFailedExit}));
  EXPECT_FALSE(pstest::Exists(trace));

  const pstest::ProcessResult probe =
      pstest::RunProcess(helper_.folder + L"\\DllSearchProbe.exe", L"msi.dll", 60000, helper_.folder);
  EXPECT_EQ(probe.exitCode, 0u);
  EXPECT_TRUE(pstest::Exists(trace)) << "the ordinary search should have found the planted library";
}

TEST_F(RuntimeGate, InstalledByTheInstaller) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  UseInstaller(L"VcRedistStandIn.exe");
  const GateRun run = RunHelper(helper_.exe);
  EXPECT_FALSE(run.boxShown);
  EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
  EXPECT_EQ(InstallerRuns(), "/qb!\n");
  EXPECT_EQ(pstest::NormalizedLog(log_),
            Expected(Join(Join({StateLine(-1), Launched(), StateLine(-1)}, StandInFoundLines()),
                          {kNoUpdateKey, kFailedExit})));
  EXPECT_FALSE(ReadRunValue().present);
}

TEST_F(RuntimeGate, InstallerRanButTheRuntimeIsStillMissing) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  UseInstaller(L"VcRedistNoopStandIn.exe");
  pstest::CreateUpdateKey();
  const GateRun run = RunHelper(helper_.exe);
  ExpectMessageBox(run);
  EXPECT_EQ(InstallerRuns(), "/qb!\n");
  ExpectRunEntry();
  // The update run goes on to its end.
  EXPECT_EQ(run.exitCode, 0u);
  const std::string log = pstest::NormalizedLog(log_);
  const std::string head = Expected({StateLine(-1), Launched(), StateLine(-1), kStillMissing, failureText_, kWriting});
  EXPECT_EQ(log.substr(0, head.size()), head) << log;
  const std::string tail = pstest::ExpectedLog({kExit});
  ASSERT_GE(log.size(), head.size() + tail.size()) << log;
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
}

TEST_F(RuntimeGate, InstallerMissingEndsTheRun) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  pstest::CreateUpdateKey();
  const GateRun run = RunHelper(helper_.exe);
  ExpectMessageBox(run);
  EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
  ExpectRunEntry();
  EXPECT_EQ(pstest::NormalizedLog(log_),
            Expected({StateLine(-1),
                      L"Failed to CreateProcess \"" + Installer() + L"\" /qb! in LaunchAndWaitOnProcess().\n",
                      failureText_, kWriting, kFailedExit}));
}

// A library without the strings 628 and 629: the box shows the built-in texts, the
// German failure text for a site library ending in 077.dll.
TEST_F(RuntimeGate, LibraryWithoutTheFailureTextsGivesTheBuiltInOnes) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  pstest::CopyInto(pstest::BinPath(L"langtest_nocaption.dll"), helper_.folder, L"mres077.dll");
  pstest::SetSiteId(77);
  LoadTextsAsHelperWill(L"mres077.dll", L"langtest_nocaption.dll");
  const GateRun run = RunHelper(helper_.exe);
  ExpectMessageBox(run);
  EXPECT_EQ(run.caption, L"Parcel Studio: Helper.exe");
  EXPECT_EQ(run.text, GetDefaultFailureText(helper_.folder + L"\\mres077.dll"));
  EXPECT_EQ(run.text.rfind(L"Die Aktualisierung", 0), 0u);
  EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
  ExpectRunEntry();
  EXPECT_EQ(pstest::NormalizedLog(log_),
            Expected({StateLine(-1),
                      L"Failed to CreateProcess \"" + Installer() + L"\" /qb! in LaunchAndWaitOnProcess().\n",
                      run.text, kWriting, kFailedExit}));
  EXPECT_NE(textsLog_.find("LoadString IDS_PSHELPER"), std::string::npos) << textsLog_;
}

// On Windows Vista the installer goes through the shell: the file name with the switch
// is not found, the installer alone then runs (without the switch).
TEST_F(RuntimeGate, OnVistaTheShellStartsTheInstallerAlone) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  pstest::SetWineVersion(L"Helper.exe", L"vista");
  UseInstaller(L"VcRedistStandIn.exe");
  const GateRun run = RunHelper(helper_.exe);
  EXPECT_FALSE(run.boxShown);
  EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
  EXPECT_EQ(InstallerRuns(), "\n");
  EXPECT_EQ(pstest::NormalizedLog(log_),
            Expected(Join(Join({StateLine(-1), L"ShellExecuteEx(" + Installer() + L" /qb!) failed.\n",
                                L"ShellExecuteEx(" + Installer() + L") is successful.\n", StateLine(-1)},
                               StandInFoundLines()),
                          {kNoUpdateKey, kFailedExit})));
}

TEST_F(RuntimeGate, OnVistaWithoutTheInstallerBothAttemptsFail) {
  ASSERT_TRUE(pstest::SetRuntimeProduct(false));
  pstest::SetWineVersion(L"Helper.exe", L"vista");
  const GateRun run = RunHelper(helper_.exe);
  ExpectMessageBox(run);
  EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
  ExpectRunEntry();
  EXPECT_EQ(pstest::NormalizedLog(log_),
            Expected({StateLine(-1), L"ShellExecuteEx(" + Installer() + L" /qb!) failed.\n",
                      L"ShellExecuteEx(" + Installer() + L") failed.\n", failureText_, kWriting, kFailedExit}));
}

}  // namespace
