#pragma once
// The command list as the application leaves it for Helper: the values q7cmd0, q7cmd1,
// ... under HKCU\Software\Orvane\Parcel Studio2\Update.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "standins/app_standin/list_check.h"

// True for "q7cmd" followed by decimal digits, in any letter case (the registry does
// not tell value names apart by case).
bool IsCommandValueName(std::wstring_view name);

// Deletes every command value of the key, also those after a gap. Other values stay.
// ERROR_SUCCESS or the registry's error.
LSTATUS ClearCommandValues(HKEY updateKey);

// Replaces the command list by texts, as q7cmd0, q7cmd1, ... (REG_SZ, terminator
// included). ERROR_SUCCESS or the registry's error.
LSTATUS WriteCommandValues(HKEY updateKey, const std::vector<std::wstring>& texts);

// The key as show-list prints it: every value from q7cmd0 up to the first missing
// index, each on a line "q7cmdN = text", then the command values after that gap, then
// every other value of the key ("(default)" for the unnamed one). A line beginning
// "  ^ " under a value says where and why Helper's reading ends, or that Helper never
// reads it. "(no command values)" for a key without values.
std::wstring DescribeCommandValues(HKEY updateKey);

// Every command value of the key (q7cmd and digits, in any letter case), with its type and
// size, and, for a name Helper asks for, its text as Helper's own reader reads it.
std::vector<ListEntry> ReadListEntries(HKEY updateKey);
