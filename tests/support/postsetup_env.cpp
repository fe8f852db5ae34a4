#include "tests/support/postsetup_env.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "common/text_format.h"
#include "tests/support/test_env.h"

namespace pstest {

namespace {

struct NoCaseLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_LESS_THAN;
  }
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

void RemovePostSetupLog() {
  SetFileAttributesW(kPostSetupLog, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(kPostSetupLog);
  ASSERT_FALSE(Exists(kPostSetupLog));
}

std::string PostSetupLogBytes(const std::vector<std::wstring>& texts) {
  std::string bytes;
  for (const std::wstring& text : texts) {
    for (const wchar_t unit : text) {
      if (unit == L'\n') bytes += '\r';
      bytes += unit <= 0xFF ? static_cast<char>(static_cast<unsigned char>(unit)) : '?';
    }
  }
  return bytes;
}

StagedPostSetup StagePostSetup(const std::wstring& name,
                               const std::vector<std::pair<std::wstring, std::wstring>>& copies) {
  StagedPostSetup staged;
  staged.folder = FreshDir(name);
  CopyInto(BinPath(L"PostSetup.exe"), staged.folder);
  for (const auto& [built, placed] : copies) CopyInto(BinPath(built), staged.folder, placed);
  staged.exe = staged.folder + L"\\PostSetup.exe";
  return staged;
}

std::vector<wchar_t> EnvironmentBlock(
    const std::vector<std::pair<std::wstring, std::optional<std::wstring>>>& changes) {
  std::vector<std::wstring> hidden;  // "=C:=..." entries: kept first, as they are
  std::map<std::wstring, std::wstring, NoCaseLess> variables;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* p = strings; p && *p; p += wcslen(p) + 1) {
    const std::wstring entry = p;
    const size_t equals = entry.find(L'=', 1);
    if (entry[0] == L'=' || equals == std::wstring::npos) {
      hidden.push_back(entry);
      continue;
    }
    variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<wchar_t> block;
  auto add = [&block](const std::wstring& entry) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  };
  for (const std::wstring& entry : hidden) add(entry);
  for (const auto& [name, value] : variables) add(name + L"=" + value);
  block.push_back(L'\0');
  return block;
}

CapturedRun RunCaptured(const std::wstring& exe, const RunOptions& options) {
  CapturedRun run;
  static int serial = 0;
  const std::wstring outputPath =
      Format(L"C:\\pstest\\console-%lu-%d.txt", GetCurrentProcessId(), ++serial);
  CreateDirectoryW(L"C:\\pstest", nullptr);
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  UniqueFile output(CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!output) {
    ADD_FAILURE() << "CreateFileW " << Narrow(outputPath) << " error " << GetLastError();
    return run;
  }
  UniqueFile input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                               0, nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input.get();
  si.hStdOutput = output.get();
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::vector<wchar_t> environment = EnvironmentBlock(options.environment);
  std::wstring commandLine = options.commandLine;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      environment.data(), options.currentDir.empty() ? nullptr : options.currentDir.c_str(), &si, &pi)) {
    ADD_FAILURE() << "CreateProcessW " << Narrow(exe) << " error " << GetLastError();
    return run;
  }
  UniqueProcessInfo process(pi);
  output.reset();
  input.reset();
  run.started = true;
  if (WaitForSingleObject(process.process.get(), options.timeoutMs) != WAIT_OBJECT_0) {
    run.timedOut = true;
    TerminateProcess(process.process.get(), 999);
    WaitForSingleObject(process.process.get(), 5000);
  }
  GetExitCodeProcess(process.process.get(), &run.exitCode);
  run.console = ReadBytes(outputPath);
  DeleteFileW(outputPath.c_str());
  return run;
}

CapturedRun RunPostSetup(const StagedPostSetup& staged, const std::wstring& arguments,
                         std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment) {
  RunOptions options;
  options.commandLine = L"\"" + staged.exe + L"\"";
  if (!arguments.empty()) options.commandLine += L" " + arguments;
  options.currentDir = staged.folder;
  options.environment = std::move(environment);
  return RunCaptured(staged.exe, options);
}

StandIn::StandIn(const std::wstring& folder, const std::wstring& name, const std::wstring& arguments) {
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring exe = folder + L"\\" + name;
  if (!Exists(exe)) CopyInto(BinPath(L"IdleStandIn.exe"), folder, name);
  static int serial = 0;
  const std::wstring ready = Format(L"pstest-standin-ready-%lu-%d", GetCurrentProcessId(), ++serial);
  UniqueHandle readyEvent(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
  process_ = StartProcess(exe, L"--ready-event " + ready + L" --seconds 600" + (arguments.empty() ? L"" : L" " + arguments),
                          folder);
  if (!process_.process) return;
  const HANDLE waits[2] = {readyEvent.get(), process_.process.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60000), WAIT_OBJECT_0)
      << "stand-in " << Narrow(exe) << " did not get ready";
}

bool StandIn::Running() const {
  return process_.process && WaitForSingleObject(process_.process.get(), 0) == WAIT_TIMEOUT;
}

int StandIn::Bits() const {
  BOOL wow64 = FALSE;
  EXPECT_TRUE(IsWow64Process(process_.process.get(), &wow64)) << "IsWow64Process error " << GetLastError();
  return wow64 ? 32 : 64;
}

void StandIn::End() {
  if (!process_.process) return;
  TerminateProcess(process_.process.get(), 0);
  WaitForSingleObject(process_.process.get(), 10000);
  process_ = UniqueProcessInfo();
}

namespace {
constexpr wchar_t kDhtmlEditClass[] = L"{2D360200-FFF5-11d1-8D03-00A0C959BC0A}";
}

bool DhtmlEditKeyExists() {
  UniqueKey key;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kDhtmlEditClass).c_str(), 0,
                       KEY_READ | ProgramView(), key.put()) == ERROR_SUCCESS;
}

void RemoveDhtmlEditKey() {
  // From both views of HKCR\CLSID: Wine registers its own component in each.
  for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    UniqueKey classes;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ALL_ACCESS | view, classes.put()) == ERROR_SUCCESS) {
      RegDeleteTreeW(classes.get(), kDhtmlEditClass);
    }
  }
  ASSERT_FALSE(DhtmlEditKeyExists());
}

void UninstallDhtmlEditPackage(const std::wstring& package) {
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const ProcessResult r =
      RunProcess(std::wstring(system) + L"\\msiexec.exe", L"/x \"" + package + L"\" /qn", 120000);
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut);
}

long InstallReturnCode(const std::string& log) {
  static const std::regex line("Vista DhtmlEd\\.msi installation return code (-?[0-9]+)\\.\r\n");
  std::smatch match;
  if (!std::regex_search(log, match, line)) return -1;
  return std::stol(match[1].str());
}

void ClearWineVersion(const std::wstring& exeName) {
  RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Wine\\AppDefaults\\" + exeName).c_str());
}

std::wstring OwnAccountName() {
  wchar_t name[256] = {};
  DWORD units = 256;
  return GetUserNameW(name, &units) ? std::wstring(name) : std::wstring();
}

std::wstring OwnComputerName() {
  wchar_t name[256] = {};
  DWORD units = 256;
  return GetComputerNameW(name, &units) ? std::wstring(name) : std::wstring();
}

std::wstring OwnSid() {
  UniqueHandle token;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put());
  BYTE buffer[512];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return L"";
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  std::wstring sid = text ? text : L"";
  LocalFree(text);
  return sid;
}

}  // namespace pstest
