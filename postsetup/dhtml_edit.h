#pragma once
// Installation of the DHTML Editing Component from its Windows Installer package.
#include <windows.h>

#include <string>

// The component's class key under HKEY_CLASSES_ROOT: present once it is registered.
inline constexpr wchar_t kDhtmlEditClassKey[] = L"CLSID\\{2D360200-FFF5-11d1-8D03-00A0C959BC0A}";
// Held by the Windows Installer while it carries out an installation.
inline constexpr wchar_t kInstallerBusyMutex[] = L"Global\\_MSIExecute";
inline constexpr DWORD kFirstPauseMs = 10000;
inline constexpr DWORD kInstallerWaitStepMs = 500;
inline constexpr int kInstallerWaitMaxPauses = 120;  // the wait ends after at most 121 steps

// Opens the class key with full access; logs whether it was there. A refusal of access
// counts as not installed.
bool IsDhtmlEditInstalled();

// The system folder's msiexec.exe; empty when the system folder cannot be read.
std::wstring InstallerProgramPath();

// The installer's parameters for the package DhtmlEd.msi and its error log dhtmled.log,
// both in folder, by full quoted paths (an empty folder leaves the names relative):
// /i "folder\DhtmlEd.msi" /qn /le "folder\dhtmled.log" ALLUSERS=1
std::wstring DhtmlEditInstallParameters(const std::wstring& folder);

// The "D" action: on Vista and later, when the component is missing, pauses, waits
// (bounded) while other installations run (two and more "msiexec.exe", or the
// installer's mutex kInstallerBusyMutex exists) and starts the package silently and
// elevated, without waiting for it, with PostSetup's current folder as its working
// folder and the package and log named by full paths in that folder. Blocks for at least ten seconds in that case.
void InstallDhtmlEdit();
