// FollowUpStandIn: the program a run command starts. Started without arguments, as
// Helper starts it, it writes "<its own path without .exe>.trace" beside itself: a line
// "started", then its arguments and current folder, and the variable PARCEL_UPDATE of its
// environment when it has one (what an application can hand its own restart through
// Helper), and ends. The arguments, not the command line: Windows and Wine spell the
// command line of a program started without one differently (Wine quotes the path). A copy under another name leaves a trace of that name, so several
// copies tell apart which one ran.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "common/text_format.h"
#include "common/unique_handle.h"

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                        nullptr, nullptr);
  }
  return bytes;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t module[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  std::wstring trace(module, n);
  const size_t dot = trace.rfind(L'.');
  if (dot != std::wstring::npos && trace.find(L'\\', dot) == std::wstring::npos) trace.resize(dot);
  trace += L".trace";

  wchar_t folder[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, folder);
  std::wstring arguments;
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  UniqueLocal owned(words);
  for (int i = 1; words && i < count; ++i) arguments += Format(L" \"%ls\"", words[i]);
  std::wstring text = Format(L"started\r\narguments:%ls\r\ncurrent folder: %ls\r\n",
                             arguments.empty() ? L" none" : arguments.c_str(), folder);
  wchar_t handedOver[1024] = {};
  const DWORD units = GetEnvironmentVariableW(L"PARCEL_UPDATE", handedOver, 1024);
  if (units > 0 && units < 1024) text += Format(L"PARCEL_UPDATE=%ls\r\n", handedOver);
  UniqueFile file(CreateFileW(trace.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 3;
  const std::string bytes = Utf8(text);
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ? 0 : 4;
}
