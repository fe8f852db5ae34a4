#pragma once
// HelperTexts: the twelve texts Helper shows, copied from the language library
// "mres<site>.dll" in the program folder.
#include <windows.h>

#include <string>
#include <string_view>

enum HelperTextSlot : int {
  kSlotProgress = 0,      // IDS_HELPER_PROGRESS
  kSlotWaiting = 1,       // IDS_HELPER_WAITINGT
  kSlotCopying = 2,       // IDS_HELPER_COPYING
  kSlotRestartQ = 3,      // IDS_HELPER_RESTART_Q
  kSlotAppName = 4,       // IDS_APP_NAME
  kSlotYes = 5,           // IDS_YES
  kSlotNo = 6,            // IDS_NO
  kSlotRestart = 7,       // IDS_HELPER_RESTART
  kSlotOk = 8,            // IDS_OK
  kSlotNoRestart = 9,     // IDS_HELPER_NO_RESTART
  kSlotRuntimeFail = 10,  // IDS_INSTALLVC2008REDIST_FAIL
  kSlotCaption = 11,      // IDS_PSHELPER
};

// The string id each slot is loaded from, and the name its failure is logged with.
struct HelperTextSource {
  UINT stringId;
  const wchar_t* name;
};
// Indexed by slot, 0 to 11.
extern const HelperTextSource kHelperTextSources[];

// The caption of the runtime-failure message when the library has none.
inline constexpr wchar_t kDefaultCaption[] = L"Parcel Studio: Helper.exe";

// Loads the library, copies the twelve strings (fallbacks for slots 10 and 11), frees
// it. Each string that cannot be loaded, or is empty, is logged ("LoadString <name>")
// and leaves its slot as it was. False when the library cannot be loaded (logged);
// HelperTexts then stays as it was.
bool LoadHelperTexts(const std::wstring& logPath);

// How a library file is mapped: LoadLibraryExW, or a stand-in in tests.
using LibraryLoader = HMODULE(WINAPI*)(LPCWSTR path, HANDLE reserved, DWORD flags);

// Maps the language library as a data file and image resource, so that LoadStringW reads
// it and none of its code runs; where the system refuses that pair of flags as invalid
// (Windows XP), as a data file alone. Null on failure, with the loader's last error.
HMODULE LoadLanguageLibrary(const wchar_t* path, LibraryLoader loader = LoadLibraryExW);

// Full path of the language library; may name a file that does not exist. The site id
// comes from DefaultSiteId (a failed read is logged); without one, the first
// "mres*.dll" file of the program folder, or the pattern itself when there is none.
std::wstring GetLanguageLibraryPath(const std::wstring& logPath);

// The built-in runtime-failure message for a library path, chosen by the first file-name
// ending the path contains (case-sensitive); English when none.
const wchar_t* GetDefaultFailureText(std::wstring_view libraryPath);
