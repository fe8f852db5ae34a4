#pragma once
// The Visual C++ 2008 runtime the application needs: detection through Windows Installer
// and the side-by-side folders, its installer, and the Run entry for "-redist".
#include <string>

bool IsRuntimeInstalled(const std::wstring& logPath);
bool IsRuntimeProductInstalled(const std::wstring& logPath, const wchar_t* productCode);
bool InstallRuntime(const std::wstring& logPath);
bool LaunchAndWaitOnProcess(const std::wstring& logPath, const wchar_t* applicationName,
                            const wchar_t* commandLine);
bool ShellExecuteAndWait(const std::wstring& logPath, const wchar_t* file);
void AddRunEntry(const std::wstring& logPath);
