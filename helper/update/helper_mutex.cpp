#include "helper/update/helper_mutex.h"

#include "helper/base/running_user.h"
#include "helper/base/windows_family.h"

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
  const std::optional<std::wstring> sid = RunningUserSid();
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
