#include "helper/update/helper_mutex.h"

#include <sddl.h>

#include <vector>

#include "helper/base/windows_family.h"

namespace {

std::optional<std::wstring> CurrentUserSid() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return std::nullopt;
  DWORD bytes = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes);
  if (bytes == 0) return std::nullopt;
  // DWORD-sized elements keep the TOKEN_USER record aligned.
  std::vector<DWORD> buffer((bytes + sizeof(DWORD) - 1) / sizeof(DWORD));
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)),
                           &bytes)) {
    return std::nullopt;
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
  const UniqueLocal owned(text);
  return std::wstring(text);
}

}  // namespace

std::wstring HelperMutexNameFor(bool windows9x, std::optional<std::wstring_view> userSid) {
  std::wstring name = windows9x ? L"" : L"Local\\";
  name += kHelperMutexBase;
  if (userSid && !userSid->empty()) {
    name += L' ';
    name += *userSid;
  }
  return name;
}

std::wstring HelperMutexName() {
  const int family = GetWindowsFamily();
  const bool windows9x = family == Win95 || family == Win98 || family == WinME;
  const std::optional<std::wstring> sid = CurrentUserSid();
  if (!sid) return HelperMutexNameFor(windows9x, std::nullopt);
  return HelperMutexNameFor(windows9x, std::wstring_view(*sid));
}

HelperMutex TakeHelperMutex() {
  HelperMutex mutex;
  mutex.name = HelperMutexName();
  mutex.handle.reset(CreateMutexW(nullptr, FALSE, mutex.name.c_str()));
  mutex.error = GetLastError();
  if (mutex.handle && mutex.error != ERROR_ALREADY_EXISTS) mutex.error = ERROR_SUCCESS;
  // An existing mutex is another Helper's: this handle must not keep it alive after that
  // Helper has ended.
  if (mutex.error == ERROR_ALREADY_EXISTS) mutex.handle.reset();
  return mutex;
}

std::wstring BusyLogPath(const std::wstring& logPath) {
  const size_t slash = logPath.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : logPath.substr(0, slash + 1);
  return folder + kBusyLogFileName;
}
