#pragma once
#include "common/update_block.h"

using update_block::UPDATE_COPY;
using update_block::UPDATE_EXIT;
using update_block::UPDATE_MOVE;

// Has the update agent carry out one command; starts the agent (hidden) when its window
// is missing. Returns 1 when the agent reports the command done, 0 on any failure. Logs
// nothing itself. Blocks until the agent answers.
int LaunchUpdate(const wchar_t* source, const wchar_t* destination, int command);

// At the end of a run: tells a running agent to end and closes the link. Logs "Kill
// Update window" when the exchange fails. Does nothing when no command was sent.
void StopUpdateAgent();
