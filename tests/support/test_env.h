#pragma once
// What the end-to-end tests share: folders, processes, registry and log checks. Tests
// run as Windows programs inside their own Wine prefix, so everything here is the real
// Win32 of that prefix.
#include <windows.h>

#include <string>
#include <vector>

#include "common/unique_handle.h"

namespace pstest {

// Folder of the running test program: the test programs and the stand-ins that play the
// user, the application and the system sit there.
std::wstring BinDir();
// Folder of the build under test: the programs we ship, Helper's test build,
// FileOpsDriver and PostSetup's LogLineDriver, and the libraries and files only they
// load (language libraries, COM libraries, planted DLLs and their probe, DhtmlEd.msi).
// The shipped 32-bit build when the environment's PS_PROGRAM_DIR names it, else BinDir().
std::wstring ProgramDir();
// A built file: from ProgramDir() when it belongs to the build under test (above), else
// from BinDir().
std::wstring BinPath(const std::wstring& name);
// 32 or 64: the width of the build under test, read from PostSetup.exe's header.
int ProgramBits();
// For a test that runs the programs' code in this process: it tests this process's own
// build, so a run against another build skips it (in SetUp or at the top of the test).
#define PSTEST_SKIP_UNLESS_OWN_BUILD()                                          \
  do {                                                                          \
    if (pstest::ProgramDir() != pstest::BinDir())                               \
      GTEST_SKIP() << "runs the code in this process: tested with its own build"; \
  } while (false)

// While it lives, the library `name` in folder, a copy of the built library `built`, is
// this process's own build of it, so that this process can run the code that loads it
// exactly as the build under test will (same path, same texts); the library under test is
// put back when it goes. Nothing changes when the build under test is this process's own.
class OwnBuildLibrary {
 public:
  OwnBuildLibrary(const std::wstring& folder, const std::wstring& name, const std::wstring& built);
  ~OwnBuildLibrary();
  OwnBuildLibrary(const OwnBuildLibrary&) = delete;
  OwnBuildLibrary& operator=(const OwnBuildLibrary&) = delete;

 private:
  std::wstring path_;
  std::wstring aside_;
};

// The registry view that the build under test sees for HKLM\Software and HKCR:
// KEY_WOW64_32KEY for the 32-bit build, which Windows redirects to Wow6432Node, else 0.
REGSAM ProgramView();

// A fresh, empty folder C:\pstest\<name> (whatever was there is removed first).
std::wstring FreshDir(const std::wstring& name);
void RemoveTree(const std::wstring& path);

bool Exists(const std::wstring& path);
std::string ReadBytes(const std::wstring& path);
bool WriteBytes(const std::wstring& path, const std::string& bytes);
// Copies a built program (or any file) into folder, optionally under another name.
void CopyInto(const std::wstring& source, const std::wstring& folder, const std::wstring& name = L"");

struct ProcessResult {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 0;
};
// Runs exe with the argument text and waits (killing it after timeoutMs).
ProcessResult RunProcess(const std::wstring& exe, const std::wstring& arguments = L"",
                         DWORD timeoutMs = 120000, const std::wstring& currentDir = L"");
// Starts exe and returns at once.
UniqueProcessInfo StartProcess(const std::wstring& exe, const std::wstring& arguments = L"",
                               const std::wstring& currentDir = L"");
// Waits for a process; kills it after timeoutMs. Returns its exit code.
DWORD WaitProcess(const UniqueProcessInfo& process, DWORD timeoutMs = 120000);

// Registry of the current user.
void DeleteProductKey();                       // Software\Orvane\Parcel Studio2, whole
void CreateUpdateKey();                        // ...\Update, empty
void SetCommandList(const std::vector<std::wstring>& commands);  // replaces every value
void SetCommandValueRaw(long index, DWORD type, const void* data, DWORD bytes);
std::vector<std::wstring> ReadCommandValues(); // q7cmd0.. up to the first gap
bool CommandValueExists(long index);
void SetDataDir(const std::wstring& folder);
void SetSiteId(DWORD site);
// Wine's per-program Windows version, e.g. SetWineVersion(L"Helper.exe", L"win98").
void SetWineVersion(const std::wstring& exeName, const std::wstring& version);

// The system's US English text for a code, as Helper logs it (empty when there is none).
std::wstring SystemText(DWORD code);
// Appends the entry a failure logs, "context - system text", when the code has a text:
// without one, the failure writes no entry.
void AddErrorLine(std::vector<std::wstring>& lines, const std::wstring& context, DWORD code);
// A log text as Helper writes it: ANSI, every LF as CR LF.
std::string AnsiLine(const std::wstring& text);
// The expected log of these entries, each "[T] " + text + CR LF.
std::string ExpectedLog(const std::vector<std::wstring>& entries);
// The log with every time stamp replaced by "[T] "; fails the test on a malformed stamp.
std::string NormalizedLog(const std::wstring& path);
// The text's lines, each without its CR LF.
std::vector<std::string> Lines(const std::string& bytes);
// A text as PostSetup logs it: each unit up to U+00FF as that byte, any other as "?".
std::string Latin1(const std::wstring& text);

// An environment variable of this process; empty when it is not set.
std::wstring Env(const wchar_t* name);
// The names in a folder that begin with prefix.
std::vector<std::wstring> NamesStarting(const std::wstring& folder, const std::wstring& prefix);

// A program folder with Helper.exe, the English language library mres000.dll (site 0:
// with DefaultSiteId unset a run logs that it could not be read) and what else is named.
struct StagedHelper {
  std::wstring folder;
  std::wstring exe;
  std::wstring log;  // the log path when DataDir is not set
};
StagedHelper StageHelper(const std::wstring& name, const std::vector<std::wstring>& extras = {});

}  // namespace pstest
