#include "helper/support/texts.h"

// Placeholder until the language libraries land: no texts, and the run goes on.
bool LoadHelperTexts(const std::wstring&) { return true; }

std::wstring GetLanguageLibraryPath(const std::wstring&) { return std::wstring(); }

const wchar_t* GetDefaultFailureText(std::wstring_view) { return L""; }
