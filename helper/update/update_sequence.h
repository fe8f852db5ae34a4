#pragma once
#include <windows.h>

#include <string>
#include <vector>

inline constexpr wchar_t kApplicationMutex[] = L"Parcel Studio Class";

// The update itself: wait for the application, take the application mutex (abandon the
// update when it exists already), back up, copy, then run / schedule and ask about a
// restart / restore, delete the command values (only when they still read as
// listReadAtStart, the texts ReadCommandList returned) and remove the backup folder.
void RunUpdateSequence(HKEY updateKey, HWND progressWindow, const std::vector<std::wstring>& listReadAtStart,
                       const std::wstring& logPath);
