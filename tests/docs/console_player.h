#pragma once
// Plays the console examples of the documentation as a command prompt would: each line
// "C:\Folder>command" runs in that folder, and what it prints is compared with the lines
// below it. Programs are started from the prompt's folder with the command line as
// written, or, when the folder has no such program, from the system's search path (as
// "reg"); a line ending in ">nul" throws the program's standard output away, as cmd
// does, and keeps its error output. "start /wait" waits for a program, "start" leaves it
// running (until the player goes) once the mutexes, windows and locked files it was asked
// to hold (--mutex, --window, --lock) exist. The player carries out "echo %ERRORLEVEL%",
// "set NAME=value" (for the programs it starts next, until it goes), "type", "mkdir" and
// "dir /b" itself; "type" and "dir /b" give a file that is not there yet a few seconds, as
// someone at the prompt would look again for a file that a program has just started to
// write.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "tests/docs/doc_markdown.h"
#include "tests/support/test_env.h"

namespace doctest {

// One prompt line of an example and the output printed under it.
struct ConsoleStep {
  std::wstring folder;
  std::wstring command;
  std::vector<std::wstring> expected;
};

inline std::vector<ConsoleStep> ParseTranscript(const std::vector<std::wstring>& block) {
  static const std::wregex prompt(LR"(^([A-Za-z]:\\[^>]*)>(.*)$)");
  std::vector<ConsoleStep> steps;
  for (const std::wstring& line : block) {
    std::wsmatch m;
    if (std::regex_match(line, m, prompt)) {
      steps.push_back(ConsoleStep{m[1].str(), m[2].str(), {}});
    } else if (!steps.empty()) {
      steps.back().expected.push_back(line);
    } else {
      ADD_FAILURE() << "text before the first prompt: " << Utf8(line);
    }
  }
  return steps;
}

// Lines of a text, CR LF or LF, without the empty lines at its end.
inline std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

inline std::vector<std::wstring> TrimmedLines(std::vector<std::wstring> lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Time stamps of Helper's log become "[T]": they differ from run to run.
inline std::wstring WithoutTimeStamps(const std::wstring& line) {
  static const std::wregex stamp(LR"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\])");
  return std::regex_replace(line, stamp, L"[T]");
}

// The examples show Windows' US English messages; the system under test may word them
// otherwise (Wine does). Each stands for the system's own text of the same code.
inline std::wstring WithSystemTexts(std::wstring line) {
  struct Known {
    DWORD code;
    const wchar_t* windows;
  };
  static const Known kKnown[] = {
      {0, L"The operation completed successfully."},
      {2, L"The system cannot find the file specified."},
      {3, L"The system cannot find the path specified."},
      {5, L"Access is denied."},
      {32, L"The process cannot access the file because it is being used by another process."},
      {126, L"The specified module could not be found."},
      {145, L"The directory is not empty."},
      {183, L"Cannot create a file when that file already exists."},
  };
  for (const Known& known : kKnown) {
    const size_t at = line.find(known.windows);
    if (at == std::wstring::npos) continue;
    std::wstring system = pstest::SystemText(known.code);
    while (!system.empty() && (system.back() == L'\n' || system.back() == L'\r')) system.pop_back();
    line.replace(at, wcslen(known.windows), system);
  }
  return line;
}

inline std::wstring TextOfOutput(const std::string& bytes) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, 0);
  if (n > 0 || bytes.empty()) return Wide(bytes);
  // Not UTF-8: a file in the ANSI code page, such as Helper's log.
  const int m = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(m > 0 ? m : 0), L'\0');
  if (m > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), m);
  return text;
}

class ConsolePlayer {
 public:
  ConsolePlayer() = default;
  ConsolePlayer(const ConsolePlayer&) = delete;
  ConsolePlayer& operator=(const ConsolePlayer&) = delete;
  ~ConsolePlayer() {
    EndBackground();
    // The variables "set" changed go back to what the test process had.
    for (const auto& [name, value] : savedEnvironment_) {
      SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
  }

  // Runs one step and compares its output with the expected lines.
  void Play(const ConsoleStep& step) {
    SCOPED_TRACE(testing::Message() << Utf8(step.folder) << ">" << Utf8(step.command));
    const std::wstring output = Run(step.folder, step.command);
    std::vector<std::wstring> expected, actual;
    for (const std::wstring& line : TrimmedLines(step.expected)) {
      expected.push_back(WithoutTimeStamps(WithSystemTexts(line)));
    }
    for (const std::wstring& line : Lines(output)) actual.push_back(WithoutTimeStamps(line));
    EXPECT_EQ(Joined(actual), Joined(expected));
  }

  // Ends whatever "start" left running.
  void EndBackground() {
    for (UniqueProcessInfo& process : background_) {
      if (WaitForSingleObject(process.process.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process.process.get(), 0);
        WaitForSingleObject(process.process.get(), 10000);
      }
    }
    background_.clear();
  }

 private:
  static std::string Joined(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) text += Utf8(line) + "\n";
    return text;
  }

  // The first word (quotes taken off) and the rest of the line after its blanks.
  static std::wstring FirstWord(const std::wstring& line, std::wstring* rest) {
    std::wstring word;
    size_t i = 0;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      if (line[i] == L'"') {
        quoted = !quoted;
      } else if (line[i] == L' ' && !quoted) {
        break;
      } else {
        word.push_back(line[i]);
      }
    }
    while (i < line.size() && line[i] == L' ') ++i;
    if (rest) *rest = line.substr(i);
    return word;
  }

  static std::wstring InFolder(const std::wstring& folder, const std::wstring& path) {
    if (path.size() >= 2 && path[1] == L':') return path;
    return folder + L"\\" + path;
  }

  // A program named as on a command line: from the prompt's folder, ".exe" when the
  // name has no extension; a bare name the folder lacks comes from the search path.
  static std::wstring ProgramPath(const std::wstring& folder, const std::wstring& name) {
    std::wstring path = InFolder(folder, name);
    const size_t slash = path.find_last_of(L'\\');
    if (path.find(L'.', slash == std::wstring::npos ? 0 : slash) == std::wstring::npos) path += L".exe";
    if (pstest::Exists(path) || name.find_first_of(L"\\:") != std::wstring::npos) return path;
    wchar_t found[MAX_PATH] = {};
    const DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", MAX_PATH, found, nullptr);
    return n > 0 && n < MAX_PATH ? std::wstring(found, n) : path;
  }

  // "set NAME=value": the variable for every program started after it.
  void Set(const std::wstring& assignment) {
    const size_t equals = assignment.find(L'=');
    if (equals == std::wstring::npos || equals == 0) {
      ADD_FAILURE() << "set without NAME=value: " << Utf8(assignment);
      return;
    }
    const std::wstring name = assignment.substr(0, equals);
    if (savedEnvironment_.count(name) == 0) {
      wchar_t value[32767];
      const DWORD n = GetEnvironmentVariableW(name.c_str(), value, 32767);
      savedEnvironment_[name] = n > 0 && n < 32767 ? std::optional<std::wstring>(std::wstring(value, n)) : std::nullopt;
    }
    const std::wstring value = assignment.substr(equals + 1);
    EXPECT_TRUE(SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str())) << GetLastError();
  }

  std::wstring Run(const std::wstring& folder, const std::wstring& command) {
    std::wstring rest;
    const std::wstring verb = FirstWord(command, &rest);
    if (command == L"echo %ERRORLEVEL%") return std::to_wstring(static_cast<int>(lastExit_)) + L"\n";
    if (verb == L"set") {
      Set(rest);
      return std::wstring();
    }
    if (verb == L"type") return TypeFile(InFolder(folder, FirstWord(rest, nullptr)));
    if (verb == L"mkdir") {
      MakeFolders(InFolder(folder, FirstWord(rest, nullptr)));
      return std::wstring();
    }
    if (verb == L"dir") {
      std::wstring path;
      EXPECT_EQ(FirstWord(rest, &path), L"/b");
      return Listing(InFolder(folder, FirstWord(path, nullptr)));
    }
    if (verb == L"start") {
      std::wstring line = rest;
      if (FirstWord(rest, &line) != L"/wait") {
        StartInBackground(folder, rest);
        return std::wstring();
      }
      UniqueProcessInfo process = Start(folder, line, nullptr);
      if (process.process) lastExit_ = pstest::WaitProcess(process, kWaitMs);
      return std::wstring();
    }
    return RunCaptured(folder, command);
  }

  // Starts the program of the line. With output given, its standard output and error go
  // there, or only its error output when the line ends in ">nul".
  UniqueProcessInfo Start(const std::wstring& folder, const std::wstring& line, HANDLE output) {
    const std::wstring program = ProgramPath(folder, FirstWord(line, nullptr));
    std::wstring commandLine = line;
    const bool toNul = EndsWithNul(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    UniqueFile input, nul;
    if (output) {
      SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
      input.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));
      if (toNul) {
        nul.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));
      }
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = input.get();
      startup.hStdOutput = toNul ? nul.get() : output;
      startup.hStdError = output;
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, output != nullptr, CREATE_NO_WINDOW,
                        nullptr, folder.c_str(), &startup, &info)) {
      ADD_FAILURE() << "cannot start " << Utf8(program) << ": error " << GetLastError();
      return UniqueProcessInfo();
    }
    return UniqueProcessInfo(info);
  }

  // Takes a final ">nul" (as cmd does, with or without a blank before it) off the line.
  static bool EndsWithNul(std::wstring& line) {
    size_t end = line.find_last_not_of(L' ');
    if (end == std::wstring::npos || end < 3 || _wcsicmp(line.substr(end - 3, 4).c_str(), L">nul") != 0) return false;
    line.erase(line.find_last_not_of(L' ', end - 4) + 1);
    return true;
  }

  std::wstring RunCaptured(const std::wstring& folder, const std::wstring& line) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
      ADD_FAILURE() << "CreatePipe error " << GetLastError();
      return std::wstring();
    }
    UniqueHandle reader(readEnd), writer(writeEnd);
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    UniqueProcessInfo process = Start(folder, line, writer.get());
    writer.reset();
    std::string bytes;
    if (process.process) {
      char buffer[4096];
      DWORD got = 0;
      while (ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
      lastExit_ = pstest::WaitProcess(process, kWaitMs);
    }
    return TextOfOutput(bytes);
  }

  // Waits until what the program was asked to hold (--mutex, --window) exists.
  void StartInBackground(const std::wstring& folder, const std::wstring& line) {
    UniqueProcessInfo process = Start(folder, line, nullptr);
    if (!process.process) return;
    int argc = 0;
    UniqueLocal owned;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    owned.reset(argv);
    std::vector<std::wstring> mutexes, windows, files;
    for (int i = 1; argv && i + 1 < argc; ++i) {
      if (wcscmp(argv[i], L"--mutex") == 0) mutexes.push_back(argv[i + 1]);
      if (wcscmp(argv[i], L"--window") == 0) windows.push_back(argv[i + 1]);
      if (wcscmp(argv[i], L"--lock") == 0) files.push_back(InFolder(folder, argv[i + 1]));
    }
    const ULONGLONG deadline = GetTickCount64() + kWaitMs;
    for (;;) {
      bool ready = true;
      for (const std::wstring& name : mutexes) {
        UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
        ready = ready && mutex;
      }
      for (const std::wstring& name : windows) ready = ready && FindWindowW(name.c_str(), nullptr) != nullptr;
      for (const std::wstring& path : files) ready = ready && IsLocked(path);
      if (ready) break;
      if (WaitForSingleObject(process.process.get(), 0) != WAIT_TIMEOUT || GetTickCount64() >= deadline) {
        ADD_FAILURE() << "the background program did not get ready: " << Utf8(line);
        break;
      }
      Sleep(20);
    }
    background_.push_back(std::move(process));
  }

  static void MakeFolders(const std::wstring& path) {
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
      CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryW(path.c_str(), nullptr);
    EXPECT_TRUE(pstest::Exists(path)) << Utf8(path);
  }

  // Open by another program without sharing.
  static bool IsLocked(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
    return !file && GetLastError() == ERROR_SHARING_VIOLATION;
  }

  static std::wstring TypeFile(const std::wstring& path) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (!pstest::Exists(path) && GetTickCount64() < deadline) Sleep(20);
    return TextOfOutput(pstest::ReadBytes(path));
  }

  // The names in a folder, or those matching a pattern such as C:\Parcel\_*.
  static std::wstring Listing(const std::wstring& path) {
    const std::wstring pattern = path.find(L'*') == std::wstring::npos ? path + L"\\*" : path;
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    UniqueFind find(FindFirstFileW(pattern.c_str(), &data));
    // A pattern that matches nothing yet gets the same few seconds as "type".
    for (const ULONGLONG deadline = GetTickCount64() + 10000; !find && GetTickCount64() < deadline;) {
      Sleep(20);
      find.reset(FindFirstFileW(pattern.c_str(), &data));
    }
    if (find) {
      do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
      } while (FindNextFileW(find.get(), &data));
    }
    std::sort(names.begin(), names.end(),
              [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
    std::wstring text;
    for (const std::wstring& name : names) text += name + L"\n";
    return text;
  }

  static constexpr DWORD kWaitMs = 300000;
  DWORD lastExit_ = 0;
  std::map<std::wstring, std::optional<std::wstring>> savedEnvironment_;
  std::vector<UniqueProcessInfo> background_;
};

}  // namespace doctest
