#pragma once
// Update agents seen from outside (their window "PSUpdateHelper"), and small file
// helpers. Needs nothing of Helper's code, so the agent's own tests use it too.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/unique_handle.h"
#include "common/update_block.h"
#include "tests/support/test_env.h"

namespace fileops_test {

// Ends every process that owns an update agent window, and waits for it to go.
inline void EndAgents() {
  for (int i = 0; i < 20; ++i) {
    HWND window = FindWindowW(nullptr, update_block::kAgentWindowTitle);
    if (!window) return;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == GetCurrentProcessId()) return;  // a test's own stand-in window
    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId));
    if (!process) return;
    TerminateProcess(process.get(), 9);
    WaitForSingleObject(process.get(), 10000);
  }
}

// Waits (bounded) until an agent window exists; false when none came.
inline HWND WaitForAgentWindow(DWORD timeoutMs = 20000) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND window = FindWindowW(nullptr, update_block::kAgentWindowTitle)) return window;
    if (GetTickCount() - start > timeoutMs) return nullptr;
    Sleep(20);
  }
}

// Waits (bounded) until no agent window exists; false when one stays.
inline bool WaitForNoAgentWindow(DWORD timeoutMs = 20000) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (!FindWindowW(nullptr, update_block::kAgentWindowTitle)) return true;
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(20);
  }
}

inline std::string Text(const std::wstring& path) { return pstest::ReadBytes(path); }

inline void Put(const std::wstring& path, const std::string& bytes) {
  ASSERT_TRUE(pstest::WriteBytes(path, bytes)) << "writing a fixture file, error " << GetLastError();
}

inline std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

}  // namespace fileops_test
