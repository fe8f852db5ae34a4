#pragma once
// A whole update for the reliability tests: a program folder with Helper, a set of new
// files (the sources) and their destinations holding old content, the command list that
// copies one onto the other, and the checks of what a run left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/text_format.h"
#include "tests/reliability/reliability_env.h"
#include "tests/support/test_env.h"

namespace reltest {

inline const std::wstring kStartedLine =
    L"Helper.exe started ===============================================================";
inline const std::wstring kExitLine =
    L"Helper.exe exited. ===============================================================";

// Helper staged in C:\pstest\<name>\prog. With testBuild, the test build (its seams read
// from the environment) takes Helper.exe's place.
inline pstest::StagedHelper StageRigHelper(const std::wstring& root, bool testBuild,
                                           const std::vector<std::wstring>& extras = {}) {
  pstest::StagedHelper staged;
  staged.folder = root + L"\\prog";
  CreateDirectoryW(staged.folder.c_str(), nullptr);
  pstest::CopyInto(pstest::BinPath(testBuild ? L"HelperTestBuild.exe" : L"Helper.exe"), staged.folder, L"Helper.exe");
  pstest::CopyInto(pstest::BinPath(L"mres000.dll"), staged.folder);
  for (const std::wstring& extra : extras) pstest::CopyInto(pstest::BinPath(extra), staged.folder);
  staged.exe = staged.folder + L"\\Helper.exe";
  staged.log = staged.folder + L"\\ps.upgrd.log";
  return staged;
}

enum class FileState { Old, New, Partial, Other, Missing };

inline const char* StateName(FileState state) {
  switch (state) {
    case FileState::Old: return "old";
    case FileState::New: return "new";
    case FileState::Partial: return "partial";
    case FileState::Other: return "other";
    case FileState::Missing: return "missing";
  }
  return "?";
}

// count files: sources under root\src\<i % 5>\ and destinations under root\dst\<i % 5>\,
// named f<i / 5>.dll, so that every five sources in different folders share a file name
// (each needs a backup of its own). Sizes vary; bigIndex, when set, gets a large file.
class Payload {
 public:
  Payload(std::wstring root, int count, uint64_t seed, int bigIndex = -1, size_t bigBytes = 0)
      : root_(std::move(root)), count_(count) {
    Rng rng(seed);
    for (int i = 0; i < count_; ++i) {
      const std::wstring sub = Format(L"\\%d", i % 5);
      const std::wstring name = Format(L"\\f%04d.dll", i / 5);
      sources_.push_back(root_ + L"\\src" + sub + name);
      destinations_.push_back(root_ + L"\\dst" + sub + name);
      const size_t bytes = i == bigIndex ? bigBytes : rng.Between(1, 4) * 1024 + rng.Below(1024);
      newContent_.push_back(Content("NEW", i, bytes, rng));
      oldContent_.push_back(Content("OLD", i, rng.Between(1, 3) * 1024 + rng.Below(512), rng));
    }
  }

  // Writes the sources (every fiftieth read-only, so that its backup is too) and the
  // destinations' old content.
  void Create() {
    CreateDirectoryW(root_.c_str(), nullptr);
    for (const wchar_t* top : {L"\\src", L"\\dst"}) {
      CreateDirectoryW((root_ + top).c_str(), nullptr);
      for (int d = 0; d < 5; ++d) CreateDirectoryW((root_ + top + Format(L"\\%d", d)).c_str(), nullptr);
    }
    for (int i = 0; i < count_; ++i) {
      ASSERT_TRUE(pstest::WriteBytes(sources_[i], newContent_[i])) << Narrow(sources_[i]);
      if (i % 50 == 7) SetFileAttributesW(sources_[i].c_str(), FILE_ATTRIBUTE_READONLY);
    }
    ResetDestinations();
  }

  // Every destination back to its old content; staging copies beside them removed.
  void ResetDestinations() {
    for (int i = 0; i < count_; ++i) {
      SetFileAttributesW(destinations_[i].c_str(), FILE_ATTRIBUTE_NORMAL);
      ASSERT_TRUE(pstest::WriteBytes(destinations_[i], oldContent_[i])) << Narrow(destinations_[i]) << " "
                                                                        << GetLastError();
      const std::wstring staging = StagingPath(i);
      SetFileAttributesW(staging.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(staging.c_str());
    }
  }

  FileState DestinationState(int i) const {
    if (!pstest::Exists(destinations_[i])) return FileState::Missing;
    const std::string bytes = pstest::ReadBytes(destinations_[i]);
    if (bytes == newContent_[i]) return FileState::New;
    if (bytes == oldContent_[i]) return FileState::Old;
    if (bytes.size() < newContent_[i].size() && newContent_[i].compare(0, bytes.size(), bytes) == 0) {
      return FileState::Partial;
    }
    return FileState::Other;
  }

  // Destinations that carry their source's last-write time, as a copy gives them: the
  // files in place, seen without opening any (an open file, even one shared for
  // deletion, keeps Helper from renaming its replacement over it). For watching a run
  // while it goes; what a run left is judged by content.
  int CountLandedByTime() const {
    int n = 0;
    for (int i = 0; i < count_; ++i) {
      WIN32_FILE_ATTRIBUTE_DATA source{}, destination{};
      if (!GetFileAttributesExW(sources_[i].c_str(), GetFileExInfoStandard, &source) ||
          !GetFileAttributesExW(destinations_[i].c_str(), GetFileExInfoStandard, &destination)) {
        continue;
      }
      n += CompareFileTime(&source.ftLastWriteTime, &destination.ftLastWriteTime) == 0 &&
           source.nFileSizeLow == destination.nFileSizeLow;
    }
    return n;
  }

  // Whether bytes are one of destination i's two versions, whole.
  bool IsWholeVersion(int i, const std::string& bytes) const {
    return bytes == newContent_[i] || bytes == oldContent_[i];
  }

  int CountDestinations(FileState state) const {
    int n = 0;
    for (int i = 0; i < count_; ++i) n += DestinationState(i) == state;
    return n;
  }

  // Indices of sources whose bytes differ from what was written.
  std::vector<int> DamagedSources() const {
    std::vector<int> damaged;
    for (int i = 0; i < count_; ++i) {
      if (pstest::ReadBytes(sources_[i]) != newContent_[i]) damaged.push_back(i);
    }
    return damaged;
  }

  // The name of source i's backup: the first of the five sources sharing a name keeps
  // it, the others get "(2)" to "(5)" before the extension.
  std::wstring BackupName(int i) const {
    const std::wstring stem = Format(L"f%04d", i / 5);
    return i % 5 == 0 ? stem + L".dll" : Format(L"%ls(%d).dll", stem.c_str(), i % 5 + 1);
  }

  // The staging copy a scheduled replacement leaves beside a destination.
  std::wstring StagingPath(int i) const {
    const std::wstring& d = destinations_[i];
    const size_t slash = d.rfind(L'\\');
    return d.substr(0, slash + 1) + L"_" + d.substr(slash + 1);
  }

  // Files in the destination folders that are neither destinations nor staging copies.
  std::vector<std::wstring> StrayDestinationFiles() const {
    std::set<std::wstring> known;
    for (int i = 0; i < count_; ++i) {
      known.insert(Upper(destinations_[i]));
      known.insert(Upper(StagingPath(i)));
    }
    Tree tree;
    AddTree(tree, root_ + L"\\dst", true, kHashNothing);
    std::vector<std::wstring> stray;
    for (const auto& [path, entry] : tree) {
      if (!entry.folder && !known.count(path)) stray.push_back(path);
    }
    return stray;
  }

  // copy commands for every file, with the given commands before and after.
  std::vector<std::wstring> CommandList(const std::vector<std::wstring>& before = {},
                                        const std::vector<std::wstring>& after = {}) const {
    std::vector<std::wstring> list = before;
    for (int i = 0; i < count_; ++i) {
      list.push_back(L"copy \"" + sources_[i] + L"\" \"" + destinations_[i] + L"\"");
    }
    list.insert(list.end(), after.begin(), after.end());
    return list;
  }

  int count() const { return count_; }
  const std::wstring& source(int i) const { return sources_[i]; }
  const std::wstring& destination(int i) const { return destinations_[i]; }
  const std::string& newContent(int i) const { return newContent_[i]; }

 private:
  static std::string Content(const char* tag, int index, size_t bytes, Rng& rng) {
    std::string content = std::string("PSDATA ") + tag + " " + std::to_string(index) + "\n";
    content.reserve(bytes);
    while (content.size() < bytes) content.push_back(static_cast<char>('a' + rng.Below(26)));
    content.resize(bytes);
    return content;
  }

  std::wstring root_;
  int count_;
  std::vector<std::wstring> sources_, destinations_;
  std::vector<std::string> newContent_, oldContent_;
};

// The buttons of Helper's restart question; its no-restart message has IDOK.
inline constexpr int kRestartYesButton = 1002;
inline constexpr int kRestartNoButton = 1003;

struct DialogSearch {
  DWORD pid;
  int button;
  HWND found;
};

inline BOOL CALLBACK VisitForDialog(HWND window, LPARAM lParam) {
  DialogSearch& s = *reinterpret_cast<DialogSearch*>(lParam);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == s.pid && IsWindowVisible(window) && GetDlgItem(window, s.button)) s.found = window;
  return s.found == nullptr;
}

// The visible window of Helper's with the given button, or null.
inline HWND FindHelperDialog(DWORD helperPid, int button) {
  DialogSearch search{helperPid, button, nullptr};
  EnumWindows(VisitForDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Answers Helper's dialogs while it lives: No to the restart question, OK to the
// no-restart message after it. Each dialog is pressed once; pressed() counts them.
class DialogWatch {
 public:
  explicit DialogWatch(DWORD helperPid) : pid_(helperPid), thread_([this] { Watch(); }) {}
  DialogWatch(const DialogWatch&) = delete;
  DialogWatch& operator=(const DialogWatch&) = delete;
  ~DialogWatch() {
    stop_ = true;
    thread_.join();
  }
  int pressed() const { return pressed_; }

 private:
  void Watch() {
    std::set<HWND> done;
    while (!stop_) {
      for (int button : {kRestartNoButton, static_cast<int>(IDOK)}) {
        const HWND dialog = FindHelperDialog(pid_, button);
        if (!dialog || done.count(dialog)) continue;
        done.insert(dialog);
        PostMessageW(GetDlgItem(dialog, button), BM_CLICK, 0, 0);
        ++pressed_;
      }
      Sleep(50);
    }
  }
  DWORD pid_;
  std::atomic<bool> stop_{false};
  std::atomic<int> pressed_{0};
  std::thread thread_;
};

// AppStandIn holding files open without sharing (and whatever else its "hold" takes),
// ready when constructed; ended by End() or its destructor.
class Holder {
 public:
  explicit Holder(const std::wstring& arguments) {
    static unsigned counter = 0;
    const std::wstring event = Format(L"reltest-ready-%lu-%u", GetCurrentProcessId(), ++counter);
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
    process_ = pstest::StartProcess(pstest::BinPath(L"AppStandIn.exe"), L"hold " + arguments + L" --ready-event " + event);
    if (!ready || !process_.process) {
      ADD_FAILURE() << "the holding stand-in did not start";
      return;
    }
    const HANDLE both[2] = {ready.get(), process_.process.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 60000), WAIT_OBJECT_0) << "the stand-in could not hold "
                                                                               << Narrow(arguments);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() { End(); }

  void End() {
    if (!process_.process || WaitForSingleObject(process_.process.get(), 0) != WAIT_TIMEOUT) return;
    TerminateProcess(process_.process.get(), 0);
    WaitForSingleObject(process_.process.get(), 30000);
  }

 private:
  UniqueProcessInfo process_;
};

// Runs the staged Helper to its end, started as the application starts it; its exit code.
inline DWORD RunToEnd(const pstest::StagedHelper& helper) {
  const pstest::ProcessResult r = pstest::RunProcess(helper.exe, L"", 120000);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  return r.exitCode;
}

// The line with which an update's sequence starts: the application mutex taken.
inline std::wstring MutexLine() {
  return L"CreateMutex( NULL, FALSE, Q7_APPLICATION_CLASS ) - " + pstest::SystemText(0);
}

// The log from the application mutex's line to the end.
inline std::string SequenceLog(const std::wstring& logPath) {
  const std::string log = pstest::NormalizedLog(logPath);
  const size_t at = log.find(pstest::ExpectedLog({MutexLine()}));
  EXPECT_NE(at, std::string::npos) << log;
  return at == std::string::npos ? log : log.substr(at);
}

// The log's lines with their time stamps replaced by "[T] " and without line ends.
inline std::vector<std::string> NormalizedLogLines(const std::wstring& path) {
  std::vector<std::string> lines;
  const std::string log = pstest::NormalizedLog(path);
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find("\r\n", start);
    lines.push_back(log.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

// "[T] " + the text as the log holds it (system texts end in their own line break, which
// then stands as an empty line of its own).
inline std::string LogEntry(const std::wstring& text) {
  std::string entry = "[T] " + pstest::AnsiLine(text);
  while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
  return entry;
}

// Whether the expected lines appear in the log in this order (other lines between).
// On failure, says which line was not found after the previous ones.
inline testing::AssertionResult LogHasInOrder(const std::vector<std::string>& log,
                                              const std::vector<std::wstring>& expected) {
  size_t at = 0;
  for (const std::wstring& text : expected) {
    const std::string wanted = LogEntry(text);
    while (at < log.size() && log[at] != wanted) ++at;
    if (at == log.size()) return testing::AssertionFailure() << "not found in order: " << wanted;
    ++at;
  }
  return testing::AssertionSuccess();
}

inline int CountLogLines(const std::vector<std::string>& log, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : log) n += line.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace reltest
