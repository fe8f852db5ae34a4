#include "helper/support/runtime.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <optional>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "helper/base/find_files.h"
#include "helper/base/process_state.h"
#include "helper/base/windows_family.h"
#include "helper/support/log.h"
#include "helper/support/system_library.h"

namespace {

constexpr wchar_t kMfcPrefix[] = L"x86_microsoft.vc90.mfc_1fc8b3b9a1e18e3b_9.0.30729.4148";
constexpr wchar_t kCrtPrefix[] = L"x86_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.4148";
constexpr wchar_t kExcluded[] = L"_none_";

constexpr int kStateLocal = 3;    // INSTALLSTATE_LOCAL
constexpr int kStateDefault = 5;  // INSTALLSTATE_DEFAULT

using QueryProductState = int(WINAPI*)(const wchar_t*);

// Every text of the checks and start routines goes through here: cut at 255 units, so a
// long folder or command line shortens the entry but never overruns it.
void LogCut(const std::wstring& logPath, const wchar_t* format, const wchar_t* argument) {
  wchar_t text[kRuntimeLogUnits];
  FormatInto(text, kRuntimeLogUnits, format, argument);
  WriteLog(logPath, text);
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::wstring> EnvironmentValue(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::vector<wchar_t> buffer(needed);
  const DWORD n = GetEnvironmentVariableW(name, buffer.data(), needed);
  if (n == 0 || n >= needed) return std::nullopt;
  return std::wstring(buffer.data(), n);
}

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::wstring LowerAsciiLetters(std::wstring_view name) {
  std::wstring lower(name);
  for (wchar_t& c : lower) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return lower;
}

AssemblyFolder ClassifyAssemblyFolder(std::wstring_view lowerName) {
  if (lowerName.find(kExcluded) != std::wstring_view::npos) return AssemblyFolder::kOther;
  if (StartsWith(lowerName, kMfcPrefix)) return AssemblyFolder::kMfc;
  if (StartsWith(lowerName, kCrtPrefix)) return AssemblyFolder::kCrt;
  return AssemblyFolder::kOther;
}

std::wstring RunEntryData(const std::wstring& programFolder) {
  return Format(L"\"%ls\\helper.exe\" -redist", programFolder.c_str());
}

bool IsRuntimeProductInstalled(const std::wstring& logPath, const wchar_t* productCode) {
  UniqueModule msi = LoadSystemLibrary(L"msi.dll");
  if (!msi) return false;
  const FARPROC proc = GetProcAddress(msi.get(), "MsiQueryProductStateW");
  if (!proc) return false;
  // Through void(*)(): the one function type every other one may be cast from.
  const auto query = reinterpret_cast<QueryProductState>(reinterpret_cast<void (*)()>(proc));
  const int state = query(productCode);
  wchar_t text[kRuntimeLogUnits];
  FormatInto(text, kRuntimeLogUnits, L"INSTALLSTATE: %d for %ls", state, productCode ? productCode : L"");
  WriteLog(logPath, text);
  return state == kStateDefault || state == kStateLocal;
}

bool IsRuntimeInstalled(const std::wstring& logPath) {
  if (IsRuntimeProductInstalled(logPath, kRuntimeProductCode)) return true;

  // Without "windir" there is no side-by-side folder to list: the runtime counts as
  // missing rather than being looked for relative to the current folder.
  const std::optional<std::wstring> windir = EnvironmentValue(L"windir");
  if (!windir) return false;
  const std::wstring sideBySide = *windir + L"\\WinSxS\\";
  std::vector<std::wstring> names;
  if (!FindFiles(sideBySide + L"*", names, false)) return false;

  bool mfcFound = false;
  bool crtFound = false;
  for (const std::wstring& name : names) {
    const std::wstring lower = LowerAsciiLetters(name);
    switch (ClassifyAssemblyFolder(lower)) {
      case AssemblyFolder::kMfc: {
        const std::wstring mfc = sideBySide + lower + L"\\mfc90u.dll";
        const bool found = PathExists(mfc);
        if (found) mfcFound = true;
        LogCut(logPath, found ? L"Found: %ls" : L"Not Found: %ls", mfc.c_str());
        break;
      }
      case AssemblyFolder::kCrt: {
        const std::wstring msvcp = sideBySide + lower + L"\\msvcp90.dll";
        const std::wstring msvcr = sideBySide + lower + L"\\msvcr90.dll";
        const bool found = PathExists(msvcp) && PathExists(msvcr);
        if (found) crtFound = true;
        LogCut(logPath, found ? L"Found: %ls" : L"Not Found: %ls", msvcp.c_str());
        LogCut(logPath, found ? L"Found: %ls" : L"Not Found: %ls", msvcr.c_str());
        break;
      }
      case AssemblyFolder::kOther:
        break;
    }
  }
  return mfcFound && crtFound;
}

bool LaunchAndWaitOnProcess(const std::wstring& logPath, const wchar_t* applicationName,
                            const wchar_t* commandLine) {
  const wchar_t* shown = commandLine ? commandLine : L"";
  // CreateProcessW may write into the command line: it gets a copy of its own.
  std::vector<wchar_t> line(shown, shown + wcslen(shown) + 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(applicationName, commandLine ? line.data() : nullptr, nullptr, nullptr, TRUE,
                      0, nullptr, nullptr, &startup, &info)) {
    LogCut(logPath, L"Failed to CreateProcess %ls in LaunchAndWaitOnProcess().\n", shown);
    return false;
  }
  const UniqueProcessInfo process(info);
  if (WaitForSingleObject(process.process.get(), INFINITE) == WAIT_OBJECT_0) {
    LogCut(logPath, L"Successfully Launched %ls.\n", shown);
    return true;
  }
  LogCut(logPath, L"Failed to launch %ls.\n", shown);
  return false;
}

bool ShellExecuteAndWait(const std::wstring& logPath, const wchar_t* file) {
  const wchar_t* shown = file ? file : L"";
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof(execute);
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = L"open";
  execute.lpFile = file;
  execute.nShow = SW_HIDE;
  if (!ShellExecuteExW(&execute)) {
    LogCut(logPath, L"ShellExecuteEx(%ls) failed.\n", shown);
    return false;
  }
  const UniqueHandle process(execute.hProcess);
  if (WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0) {
    LogCut(logPath, L"ShellExecuteEx(%ls) is successful.\n", shown);
    return true;
  }
  LogCut(logPath, L"ShellExecuteEx(%ls) WaitForSingleOject() failed.\n", shown);
  return false;
}

bool InstallRuntime(const std::wstring& logPath) {
  const std::wstring& folder = State().programFolder;
  if (GetWindowsFamily() == WinVista) {
    const std::wstring withSwitch = folder + L"\\vcredist_x86.exe /qb!";
    if (ShellExecuteAndWait(logPath, withSwitch.c_str())) return true;
    const std::wstring alone = Format(L"%ls%ls", folder.c_str(), L"\\vcredist_x86.exe");
    return ShellExecuteAndWait(logPath, alone.c_str());
  }
  // The quotes keep a folder with blanks from being read as a shorter program name.
  const std::wstring commandLine = Format(L"\"%ls\\vcredist_x86.exe\" /qb!", folder.c_str());
  return LaunchAndWaitOnProcess(logPath, nullptr, commandLine.c_str());
}

void AddRunEntry(const std::wstring& logPath) {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_WRITE, key.put()) == ERROR_SUCCESS) {
    WriteLog(logPath, L"Writing Software\\Microsoft\\Windows\\CurrentVersion\\Run entry");
    const std::wstring data = RunEntryData(State().programFolder);
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    if (RegSetValueExW(key.get(), kRunValueName, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(data.c_str()), bytes) == ERROR_SUCCESS) {
      return;
    }
  }
  WriteLog(logPath, L"Cannot write Software\\Microsoft\\Windows\\CurrentVersion\\Run entry");
}
