#include "postsetup/log_turns.h"

uint32_t TicksSince(uint32_t start, uint32_t now) { return now - start; }

bool LogTurns::TryAgain(bool lockConflict, uint32_t waitedMs) {
  if (!taking_ || !lockConflict) return false;
  if (Charged(waitedMs) >= boundMs_ - spentMs_) {
    taking_ = false;
    return false;
  }
  return true;
}

void LogTurns::LineWaited(uint32_t waitedMs) {
  const uint32_t charged = Charged(waitedMs);
  spentMs_ = charged >= boundMs_ - spentMs_ ? boundMs_ : spentMs_ + charged;
  if (spentMs_ >= boundMs_) taking_ = false;
}
