#pragma once
// The Visual C++ 2008 runtime as the tests see it. Every test prefix starts with the
// runtime stand-in package installed (the template has it), so Helper's runtime check
// passes with one log line; tests of the check itself remove or add the product here,
// and find and close the message box Helper shows when the runtime stays missing.
#include <windows.h>

#include <string>

namespace pstest {

inline constexpr wchar_t kRuntimeProduct[] = L"{1F1C2DFC-2D24-3E06-BCB8-725134ADF989}";

// The one log line of Helper's runtime check when the product is installed:
// "INSTALLSTATE: 5 for {1F1C2DFC-2D24-3E06-BCB8-725134ADF989}".
std::wstring RuntimePresentLine();

// Windows Installer's state for the runtime's product (5 installed, -1 unknown).
int RuntimeProductState();

// Installs the stand-in package (BinDir()\RuntimeStandIn.msi) or removes the product
// with the system's msiexec, as needed, so that the state is 5 or -1. False (with a test
// failure) when msiexec failed, timed out, or the state did not follow.
bool SetRuntimeProduct(bool installed);

// A visible top-level dialog window (class "#32770", as message boxes have) of the
// process; none when it has none.
HWND FindProcessDialog(DWORD processId);

std::wstring WindowText(HWND window);

}  // namespace pstest
