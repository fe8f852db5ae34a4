#include <windows.h>

#include "helper/update/startup.h"

#ifdef PS_TEST_SEAMS
#include <cwchar>

#include "helper/base/process_state.h"

namespace {

// Test builds only (HelperTestBuild.exe, never shipped): PS_AGENT_REPLY_MS shortens the
// wait for the update agent's answer, so that tests of a hung agent take seconds, not
// minutes per command.
void ApplyTestSeams() {
  wchar_t text[16] = {};
  const DWORD n = GetEnvironmentVariableW(L"PS_AGENT_REPLY_MS", text, 16);
  if (n == 0 || n >= 16) return;
  const unsigned long ms = wcstoul(text, nullptr, 10);
  if (ms > 0) State().agent.replyTimeoutMs = static_cast<DWORD>(ms);
}

}  // namespace
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
#ifdef PS_TEST_SEAMS
  ApplyTestSeams();
#endif
  return RunHelper(instance, commandLine);
}
