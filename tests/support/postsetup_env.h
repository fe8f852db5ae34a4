#pragma once
// What the PostSetup tests share: its staged program folder, its log, runs with a
// captured console and a changed environment, and the stand-in processes it looks for.
#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_handle.h"

namespace pstest {

// The log of every PostSetup run in the test prefix: SystemDrive is C: there.
inline constexpr wchar_t kPostSetupLog[] = L"C:\\PostSetup.log";
void RemovePostSetupLog();
// The expected bytes of these log texts: each unit up to U+00FF as that byte, any other
// as "?", every "\n" as CR LF.
std::string PostSetupLogBytes(const std::vector<std::wstring>& texts);

// A fresh folder C:\pstest\<name> with PostSetup.exe and the named copies of built files
// (built name, name in the folder).
struct StagedPostSetup {
  std::wstring folder;
  std::wstring exe;
};
StagedPostSetup StagePostSetup(const std::wstring& name,
                               const std::vector<std::pair<std::wstring, std::wstring>>& copies = {});

// A run with standard output captured in a file.
struct CapturedRun {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 0;
  std::string console;
};
struct RunOptions {
  std::wstring commandLine;  // whole, the program name as the caller writes it
  std::wstring currentDir;   // empty: the test's own
  // Environment changes: a value, or none to remove the variable.
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment;
  DWORD timeoutMs = 180000;
};
CapturedRun RunCaptured(const std::wstring& exe, const RunOptions& options);
// The staged PostSetup with these arguments (after its quoted full path), run in its own
// folder.
CapturedRun RunPostSetup(const StagedPostSetup& staged, const std::wstring& arguments,
                         std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment = {});

// An environment block of this process with the changes applied (for CreateProcessW).
std::vector<wchar_t> EnvironmentBlock(
    const std::vector<std::pair<std::wstring, std::optional<std::wstring>>>& changes);

// IdleStandIn copied into folder under name and running, with these further arguments
// (for example "--lock-token"); ended when this goes.
class StandIn {
 public:
  StandIn() = default;
  StandIn(const std::wstring& folder, const std::wstring& name, const std::wstring& arguments = L"");
  StandIn(StandIn&& other) noexcept = default;
  StandIn& operator=(StandIn&& other) noexcept = default;
  ~StandIn() { End(); }
  DWORD id() const { return process_.processId; }
  bool Running() const;
  // 32 or 64: the width the stand-in runs at (64 unless WoW64 runs it).
  int Bits() const;
  void End();

 private:
  UniqueProcessInfo process_;
};

// The DHTML Editing Component's class key (HKCR) and its stand-in package.
// In the registry view of the build under test (HKCR\CLSID has a 32-bit view of its own).
bool DhtmlEditKeyExists();
// Removes the class key, Wine's own registration of it included.
void RemoveDhtmlEditKey();
// Uninstalls the stand-in package given by path (msiexec /x), waiting for it; nothing
// happens when it is not installed.
void UninstallDhtmlEditPackage(const std::wstring& package);
// The number in the log's "installation return code" line; -1 when there is none.
long InstallReturnCode(const std::string& log);

// Wine's per-program Windows version for PostSetup.exe, and back to the prefix's own.
void ClearWineVersion(const std::wstring& exeName);

// The string form of the SID of the account this process runs as.
std::wstring OwnSid();
// The name of the account this process runs as, and the computer's name (GetUserNameW,
// GetComputerNameW); empty when the call fails.
std::wstring OwnAccountName();
std::wstring OwnComputerName();

// Waits up to timeoutMs for the condition, checking every 100 ms.
template <typename Condition>
bool WaitFor(Condition condition, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(100);
  }
}

}  // namespace pstest
