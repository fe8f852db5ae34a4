#pragma once
// Helper's own mutex: one Helper at a time per user and session. A second Helper that
// found the list of a running one would carry it out again and, at its end, delete the
// list the application wrote meanwhile.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/unique_handle.h"

inline constexpr wchar_t kHelperMutexBase[] = L"Parcel Studio Helper";

// "Local\Parcel Studio Helper <user SID>": "Local\" (the session's namespace) only where
// Windows has namespaces, that is not on Windows 95, 98 and ME, which refuse a "\" in an
// object's name; " <SID>" only when the user's SID could be read.
std::wstring HelperMutexNameFor(bool windows9x, std::optional<std::wstring_view> userSid);

// The name above for this process: its token's user SID and the running Windows.
std::wstring HelperMutexName();

// The result of creating Helper's mutex. held: this run holds it for as long as the
// handle lives. busy: another Helper of this user holds it (it exists, or exists and may
// not be opened because that Helper runs with other rights). Neither: it could not be
// created for another reason (error says why), and the run goes on without it.
struct HelperMutex {
  UniqueHandle handle;
  std::wstring name;
  DWORD error = ERROR_SUCCESS;
  bool held() const { return static_cast<bool>(handle) && error == ERROR_SUCCESS; }
  bool busy() const { return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED; }
};

// Creates (not owned, default security) Helper's mutex. Logs nothing: the caller decides
// which log may be written.
HelperMutex TakeHelperMutex();

// The file beside the log that a Helper which found another one running writes instead
// of the log: the log path's folder and "ps.upgrd.busy.log".
inline constexpr wchar_t kBusyLogFileName[] = L"ps.upgrd.busy.log";
std::wstring BusyLogPath(const std::wstring& logPath);
