#pragma once
// The Visual C++ 2008 runtime the application needs: detection through Windows Installer
// and the side-by-side folders, its installer, and the Run entry for "-redist".
#include <cstddef>
#include <string>
#include <string_view>

// The runtime's product code as Windows Installer knows it.
inline constexpr wchar_t kRuntimeProductCode[] = L"{1F1C2DFC-2D24-3E06-BCB8-725134ADF989}";
// Log texts of the checks and start routines are built in this many units (255 and the
// terminator); a longer text is cut there.
inline constexpr size_t kRuntimeLogUnits = 256;

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValueName[] = L"ParcelStudio Upgrade Helper";

// True when Windows Installer knows the runtime's product (state 5 or 3), otherwise when
// %windir%\WinSxS holds a CRT folder with msvcp90.dll and msvcr90.dll and an MFC folder
// with mfc90u.dll. Logs the installer state and every folder it examines. False when
// "windir" is not set or the folder cannot be listed.
bool IsRuntimeInstalled(const std::wstring& logPath);

// True when Windows Installer reports productCode in state 5 (default) or 3 (local).
// Logs "INSTALLSTATE: %d for %s"; false without a log line when msi.dll or its query is
// not there. msi.dll is taken from the system folder only.
bool IsRuntimeProductInstalled(const std::wstring& logPath, const wchar_t* productCode);

// Runs "vcredist_x86.exe" from the program folder with "/qb!" and blocks until it ends
// (on Windows Vista through the shell, with a second attempt without the switch). True
// when an installer process ran to its end, whatever its exit code.
bool InstallRuntime(const std::wstring& logPath);

// CreateProcessW(applicationName, commandLine), handles inherited, and waits for the
// process without a time limit. True when it was created and ended. Logs either way.
bool LaunchAndWaitOnProcess(const std::wstring& logPath, const wchar_t* applicationName,
                            const wchar_t* commandLine);

// Opens file with ShellExecuteExW (verb "open", hidden, no error UI) and waits for the
// started process without a time limit. True when it was started and ended. Logs either way.
bool ShellExecuteAndWait(const std::wstring& logPath, const wchar_t* file);

// Writes the Run value that starts "<program folder>\helper.exe" -redist at every logon
// (HKLM; a 32-bit build on 64-bit Windows writes the 32-bit view, which Windows also runs
// at logon). Logs the attempt, or that the value could not be written.
void AddRunEntry(const std::wstring& logPath);

// The pieces, for tests.
enum class AssemblyFolder { kOther, kMfc, kCrt };
// Which runtime assembly a lower-cased folder name under WinSxS belongs to.
AssemblyFolder ClassifyAssemblyFolder(std::wstring_view lowerName);
// The name with the letters A to Z (and no others) turned into lower case.
std::wstring LowerAsciiLetters(std::wstring_view name);
// The Run value's text for a program folder: "<folder>\helper.exe" -redist, quoted path.
std::wstring RunEntryData(const std::wstring& programFolder);
