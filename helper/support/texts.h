#pragma once
// HelperTexts: the twelve texts Helper shows, copied from the language library
// "mres<site>.dll" in the program folder.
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

// Loads the library, copies the twelve strings (fallbacks for slots 10 and 11), frees
// it. False when the library cannot be loaded (logged); HelperTexts then stays as it was.
bool LoadHelperTexts(const std::wstring& logPath);

// Full path of the language library; may name a file that does not exist.
std::wstring GetLanguageLibraryPath(const std::wstring& logPath);

// The built-in runtime-failure message for a library path (by its file-name ending).
const wchar_t* GetDefaultFailureText(std::wstring_view libraryPath);
