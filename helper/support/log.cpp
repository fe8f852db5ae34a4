#include "helper/support/log.h"

#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "helper/base/process_state.h"
#include "helper/base/registry_names.h"

namespace {

// The longest usable DataDir: the log path adds "\" and "ps.upgrd.log" and must fit 259.
constexpr size_t kMaxLogPathUnits = kPathUnits - 1;

std::optional<std::wstring> ReadDataDir() {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  wchar_t buffer[kDataDirUnits] = {};
  DWORD size = kDataDirBytes;
  if (RegQueryValueExW(key.get(), L"DataDir", nullptr, nullptr,
                       reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text = TextFromBytes(buffer, size);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::wstring ProgramFolderFromModulePath(std::wstring_view modulePath) {
  // Drive and directory of the path; the one trailing separator of the directory goes.
  const size_t last = modulePath.find_last_of(L"\\/");
  if (last == std::wstring_view::npos) {
    if (modulePath.size() >= 2 && modulePath[1] == L':') return std::wstring(modulePath.substr(0, 2));
    return std::wstring();
  }
  return std::wstring(modulePath.substr(0, last));
}

std::optional<std::wstring> LogPathFromModulePath(std::wstring_view modulePath) {
  std::wstring path = ProgramFolderFromModulePath(modulePath) + L"\\" + kLogFileName;
  if (path.size() > kMaxLogPathUnits) return std::nullopt;
  return path;
}

std::optional<std::wstring> GetLogPath(HINSTANCE module) {
  if (std::optional<std::wstring> dataDir = ReadDataDir()) {
    std::wstring path = *dataDir + L"\\" + kLogFileName;
    // A data folder too long for a 259-unit log path is not usable: the log (and the
    // backup folder, which follows the data folder) stay in the program folder.
    if (path.size() <= kMaxLogPathUnits) {
      State().dataFolder = *dataDir;
      return path;
    }
  }
  wchar_t modulePath[kPathUnits] = {};
  const DWORD n = GetModuleFileNameW(module, modulePath, kPathUnits - 2);
  // A cut module path would name another folder: treat it like an unreadable one.
  if (n == 0 || n >= kPathUnits - 2) return std::nullopt;
  return LogPathFromModulePath(std::wstring_view(modulePath, n));
}

std::string BuildLogLine(const SYSTEMTIME& time, std::wstring_view text) {
  const LogTime stamp{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
  const std::wstring line = LogLineUnits(stamp, text);
  std::string bytes;
  const int needed = WideCharToMultiByte(CP_ACP, 0, line.data(), static_cast<int>(line.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (needed > 0) {
    bytes.resize(static_cast<size_t>(needed));
    WideCharToMultiByte(CP_ACP, 0, line.data(), static_cast<int>(line.size()), bytes.data(), needed,
                        nullptr, nullptr);
  }
  return FinishLogLineBytes(std::move(bytes), [](unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; });
}

void WriteLog(const std::wstring& logPath, std::wstring_view text) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::string line = BuildLogLine(now, text);
  const DWORD saved = GetLastError();
  UniqueFile file(CreateFileW(logPath.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) {
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  file.reset();
  // Logging must not disturb the caller's last error.
  SetLastError(saved);
}

DWORD LogLastError(const wchar_t* context) {
  const DWORD code = GetLastError();
  wchar_t* systemText = nullptr;
  // IGNORE_INSERTS: a system text with %1-style inserts would otherwise read arguments
  // that are not there.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<LPWSTR>(&systemText), 0, nullptr);
  UniqueLocal owned(systemText);
  if (length == 0 || systemText == nullptr) {
    SetLastError(code);
    return code;
  }
  const std::optional<std::wstring> logPath = GetLogPath(State().instance);
  if (logPath) {
    // The entry is held in 2048 units; a longer one is cut there.
    const std::wstring entry = context ? FormatCut(kLogEntryUnits, L"%ls - %ls", context, systemText)
                                       : FormatCut(kLogEntryUnits, L"%ls", systemText);
    WriteLog(*logPath, entry);
  }
  SetLastError(code);
  return code;
}
