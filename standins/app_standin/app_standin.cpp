// AppStandIn: plays the application's part for Helper, from the command line, so that an
// update can be handed to Helper and tried out by hand or from a test.
//
//   AppStandIn set-list <command text>...   replace the command list (q7cmd0, q7cmd1, ...)
//   AppStandIn set-list --file <list file>  the same, one command per line of a UTF-8 file
//   AppStandIn show-list                    print the command values, and where Helper stops
//   AppStandIn check [--file <list file>] [--no-file-checks]
//                                           name every flaw of the list (the registry's, or
//                                           the one a list file would write)
//   AppStandIn clear-list                   delete every q7cmdN value
//   AppStandIn set-datadir <folder>         write DataDir
//   AppStandIn set-site <number>            write DefaultSiteId (REG_DWORD)
//   AppStandIn hold [--mutex NAME]... [--denied-mutex NAME]... [--window CLASS]
//                   [--lock FILE]... [--ready-event NAME] [--seconds N]
//       holds the named mutexes (a denied one with an access list that lets no other
//       program open it, as an application running elevated or as another user), a
//       top-level window of that class and files opened without sharing until the window
//       is closed (WM_CLOSE), N seconds pass, or the process is ended (Ctrl+C). Signals
//       the ready event once everything is held.
//
// Exit codes: 0 done (check: no flaw found); 1 show-list or check found no update key,
// or check found a flaw; 2 wrong arguments or a failure (reported on the error output).
#include <windows.h>
#include <sddl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "helper/base/registry_names.h"
#include "standins/app_standin/command_values.h"
#include "standins/app_standin/list_file.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitNoUpdateKey = 1;
constexpr int kExitFlawsFound = 1;
constexpr int kExitFailed = 2;

// Console output in full Unicode; redirected output as UTF-8.
void Write(FILE* stream, std::wstring_view text) {
  const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    DWORD written = 0;
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  if (text.empty()) return;
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return;
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr,
                      nullptr);
  fwrite(bytes.data(), 1, bytes.size(), stream);
  fflush(stream);
}

int Fail(const wchar_t* what, DWORD code) {
  Write(stderr, Format(L"AppStandIn: %ls failed (error %lu)\n", what, code));
  return kExitFailed;
}

int Usage() {
  Write(stderr,
        L"usage: AppStandIn set-list <command text>...\n"
        L"       AppStandIn set-list --file <list file>\n"
        L"       AppStandIn show-list | clear-list\n"
        L"       AppStandIn check [--file <list file>] [--no-file-checks]\n"
        L"       AppStandIn set-datadir <folder> | set-site <number>\n"
        L"       AppStandIn hold [--mutex NAME]... [--denied-mutex NAME]... [--window CLASS] [--lock FILE]...\n"
        L"                       [--ready-event NAME] [--seconds N]\n");
  return kExitFailed;
}

UniqueKey CreateKey(const wchar_t* path, LSTATUS& status) {
  UniqueKey key;
  status = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                           nullptr);
  return key;
}

std::optional<std::string> ReadFileBytes(const wchar_t* path, DWORD& error) {
  UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = GetLastError();
    return std::nullopt;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) {
    error = GetLastError();
    return std::nullopt;
  }
  if (size.QuadPart > static_cast<LONGLONG>(kMaxListFileBytes)) {
    error = ERROR_FILE_TOO_LARGE;
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!bytes.empty() && (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                         got != bytes.size())) {
    error = GetLastError();
    return std::nullopt;
  }
  return bytes;
}

int SetList(int argc, wchar_t** argv) {
  std::vector<std::wstring> texts;
  if (argc >= 1 && wcscmp(argv[0], L"--file") == 0) {
    if (argc != 2) return Usage();
    // The whole file is read and checked before the registry is touched.
    DWORD error = 0;
    const std::optional<std::string> bytes = ReadFileBytes(argv[1], error);
    if (!bytes) return Fail(Format(L"reading %ls", argv[1]).c_str(), error);
    std::optional<std::vector<std::wstring>> lines = CommandsFromListFile(*bytes);
    if (!lines) {
      Write(stderr, Format(L"AppStandIn: %ls is not UTF-8 text; the command list is unchanged\n", argv[1]));
      return kExitFailed;
    }
    texts = std::move(*lines);
  } else {
    for (int i = 0; i < argc; ++i) texts.emplace_back(argv[i]);
  }
  LSTATUS status = ERROR_SUCCESS;
  UniqueKey key = CreateKey(kUpdateKey, status);
  if (!key) return Fail(L"RegCreateKeyExW", static_cast<DWORD>(status));
  status = WriteCommandValues(key.get(), texts);
  return status == ERROR_SUCCESS ? kExitDone : Fail(L"writing the command values", static_cast<DWORD>(status));
}

int ShowList() {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
    Write(stdout, L"(no update key)\n");
    return kExitNoUpdateKey;
  }
  Write(stdout, DescribeCommandValues(key.get()));
  return kExitDone;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The list in the registry, or the one a list file would write, through Helper's own
// reading; every flaw on its own line, then a count.
int Check(int argc, wchar_t** argv) {
  const wchar_t* listFile = nullptr;
  bool fileChecks = true;
  for (int i = 0; i < argc; ++i) {
    if (wcscmp(argv[i], L"--file") == 0 && i + 1 < argc && !listFile) {
      listFile = argv[++i];
    } else if (wcscmp(argv[i], L"--no-file-checks") == 0 && fileChecks) {
      fileChecks = false;
    } else {
      return Usage();
    }
  }
  std::vector<ListEntry> entries;
  if (listFile) {
    DWORD error = 0;
    const std::optional<std::string> bytes = ReadFileBytes(listFile, error);
    if (!bytes) return Fail(Format(L"reading %ls", listFile).c_str(), error);
    const std::optional<std::vector<ListFileLine>> lines = ListFileLines(*bytes);
    if (!lines) {
      Write(stderr, Format(L"AppStandIn: %ls is not UTF-8 text\n", listFile));
      return kExitFailed;
    }
    for (size_t i = 0; i < lines->size(); ++i) {
      entries.push_back(ListFileEntry((*lines)[i].number, static_cast<long>(i), (*lines)[i].text));
    }
  } else {
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
      Write(stdout, L"(no update key): Helper ends at once, with exit code -1\n");
      return kExitNoUpdateKey;
    }
    entries = ReadListEntries(key.get());
  }
  FileProbe probe;
  if (fileChecks) probe = FileProbe{IsFile, IsFolder};
  const size_t values = entries.size();
  const std::vector<std::wstring> flaws = CheckCommandList(std::move(entries), probe);
  std::wstring out;
  for (const std::wstring& flaw : flaws) out += flaw + L"\n";
  const unsigned long count = static_cast<unsigned long>(values);
  if (flaws.empty()) {
    out += Format(L"No flaws in %lu command value%ls.\n", count, count == 1 ? L"" : L"s");
  } else {
    out += Format(L"%lu flaw%ls in %lu command value%ls.\n", static_cast<unsigned long>(flaws.size()),
                  flaws.size() == 1 ? L"" : L"s", count, count == 1 ? L"" : L"s");
  }
  Write(stdout, out);
  return flaws.empty() ? kExitDone : kExitFlawsFound;
}

int ClearList() {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) {
    return kExitDone;
  }
  const LSTATUS status = ClearCommandValues(key.get());
  return status == ERROR_SUCCESS ? kExitDone : Fail(L"RegDeleteValueW", static_cast<DWORD>(status));
}

int SetValue(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
  LSTATUS status = ERROR_SUCCESS;
  UniqueKey key = CreateKey(kProductKey, status);
  if (!key) return Fail(L"RegCreateKeyExW", static_cast<DWORD>(status));
  status = RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), bytes);
  return status == ERROR_SUCCESS ? kExitDone : Fail(L"RegSetValueExW", static_cast<DWORD>(status));
}

int SetSite(const wchar_t* text) {
  wchar_t* end = nullptr;
  errno = 0;
  const long long site = std::wcstoll(text, &end, 10);
  if (end == text || *end != L'\0' || errno != 0 || site < INT32_MIN || site > UINT32_MAX) return Usage();
  const DWORD value = static_cast<DWORD>(site);
  return SetValue(L"DefaultSiteId", REG_DWORD, &value, sizeof(value));
}

LRESULT CALLBACK HoldWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A mutex that denies every access to everyone but the system: another program's
// CreateMutexW or OpenMutexW of the name fails with ERROR_ACCESS_DENIED, as it does for
// the mutex of a program running elevated or as another user.
HANDLE CreateDeniedMutex(const wchar_t* name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;GA;;;WD)(A;;GA;;;SY)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return nullptr;
  }
  const UniqueLocal owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  return CreateMutexW(&attributes, FALSE, name);
}

int Hold(int argc, wchar_t** argv) {
  std::vector<UniqueHandle> mutexes;
  std::vector<UniqueFile> files;
  std::wstring windowClass, readyEvent, held;
  DWORD seconds = 0;
  if (argc % 2 != 0) return Usage();
  for (int i = 0; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i];
    const wchar_t* value = argv[i + 1];
    if (option == L"--mutex" || option == L"--denied-mutex") {
      const bool denied = option == L"--denied-mutex";
      UniqueHandle m(denied ? CreateDeniedMutex(value) : CreateMutexW(nullptr, FALSE, value));
      if (!m) return Fail(L"CreateMutexW", GetLastError());
      mutexes.push_back(std::move(m));
      held += Format(denied ? L"  mutex \"%ls\", which no other program may open\n" : L"  mutex \"%ls\"\n", value);
    } else if (option == L"--lock") {
      UniqueFile f(CreateFileW(value, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!f) return Fail(Format(L"opening %ls", value).c_str(), GetLastError());
      files.push_back(std::move(f));
      held += Format(L"  file \"%ls\", open without sharing\n", value);
    } else if (option == L"--window") {
      windowClass = value;
    } else if (option == L"--ready-event") {
      readyEvent = value;
    } else if (option == L"--seconds") {
      wchar_t* end = nullptr;
      const unsigned long n = std::wcstoul(value, &end, 10);
      if (end == value || *end != L'\0' || n == 0 || n > 24UL * 60 * 60) return Usage();
      seconds = static_cast<DWORD>(n);
    } else {
      Write(stderr, Format(L"AppStandIn: unknown option %ls\n", option.c_str()));
      return Usage();
    }
  }
  HWND window = nullptr;
  if (!windowClass.empty()) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = HoldWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = windowClass.c_str();
    if (!RegisterClassW(&wc)) return Fail(L"RegisterClassW", GetLastError());
    window = CreateWindowExW(0, windowClass.c_str(), L"Parcel Studio", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                             nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return Fail(L"CreateWindowExW", GetLastError());
    held += Format(L"  a window of the class \"%ls\"\n", windowClass.c_str());
  }
  Write(stdout, L"AppStandIn holds:\n" + held +
                    (seconds ? Format(L"for %lu seconds", static_cast<unsigned long>(seconds))
                             : std::wstring(L"until it is ended")) +
                    L" (Ctrl+C ends it at once).\n");
  if (!readyEvent.empty()) {
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyEvent.c_str()));
    if (ready) SetEvent(ready.get());
    // Kept open so that the signalled event outlives this call.
    ready.release();
  }
  const ULONGLONG deadline = seconds ? GetTickCount64() + seconds * 1000ULL : 0;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return kExitDone;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (deadline && GetTickCount64() >= deadline) return kExitDone;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring verb = argv[1];
  if (verb == L"set-list") return SetList(argc - 2, argv + 2);
  if (verb == L"show-list" && argc == 2) return ShowList();
  if (verb == L"check") return Check(argc - 2, argv + 2);
  if (verb == L"clear-list" && argc == 2) return ClearList();
  if (verb == L"set-datadir" && argc == 3) {
    return SetValue(L"DataDir", REG_SZ, argv[2], static_cast<DWORD>((wcslen(argv[2]) + 1) * sizeof(wchar_t)));
  }
  if (verb == L"set-site" && argc == 3) return SetSite(argv[2]);
  if (verb == L"hold") return Hold(argc - 2, argv + 2);
  return Usage();
}
