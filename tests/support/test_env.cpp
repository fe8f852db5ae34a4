#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <cstdint>
#include <cstring>
#include <regex>

#include "common/text_format.h"

namespace pstest {

namespace {
constexpr wchar_t kProductKey[] = L"Software\\Orvane\\Parcel Studio2";
constexpr wchar_t kUpdateKey[] = L"Software\\Orvane\\Parcel Studio2\\Update";

UniqueKey CreateKey(HKEY root, const std::wstring& path) {
  UniqueKey key;
  const LSTATUS s = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    key.put(), nullptr);
  EXPECT_EQ(s, ERROR_SUCCESS) << "RegCreateKeyExW " << std::string(path.begin(), path.end());
  return key;
}
}  // namespace

std::wstring BinDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.find_last_of(L"\\/"));
}

std::wstring ProgramDir() {
  // An environment value holds at most 32,767 units. A value that cannot be read must not
  // turn a run against the shipped build into one against this build unnoticed.
  static wchar_t dir[32767];
  const DWORD n = GetEnvironmentVariableW(L"PS_PROGRAM_DIR", dir, 32767);
  if (n == 0) return BinDir();
  EXPECT_LT(n, 32767u) << "PS_PROGRAM_DIR cannot be read";
  return n < 32767 ? std::wstring(dir, n) : BinDir();
}

namespace {

bool ProgramUnderTest(const std::wstring& name) {
  // The programs built from the product's code, and what only they load; "next" is the
  // folder of the next release's programs, which the upgrade package carries.
  static const wchar_t* const kPrograms[] = {
      L"Helper.exe",       L"HelperTestBuild.exe",     L"PostSetup.exe",           L"Update.exe",
      L"FileOpsDriver.exe", L"DialogHost.exe",         L"DllSearchProbe.exe",      L"DhtmlEd.msi",
      L"ParcelStudio.msi", L"ParcelStudioUpgrade.msi", L"ParcelStudioRebuild.msi", L"LogLineDriver.exe",
      L"next"};
  for (const wchar_t* program : kPrograms) {
    if (name == program) return true;
  }
  return name.size() > 4 && name.compare(name.size() - 4, 4, L".dll") == 0;
}

// A run against another build than the test program's own must meet that build: a test
// program that never asks for a program under test proves nothing about it.
bool programTaken = false;

class ProgramTakenCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    if (ProgramDir() == BinDir() || programTaken) return;
    if (::testing::GTEST_FLAG(filter) != "*") return;
    ADD_FAILURE() << "this test program ran against the build in PS_PROGRAM_DIR but took no program "
                     "from it: run it against its own build only";
  }
};
[[maybe_unused]] ::testing::Environment* const programTakenCheck =
    ::testing::AddGlobalTestEnvironment(new ProgramTakenCheck);

}  // namespace

std::wstring BinPath(const std::wstring& name) {
  if (!ProgramUnderTest(name)) return BinDir() + L"\\" + name;
  programTaken = true;
  return ProgramDir() + L"\\" + name;
}

int ProgramBits() {
  static const int bits = [] {
    // The PE header's machine field: IMAGE_FILE_MACHINE_I386 or AMD64.
    const std::string bytes = ReadBytes(ProgramDir() + L"\\PostSetup.exe");
    if (bytes.size() < 0x40) return 0;
    uint32_t pe = 0;
    std::memcpy(&pe, bytes.data() + 0x3C, sizeof(pe));
    if (bytes.size() < size_t{pe} + 6) return 0;
    uint16_t machine = 0;
    std::memcpy(&machine, bytes.data() + pe + 4, sizeof(machine));
    return machine == IMAGE_FILE_MACHINE_I386 ? 32 : machine == IMAGE_FILE_MACHINE_AMD64 ? 64 : 0;
  }();
  EXPECT_NE(bits, 0) << "cannot read the width of the build under test";
  return bits;
}

OwnBuildLibrary::OwnBuildLibrary(const std::wstring& folder, const std::wstring& name, const std::wstring& built) {
  if (ProgramDir() == BinDir()) return;
  path_ = folder + L"\\" + name;
  aside_ = path_ + L".under-test";
  EXPECT_TRUE(MoveFileExW(path_.c_str(), aside_.c_str(), MOVEFILE_REPLACE_EXISTING))
      << "MoveFileExW " << std::string(path_.begin(), path_.end()) << " error " << GetLastError();
  CopyInto(BinDir() + L"\\" + built, folder, name);
}

OwnBuildLibrary::~OwnBuildLibrary() {
  if (path_.empty()) return;
  EXPECT_TRUE(MoveFileExW(aside_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING))
      << "MoveFileExW " << std::string(aside_.begin(), aside_.end()) << " error " << GetLastError();
}

REGSAM ProgramView() { return ProgramBits() == 32 ? KEY_WOW64_32KEY : 0; }

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW((path + L"\\*").c_str(), &data));
  if (find) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find.get(), &data));
  }
  find.reset();
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(path.c_str());
}

std::wstring FreshDir(const std::wstring& name) {
  CreateDirectoryW(L"C:\\pstest", nullptr);
  const std::wstring dir = L"C:\\pstest\\" + name;
  RemoveTree(dir);
  EXPECT_TRUE(CreateDirectoryW(dir.c_str(), nullptr)) << "CreateDirectoryW error " << GetLastError();
  return dir;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadBytes(const std::wstring& path) {
  // Sharing deletion too: a test that looks at a file while Helper runs must not keep
  // Helper from replacing it (a replacement renames over the file).
  UniqueFile f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
  if (!f) return std::string();
  std::string bytes;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
  return bytes;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  UniqueFile f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
  if (!f) return false;
  DWORD written = 0;
  return WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

void CopyInto(const std::wstring& source, const std::wstring& folder, const std::wstring& name) {
  std::wstring target = name;
  if (target.empty()) target = source.substr(source.find_last_of(L"\\/") + 1);
  const std::wstring dest = folder + L"\\" + target;
  ASSERT_TRUE(CopyFileW(source.c_str(), dest.c_str(), FALSE))
      << "CopyFileW to " << std::string(dest.begin(), dest.end()) << " error " << GetLastError();
}

UniqueProcessInfo StartProcess(const std::wstring& exe, const std::wstring& arguments,
                               const std::wstring& currentDir) {
  std::wstring commandLine = L"\"" + exe + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // Wine fails a process start now and then with 1359 (internal error) when the machine
  // is loaded; a start that fails so is tried again, a few times.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       currentDir.empty() ? nullptr : currentDir.c_str(), &si, &pi)) {
      return UniqueProcessInfo(pi);
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
    Sleep(200);
  }
  ADD_FAILURE() << "CreateProcessW " << std::string(exe.begin(), exe.end()) << " error " << error;
  return UniqueProcessInfo();
}

DWORD WaitProcess(const UniqueProcessInfo& process, DWORD timeoutMs) {
  if (!process.process) return static_cast<DWORD>(-2);
  if (WaitForSingleObject(process.process.get(), timeoutMs) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "process did not end within " << timeoutMs << " ms";
    TerminateProcess(process.process.get(), 999);
    WaitForSingleObject(process.process.get(), 5000);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.process.get(), &code);
  return code;
}

ProcessResult RunProcess(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs,
                         const std::wstring& currentDir) {
  ProcessResult result;
  UniqueProcessInfo p = StartProcess(exe, arguments, currentDir);
  if (!p.process) return result;
  result.started = true;
  if (WaitForSingleObject(p.process.get(), timeoutMs) != WAIT_OBJECT_0) {
    result.timedOut = true;
    TerminateProcess(p.process.get(), 999);
    WaitForSingleObject(p.process.get(), 5000);
  }
  GetExitCodeProcess(p.process.get(), &result.exitCode);
  return result;
}

void DeleteProductKey() { RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey); }

void CreateUpdateKey() { CreateKey(HKEY_CURRENT_USER, kUpdateKey); }

void SetCommandList(const std::vector<std::wstring>& commands) {
  // The key itself stays (a caller may hold it open); only its values are replaced.
  UniqueKey key = CreateKey(HKEY_CURRENT_USER, kUpdateKey);
  for (;;) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumValueW(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (RegDeleteValueW(key.get(), name) != ERROR_SUCCESS) break;
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::wstring name = Format(L"q7cmd%ld", static_cast<long>(i));
    const DWORD bytes = static_cast<DWORD>((commands[i].size() + 1) * sizeof(wchar_t));
    ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(commands[i].c_str()), bytes),
              ERROR_SUCCESS);
  }
}

void SetCommandValueRaw(long index, DWORD type, const void* data, DWORD bytes) {
  UniqueKey key = CreateKey(HKEY_CURRENT_USER, kUpdateKey);
  const std::wstring name = Format(L"q7cmd%ld", index);
  ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes),
            ERROR_SUCCESS);
}

bool CommandValueExists(long index) {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  const std::wstring name = Format(L"q7cmd%ld", index);
  return RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::vector<std::wstring> ReadCommandValues() {
  std::vector<std::wstring> values;
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return values;
  for (long i = 0;; ++i) {
    const std::wstring name = Format(L"q7cmd%ld", i);
    BYTE data[8192];
    DWORD size = sizeof data;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, data, &size) != ERROR_SUCCESS) break;
    values.push_back(TextFromBytes(data, size));
  }
  return values;
}

void SetDataDir(const std::wstring& folder) {
  UniqueKey key = CreateKey(HKEY_CURRENT_USER, kProductKey);
  ASSERT_EQ(RegSetValueExW(key.get(), L"DataDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                           static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void SetSiteId(DWORD site) {
  UniqueKey key = CreateKey(HKEY_CURRENT_USER, kProductKey);
  ASSERT_EQ(RegSetValueExW(key.get(), L"DefaultSiteId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&site),
                           sizeof site),
            ERROR_SUCCESS);
}

void SetWineVersion(const std::wstring& exeName, const std::wstring& version) {
  UniqueKey key = CreateKey(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\" + exeName);
  ASSERT_EQ(RegSetValueExW(key.get(), L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                           static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

std::wstring SystemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring result = n ? std::wstring(text, n) : std::wstring();
  LocalFree(text);
  return result;
}

void AddErrorLine(std::vector<std::wstring>& lines, const std::wstring& context, DWORD code) {
  const std::wstring text = SystemText(code);
  if (!text.empty()) lines.push_back(context + L" - " + text);
}

std::string AnsiLine(const std::wstring& text) {
  std::wstring crlf;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) crlf.push_back(L'\r');
    crlf.push_back(text[i]);
  }
  if (crlf.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_ACP, 0, crlf.data(), static_cast<int>(crlf.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, crlf.data(), static_cast<int>(crlf.size()), bytes.data(), n, nullptr,
                      nullptr);
  return bytes;
}

std::string ExpectedLog(const std::vector<std::wstring>& entries) {
  std::string log;
  for (const std::wstring& entry : entries) log += "[T] " + AnsiLine(entry) + "\r\n";
  return log;
}

std::string NormalizedLog(const std::wstring& path) {
  static const std::regex stamp(R"(\[(\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d)\] )");
  return std::regex_replace(ReadBytes(path), stamp, "[T] ");
}

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string Latin1(const std::wstring& text) {
  std::string bytes;
  for (wchar_t unit : text) bytes += unit <= 0xFF ? static_cast<char>(unit) : '?';
  return bytes;
}

std::wstring Env(const wchar_t* name) {
  std::vector<wchar_t> value(32767);
  const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  return std::wstring(value.data(), n < value.size() ? n : 0);
}

std::vector<std::wstring> NamesStarting(const std::wstring& folder, const std::wstring& prefix) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

StagedHelper StageHelper(const std::wstring& name, const std::vector<std::wstring>& extras) {
  StagedHelper staged;
  staged.folder = FreshDir(name);
  CopyInto(BinPath(L"Helper.exe"), staged.folder);
  // The English language library: without one, a run ends before it starts.
  CopyInto(BinPath(L"mres000.dll"), staged.folder);
  for (const std::wstring& extra : extras) CopyInto(BinPath(extra), staged.folder);
  staged.exe = staged.folder + L"\\Helper.exe";
  staged.log = staged.folder + L"\\ps.upgrd.log";
  return staged;
}

}  // namespace pstest
