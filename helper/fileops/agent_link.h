#pragma once
// Helper's side of the link to the update agent Update.exe: the update block
// "sharedMemUpdate" and the semaphores "shemaphoreCommand" / "ShemaphoreResult"; one
// command at a time.
#include <windows.h>

#include <cstddef>

#include "common/update_block.h"

using update_block::UPDATE_COPY;
using update_block::UPDATE_EXIT;
using update_block::UPDATE_MOVE;

// Has the update agent carry out one command; starts the agent (hidden) when its window
// is missing. Returns 1 when the agent reports the command done, 0 on any failure. Logs
// nothing itself. Blocks until the agent answers, ends, or shows no progress for
// State().agent.replyTimeoutMs (after an agent has been given up on in this run, at most
// kAgentRetryReplyTimeoutMs): neither its process's I/O counts nor the command's
// temporary file (TemporaryPathFor) change. An agent that keeps working is given up after
// ReplyLimitMs all the same. An agent given up on is ended. On the failures of its own making
// it leaves a fitting last-error code: ERROR_FILENAME_EXCED_RANGE for a path longer than
// its field, ERROR_PROCESS_ABORTED for an agent that ended without answering,
// ERROR_TIMEOUT for a silent one, ERROR_BUSY while an agent given up on is not known to
// have ended (no command is sent to any agent until it has), ERROR_REQUEST_ABORTED at
// once for every command after kAgentGiveUpLimit agents were given up on. Result is set
// to the failure value before each command: an agent must write it to report done.
int LaunchUpdate(const wchar_t* source, const wchar_t* destination, int command);

// At the end of a run: tells a running agent to end and closes the link. Logs "Kill
// Update window" when the exchange fails. Does nothing when no command was sent or the
// agent's window is gone. Waits at most State().agent.replyTimeoutMs, or the shorter
// bound once an agent has been given up on.
void StopUpdateAgent();

// The pieces, for tests.
// ShellExecute's result: greater than 32 means started.
bool ShellExecuteStarted(INT_PTR result);
// True when path and its terminator fit a field of fieldUnits UTF-16 units.
bool PathFitsField(const wchar_t* path, size_t fieldUnits);
