#pragma once
// The agent's work on one command of the update block. The block comes from another
// process and is read as untrusted bytes: from a snapshot, every field within its own
// bounds.
#include <cstdint>
#include <optional>
#include <string>

#include "common/update_block.h"

using BlockSnapshot = unsigned char[update_block::kBlockSize];

struct AgentCommand {
  int32_t code = 0;
  std::wstring source;
  std::wstring destination;
};

// The command in the snapshot; none when the code is unknown or a path field of a copy
// or move holds no terminator within its bounds.
std::optional<AgentCommand> ReadCommand(const BlockSnapshot& block);

// Carries out UPDATE_COPY or UPDATE_MOVE; returns the Result to write: 0 done, 1 failed.
int32_t CarryOut(const AgentCommand& command);
