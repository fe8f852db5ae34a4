#include "helper/fileops/agent_watch.h"

#include <algorithm>

namespace {

constexpr uint32_t kLongestLimitMs = 0x7fffffffu;
constexpr uint32_t kLookAtMostEveryMs = 1000;

}  // namespace

uint32_t ReplyLimitMs(uint32_t quietBoundMs, uint64_t sourceBytes) {
  const uint64_t copyMs = sourceBytes / kAgentSlowestBytesPerSecond * 1000 +
                          sourceBytes % kAgentSlowestBytesPerSecond * 1000 / kAgentSlowestBytesPerSecond;
  const uint64_t limit = uint64_t{quietBoundMs} + std::min<uint64_t>(copyMs, kLongestLimitMs);
  return static_cast<uint32_t>(std::min<uint64_t>(limit, kLongestLimitMs));
}

uint32_t LookEveryMs(uint32_t quietBoundMs) {
  return std::clamp<uint32_t>(quietBoundMs / 4, 1, kLookAtMostEveryMs);
}

ReplyWatch::ReplyWatch(uint32_t quietBoundMs, uint32_t limitMs, uint32_t nowMs, const AgentActivity& activity)
    : quietBoundMs_(quietBoundMs),
      limitMs_(std::max(limitMs, quietBoundMs)),
      startMs_(nowMs),
      lastChangeMs_(nowMs),
      last_(activity) {}

uint32_t ReplyWatch::Look(uint32_t nowMs, const AgentActivity& activity) {
  if (!(activity == last_)) {
    last_ = activity;
    lastChangeMs_ = nowMs;
  }
  const uint32_t quiet = nowMs - lastChangeMs_;
  const uint32_t waited = nowMs - startMs_;
  if (quiet >= quietBoundMs_ || waited >= limitMs_) return 0;
  return std::min(quietBoundMs_ - quiet, limitMs_ - waited);
}
