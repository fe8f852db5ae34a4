#pragma once
// The update block that Helper and the update agent (Update.exe) share: its objects'
// names, its layout and the command codes. Both programs build from this one header.
#include <cstddef>
#include <cstdint>

namespace update_block {

inline constexpr wchar_t kMappingName[] = L"sharedMemUpdate";
inline constexpr wchar_t kCommandSemaphoreName[] = L"shemaphoreCommand";
inline constexpr wchar_t kResultSemaphoreName[] = L"ShemaphoreResult";
inline constexpr wchar_t kAgentWindowTitle[] = L"PSUpdateHelper";

inline constexpr size_t kBlockSize = 2048;
inline constexpr size_t kCommandOffset = 0;
inline constexpr size_t kResultOffset = 4;
inline constexpr size_t kSourceOffset = 8;
inline constexpr size_t kSourceBytes = 520;        // 259 units and the terminator
inline constexpr size_t kDestinationOffset = 528;
inline constexpr size_t kDestinationBytes = 1520;  // 759 units and the terminator
inline constexpr size_t kSourceUnits = kSourceBytes / sizeof(wchar_t);
inline constexpr size_t kDestinationUnits = kDestinationBytes / sizeof(wchar_t);

inline constexpr int32_t UPDATE_COPY = 2;
inline constexpr int32_t UPDATE_MOVE = 3;
inline constexpr int32_t UPDATE_EXIT = 4;

inline constexpr int32_t kResultFailed = 1;

static_assert(kSourceOffset + kSourceBytes == kDestinationOffset);
static_assert(kDestinationOffset + kDestinationBytes == kBlockSize);

}  // namespace update_block
