// UpdateProbe: the steps of an update run as RunHelper and RunUpdateSequence take them
// (the same product functions, in the same order, in a program folder beside Helper,
// with the command list in the registry), with the time of each step written to a file.
// No progress window: the sequence's messages to it go nowhere. The language library
// and the runtime check are left out; StartupProbe measures them.
//
//   UpdateProbe OUT_FILE              one line "step microseconds" per step
//   UpdateProbe OUT_FILE primitives   instead, the Win32 calls a run makes per command,
//       each timed over the whole list (values q7cmd0.. and their files): a value read
//       as the run reads it, the attribute reset, CopyFileW, DeleteFileW, the listing
//       of a folder, RegDeleteValueW
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "helper/base/find_files.h"
#include "helper/base/process_state.h"
#include "helper/base/registry_names.h"
#include "helper/fileops/agent_link.h"
#include "helper/fileops/file_primitives.h"
#include "helper/support/log.h"
#include "helper/update/backup_copy.h"
#include "helper/update/command_list.h"
#include "helper/update/startup.h"
#include "helper/update/update_sequence.h"
#include "helper/update/wait_run.h"
#include "common/update_block.h"

namespace {

class Clock {
 public:
  Clock() {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    frequency_ = f.QuadPart;
    last_ = Now();
  }
  void Mark(const wchar_t* step) {
    const int64_t now = Now();
    out_ += Format(L"%ls %lld\n", step, static_cast<long long>((now - last_) * 1000000 / frequency_));
    last_ = Now();
  }
  const std::wstring& Text() const { return out_; }

 private:
  static int64_t Now() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
  }
  int64_t last_ = 0;
  int64_t frequency_ = 1;
  std::wstring out_;
};

bool WriteText(const wchar_t* path, const std::wstring& text) {
  UniqueFile file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!file) return false;
  const std::string bytes(text.begin(), text.end());  // ASCII only
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

int Probe(HINSTANCE instance, const wchar_t* outFile) {
  Clock clock;
  State().instance = instance;
  if (!FindProgramFolder()) return 1;
  const std::optional<std::wstring> found = GetLogPath(instance);
  if (!found) return 1;
  const std::wstring& logPath = *found;
  fileDelete(logPath.c_str());
  WriteLog(logPath, L"Helper.exe started ===============================================================");
  UniqueKey updateKey;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_ALL_ACCESS, updateKey.put()) != ERROR_SUCCESS) {
    return 1;
  }
  clock.Mark(L"start");
  const std::vector<std::wstring> listReadAtStart = ReadCommandList(updateKey.get());
  clock.Mark(L"read_list");
  DoWaitCommand(updateKey.get(), nullptr, logPath);
  clock.Mark(L"wait_command");
  UniqueHandle applicationMutex(CreateMutexW(nullptr, FALSE, kApplicationMutex));
  if (LogLastError(L"CreateMutex( NULL, FALSE, Q7_APPLICATION_CLASS )") == ERROR_ALREADY_EXISTS) return 1;
  clock.Mark(L"mutex");
  const bool backupMade = BackupFiles(logPath);
  clock.Mark(L"backup");
  if (!CopyFiles(logPath)) return 1;
  clock.Mark(L"copy");
  WriteLog(logPath, L"Succeeded to update new file...");
  DoRunCommand(updateKey.get(), logPath);
  clock.Mark(L"run_command");
  DeleteCommandValues(updateKey.get(), listReadAtStart, logPath);
  clock.Mark(L"delete_values");
  if (backupMade) RemoveBackupFolder();
  clock.Mark(L"remove_backup");
  StopUpdateAgent();
  WriteLog(logPath, L"Helper.exe exited. ===============================================================");
  clock.Mark(L"close");
  return WriteText(outFile, clock.Text()) ? 0 : 1;
}

// The copy commands of the list, read once.
PairList ReadPairs(HKEY updateKey) {
  ReadCommandList(updateKey);
  return State().copyList;
}

int Primitives(const wchar_t* outFile) {
  UniqueKey updateKey;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_ALL_ACCESS, updateKey.put()) != ERROR_SUCCESS) {
    return 1;
  }
  const PairList pairs = ReadPairs(updateKey.get());
  const long n = static_cast<long>(pairs.size());
  const std::wstring folder = State().programFolder + L"\\PrimitivesBackup\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  Clock clock;
  for (long i = 0; i < n; ++i) ReadCommandValue(updateKey.get(), i);
  clock.Mark(L"RegQueryValueExW_1559");
  for (long i = 0; i < n; ++i) {
    DWORD size = 0;
    RegQueryValueExW(updateKey.get(), CommandValueName(i).c_str(), nullptr, nullptr, nullptr, &size);
  }
  clock.Mark(L"RegQueryValueExW_size");
  for (long i = 0; i < n; ++i) GetFileAttributesW(pairs.second[i].c_str());
  clock.Mark(L"GetFileAttributesW");
  for (long i = 0; i < n; ++i) SetFileAttributesW(pairs.second[i].c_str(), FILE_ATTRIBUTE_NORMAL);
  clock.Mark(L"SetFileAttributesW");
  for (long i = 0; i < n; ++i) CopyFileW(pairs.first[i].c_str(), pairs.second[i].c_str(), FALSE);
  clock.Mark(L"CopyFileW_over_destination");
  for (long i = 0; i < n; ++i) {
    CopyFileW(pairs.first[i].c_str(), (folder + Format(L"f%05ld.dat", i)).c_str(), FALSE);
  }
  clock.Mark(L"CopyFileW_new_file");
  std::vector<std::wstring> names;
  FindFiles(folder + L"*.*", names, false);
  clock.Mark(L"FindFiles_backup_folder");
  for (const std::wstring& name : names) DeleteFileW((folder + name).c_str());
  clock.Mark(L"DeleteFileW");
  RemoveDirectoryW(folder.c_str());
  for (long i = 0; i < n; ++i) RegDeleteValueW(updateKey.get(), CommandValueName(i).c_str());
  clock.Mark(L"RegDeleteValueW");

  // The update agent's route: a first command starts the agent, then each round trip
  // is a failing copy (no file work), and the calls around it one by one.
  const std::wstring missing = State().programFolder + L"\\missing.dat";
  LaunchUpdate(missing.c_str(), missing.c_str(), update_block::UPDATE_COPY);
  clock.Mark(L"agent_start_and_first_command");
  for (long i = 0; i < n; ++i) LaunchUpdate(missing.c_str(), missing.c_str(), update_block::UPDATE_COPY);
  clock.Mark(L"LaunchUpdate_round_trip");
  HWND window = nullptr;
  for (long i = 0; i < n; ++i) window = FindWindowW(nullptr, update_block::kAgentWindowTitle);
  clock.Mark(L"FindWindowW");
  DWORD processId = 0;
  for (long i = 0; i < n; ++i) GetWindowThreadProcessId(window, &processId);
  clock.Mark(L"GetWindowThreadProcessId");
  for (long i = 0; i < n; ++i) GetProcessId(State().agent.agentProcess.get());
  clock.Mark(L"GetProcessId");
  for (long i = 0; i < n; ++i) WaitForSingleObject(State().agent.resultSemaphore.get(), 0);
  clock.Mark(L"WaitForSingleObject_0");
  int windows = 0;
  for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) ++windows;
  StopUpdateAgent();
  clock.Mark(L"StopUpdateAgent");
  std::wstring text = clock.Text() + Format(L"top_level_windows %d\n", windows);
  return WriteText(outFile, text) ? 0 : 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  if (__argc == 3 && std::wstring(__wargv[2]) == L"primitives") {
    State().instance = instance;
    if (!FindProgramFolder()) return 1;
    return Primitives(__wargv[1]);
  }
  if (__argc != 2) return 2;
  return Probe(instance, __wargv[1]);
}
