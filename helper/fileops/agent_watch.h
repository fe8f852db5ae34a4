#pragma once
// Telling an update agent at work on a long copy from a hung one by what can be seen of
// its work: the bytes its process has read and written, and the temporary files its copy
// writes. No system calls here: the caller takes the looks and the times.
#include <cstdint>

// What one look at an agent's work saw. Any difference between two looks is progress.
struct AgentActivity {
  uint64_t bytesMoved = 0;  // read and written by the agent's process so far
  struct File {
    bool present = false;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    bool operator==(const File&) const = default;
  };
  File files[2];  // the temporary files the command's copy may be writing
  bool operator==(const AgentActivity&) const = default;
};

// The slowest copy an agent is still waited for: one second per this many bytes of the
// source, beyond the bound on quiet (a share slower than this is taken for a hang).
inline constexpr uint64_t kAgentSlowestBytesPerSecond = 64 * 1024;

// The longest one answer is waited for, however busy the agent looks: the bound on quiet
// and a second per kAgentSlowestBytesPerSecond of the source, at most about 24 days (the
// time a tick count can measure).
uint32_t ReplyLimitMs(uint32_t quietBoundMs, uint64_t sourceBytes);

// How often the agent's work is looked at while its answer is awaited: often enough that
// quiet is noticed within a quarter of the bound, and no more than once a second.
uint32_t LookEveryMs(uint32_t quietBoundMs);

// The wait for one answer. The agent counts as hung once its activity has not changed for
// quietBoundMs, or once limitMs have passed since the command went out. Times are
// GetTickCount values: differences are taken modulo 2^32, so its wrap is harmless.
class ReplyWatch {
 public:
  ReplyWatch(uint32_t quietBoundMs, uint32_t limitMs, uint32_t nowMs, const AgentActivity& activity);
  // A new look at nowMs: the milliseconds the agent has left before it counts as hung,
  // 0 when it does now. A change since the last look is progress however late the look
  // comes.
  uint32_t Look(uint32_t nowMs, const AgentActivity& activity);

 private:
  uint32_t quietBoundMs_;
  uint32_t limitMs_;
  uint32_t startMs_;
  uint32_t lastChangeMs_;
  AgentActivity last_;
};
