#pragma once
// The user this process runs as.
#include <optional>
#include <string>

// The SID of this process's token user as text ("S-1-5-21-..."); none when the token
// cannot be read.
std::optional<std::wstring> RunningUserSid();
