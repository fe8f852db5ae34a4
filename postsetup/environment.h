#pragma once
// The few environment variables PostSetup reads.
#include <string>

// The value of the variable in this process's environment, whole; empty when it is not
// set (an unset variable and an empty one mean the same to every caller).
std::wstring EnvironmentValue(const wchar_t* name);
