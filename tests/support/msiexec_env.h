#pragma once
// What the installer tests share: runs of the prefix's own msiexec with a verbose log, the
// actions that log names, and what a package or an installation left (the package's
// properties, the products registered, the processes still running). Programs that use
// it link msi.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/postsetup_env.h"

namespace pstest {

// msiexec with these arguments, silent (/qn), with a verbose log at logPath; waits up to
// five minutes. Its exit code (as GetExitCodeProcess reads it), the log's text, and the
// log's "Action start" and "Action ended" lines as "start <action>" and "ended <action>".
struct MsiRun {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 0;
  std::string log;
  std::vector<std::string> events;
};
MsiRun RunMsiexec(const std::wstring& arguments, const std::wstring& logPath);
std::vector<std::string> ActionEvents(const std::string& log);
// Whether these events occur in this order (each at its last occurrence: Wine logs the
// deferred actions once while it writes the script and once as it runs them).
testing::AssertionResult InOrder(const std::vector<std::string>& events, const std::vector<std::string>& order);
bool Contains(const std::vector<std::string>& lines, const std::string& line);

// A property of the package (its Property table); empty when it cannot be read.
std::wstring PackageProperty(const std::wstring& package, const wchar_t* name);
// The DisplayVersion of every product registered for removal under our product's name
// (the Uninstall key, in the 32-bit view that a 32-bit package writes).
std::vector<std::wstring> RegisteredVersions();
// A DWORD value of a product's Uninstall key (32-bit view); -1 when there is none.
long UninstallDword(const std::wstring& productCode, const wchar_t* name);
// The installed products registered under an upgrade code.
std::vector<std::wstring> RelatedProducts(const std::wstring& upgradeCode);

// How many running processes have this file name (compared without regard to case).
int ProcessCount(const wchar_t* name);

// The access an allowed entry for Everyone gives on path (0 when there is none). Wine keeps
// a grant as Unix mode bits: full control reads back without WRITE_DAC and WRITE_OWNER.
ACCESS_MASK EveryoneAccess(const std::wstring& path);
inline constexpr ACCESS_MASK kFullControlKept = FILE_ALL_ACCESS & ~(WRITE_DAC | WRITE_OWNER);

// Helper's Run value (HKLM ...\Run, "ParcelStudio Upgrade Helper"), in the 32-bit view
// where the shipped Helper writes it: its text, empty when it is not there.
std::wstring HelperRunValue();
void SetHelperRunValue(const std::wstring& text);

// The installer tests' frame: the shipped 32-bit build's ParcelStudio.msi, installed as on
// 64-bit Windows into Program Files (x86), with a 64-bit stand-in named Explorer.EXE playing
// the user's shell so that PostSetup finds the logged-on user; PostSetup's log, the
// product's key and the DHTML class (Wine registers its own) removed first.
class InstallerTest : public testing::Test {
 protected:
  void SetUp() override;

  // PostSetup's log's lines from index `from` on.
  std::vector<std::string> LogFrom(size_t from) const;
  std::string ArgumentLine(const wchar_t* argument) const;
  std::string LogonLine() const;
  // PostSetup's lines for "I" alone.
  std::vector<std::string> InstallLines() const;

  // msiexec with these arguments and a verbose log `name`.log in the test's folder;
  // expects the exit code and prints the log when it differs.
  MsiRun Msi(const std::wstring& arguments, const std::wstring& name, DWORD expected = 0) const;

  // Waits until "D", started without waiting by the installation that put lines from index
  // `from` into PostSetup's log, has finished: it found the DHTML component, or it started
  // the DHTML package and logged that installation's return code.
  bool WaitForDhtmlEdit(size_t from) const;
  // Registers the DHTML class as its package does: the class key with its name, in the
  // 32-bit view that PostSetup reads. Wine's msiexec searches the 64-bit view for a 32-bit
  // package (Windows the 32-bit view, as the package asks), so the key goes there too.
  void RegisterDhtmlClass() const;
  // "D" did not run for the installation that put lines from index `from` into the log:
  // no PostSetup.exe left running (D would be in its first pause) and no second msiexec,
  // and no "D" line in PostSetup's log.
  testing::AssertionResult NoDhtmlEditRun(const MsiRun& run, size_t from) const;

  std::wstring package_, installDir_, dataDir_, postSetup_, user_, computer_, work_;
  StandIn shell_;
};

// The files the package puts into the install folder.
inline const wchar_t* const kInstalledFiles[] = {L"Helper.exe",     L"Update.exe",       L"PostSetup.exe",
                                                 L"mres000.dll",    L"AppStandIn.exe",   L"vcredist_x86.exe",
                                                 L"DhtmlEd.msi"};

}  // namespace pstest
