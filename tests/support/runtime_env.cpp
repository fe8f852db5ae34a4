#include "tests/support/runtime_env.h"

#include <gtest/gtest.h>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "tests/support/test_env.h"

namespace pstest {

namespace {

std::wstring SystemFolderPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, n) + L"\\" + name;
}

struct DialogSearch {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK FindDialogProc(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<DialogSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->processId || !IsWindowVisible(window)) return TRUE;
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  if (std::wstring(className) != L"#32770") return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

std::wstring RuntimePresentLine() { return Format(L"INSTALLSTATE: %d for %ls", 5, kRuntimeProduct); }

int RuntimeProductState() {
  UniqueModule msi(LoadLibraryW(SystemFolderPath(L"msi.dll").c_str()));
  if (!msi) {
    ADD_FAILURE() << "msi.dll not loaded, error " << GetLastError();
    return -100;
  }
  using Query = int(WINAPI*)(const wchar_t*);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void (*)()>(GetProcAddress(msi.get(), "MsiQueryProductStateW")));
  if (!query) {
    ADD_FAILURE() << "MsiQueryProductStateW missing";
    return -100;
  }
  return query(kRuntimeProduct);
}

bool SetRuntimeProduct(bool installed) {
  const int wanted = installed ? 5 : -1;
  if (RuntimeProductState() == wanted) return true;
  const std::wstring arguments = installed ? L"/i \"" + BinPath(L"RuntimeStandIn.msi") + L"\" /qn"
                                           : L"/x " + std::wstring(kRuntimeProduct) + L" /qn";
  // msiexec can wait for ever on a box of its own: never without a time-out.
  const ProcessResult r = RunProcess(SystemFolderPath(L"msiexec.exe"), arguments, 180000);
  EXPECT_TRUE(r.started && !r.timedOut && r.exitCode == 0)
      << "msiexec " << std::string(arguments.begin(), arguments.end()) << " exit " << r.exitCode
      << (r.timedOut ? " (timed out)" : "");
  const int state = RuntimeProductState();
  EXPECT_EQ(state, wanted) << "runtime product state after msiexec";
  return state == wanted;
}

HWND FindProcessDialog(DWORD processId) {
  DialogSearch search{processId, nullptr};
  EnumWindows(FindDialogProc, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring WindowText(HWND window) {
  wchar_t text[4096] = {};
  const int n = GetWindowTextW(window, text, 4096);
  return std::wstring(text, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace pstest
