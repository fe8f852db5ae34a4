// StartupProbe: an empty update run, phase by phase as RunHelper does it (the same
// product functions, in the same order, in a program folder beside Helper), with the
// time each phase takes written to a file. The benchmark starts it like Helper and
// takes the process exit as the run's total minus the phases.
//
//   StartupProbe PARENT_TICKS OUT_FILE
//     PARENT_TICKS: the parent's QueryPerformanceCounter just before it created this
//     process (the counter is the same for every process), so that the start-up before
//     wWinMain is measured too. OUT_FILE gets one line "phase microseconds" per phase.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "helper/base/find_files.h"
#include "helper/base/process_state.h"
#include "helper/base/registry_names.h"
#include "helper/fileops/agent_link.h"
#include "helper/fileops/file_primitives.h"
#include "helper/support/dialogs.h"
#include "helper/support/log.h"
#include "helper/support/runtime.h"
#include "helper/support/texts.h"
#include "helper/update/command_list.h"
#include "helper/update/helper_mutex.h"
#include "helper/update/startup.h"
#include "helper/update/update_sequence.h"

namespace {

int64_t Ticks() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

class Clock {
 public:
  explicit Clock(int64_t from) : last_(from) {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    frequency_ = f.QuadPart;
  }
  // Ends the phase that began at the previous mark.
  void Mark(const wchar_t* phase) {
    const int64_t now = Ticks();
    out_ += Format(L"%ls %lld\n", phase, static_cast<long long>((now - last_) * 1000000 / frequency_));
    last_ = Ticks();
  }
  // Restarts the clock without recording (for work that is not part of a run).
  void Skip() { last_ = Ticks(); }
  const std::wstring& Text() const { return out_; }

 private:
  int64_t last_;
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

int Probe(HINSTANCE instance, int64_t parentTicks, const wchar_t* outFile) {
  Clock clock(parentTicks);
  clock.Mark(L"start");

  State().instance = instance;
  if (!FindProgramFolder()) return 1;
  const std::optional<std::wstring> logPath = GetLogPath(instance);
  if (!logPath) return 1;
  const HelperMutex helperMutex = TakeHelperMutex();
  if (helperMutex.busy()) return 1;
  fileDelete(logPath->c_str());
  WriteLog(*logPath, L"Helper.exe started ===============================================================");
  clock.Mark(L"log");

  if (!LoadHelperTexts(*logPath)) return 1;
  clock.Mark(L"texts");

  wchar_t system[kPathUnits] = {};
  GetSystemDirectoryW(system, kPathUnits);
  HMODULE msi = LoadLibraryW(Format(L"%ls\\msi.dll", system).c_str());
  clock.Mark(L"msi_load");
  const bool runtime = IsRuntimeInstalled(*logPath);
  if (msi) FreeLibrary(msi);
  clock.Mark(L"runtime");
  if (!runtime) return 1;

  UniqueKey updateKey;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpdateKey, 0, KEY_ALL_ACCESS, updateKey.put()) != ERROR_SUCCESS) {
    return 1;
  }
  const std::vector<std::wstring> listReadAtStart = ReadCommandList(updateKey.get());
  clock.Mark(L"list");

  const HWND progressWindow = CreateProgressWindow();
  if (!progressWindow) return 1;
  clock.Mark(L"window");
  RunUpdateSequence(updateKey.get(), progressWindow, listReadAtStart, *logPath);
  clock.Mark(L"sequence");
  EndDialog(progressWindow, IDOK);
  StopUpdateAgent();
  WriteLog(*logPath, L"Helper.exe exited. ===============================================================");
  clock.Mark(L"close");

  // Not part of a run where Windows Installer knows the runtime: the side-by-side
  // listing that follows a failed product query.
  wchar_t windir[kPathUnits] = {};
  GetEnvironmentVariableW(L"windir", windir, kPathUnits);
  std::vector<std::wstring> names;
  clock.Skip();
  FindFiles(Format(L"%ls\\WinSxS\\*", windir), names, false);
  clock.Mark(L"sxs_listing");
  return WriteText(outFile, clock.Text()) ? 0 : 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  if (__argc != 3) return 2;
  const int64_t parentTicks = _wcstoi64(__wargv[1], nullptr, 10);
  return Probe(instance, parentTicks, __wargv[2]);
}
