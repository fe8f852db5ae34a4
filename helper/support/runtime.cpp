#include "helper/support/runtime.h"

// Placeholders until the runtime check lands: the runtime counts as present.
bool IsRuntimeInstalled(const std::wstring&) { return true; }
bool IsRuntimeProductInstalled(const std::wstring&, const wchar_t*) { return false; }
bool InstallRuntime(const std::wstring&) { return false; }
bool LaunchAndWaitOnProcess(const std::wstring&, const wchar_t*, const wchar_t*) { return false; }
bool ShellExecuteAndWait(const std::wstring&, const wchar_t*) { return false; }
void AddRunEntry(const std::wstring&) {}
