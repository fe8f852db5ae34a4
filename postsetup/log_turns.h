#pragma once
// The turns the writers of PostSetup's log take on it, as one run sees them: how long the
// run's lines may wait for their turns, all together. Pure decisions, no Windows headers.
#include <cstdint>

// The most this run's lines wait for their turns, all together, in milliseconds, beyond
// the short wait each line may have for a writer's one write. A lock byte that anyone
// who can read the log may hold for ever costs the run this once, never once a line.
inline constexpr uint32_t kLogTurnBoundMs = 2000;
// A wait this short is another writer's one write, seen through the clock's coarse ticks
// (15.6 ms on Windows) and a busy machine's scheduling: it is no sign of a held turn and
// does not count against the bound.
inline constexpr uint32_t kLogTurnGraceMs = 50;

// The milliseconds from start to now as GetTickCount gives them: right across the
// counter's wrap to zero after 49.7 days.
uint32_t TicksSince(uint32_t start, uint32_t now);

// Every line takes its turn while the run's waiting stays within the bound; a wait that
// reaches the bound ends the turns for the rest of the run, whose lines are then written
// without one.
class LogTurns {
 public:
  LogTurns() = default;
  LogTurns(uint32_t boundMs, uint32_t graceMs) : boundMs_(boundMs), graceMs_(graceMs) {}

  // Whether this run's lines still take turns.
  bool Taking() const { return taking_; }

  // After an attempt at a line's turn failed: whether to try again. lockConflict: the
  // turn is held by another writer (any other failure is not waited out: this line goes
  // without its turn, later lines still take theirs); waitedMs: how long this line has
  // waited so far. False, and no turns for the rest of the run, once the run's waiting
  // with this line's reaches the bound.
  bool TryAgain(bool lockConflict, uint32_t waitedMs);

  // The line's wait is over, with its turn or without: its time counts against the bound.
  void LineWaited(uint32_t waitedMs);

 private:
  uint32_t Charged(uint32_t waitedMs) const { return waitedMs > graceMs_ ? waitedMs - graceMs_ : 0; }

  uint32_t boundMs_ = kLogTurnBoundMs;
  uint32_t graceMs_ = kLogTurnGraceMs;
  uint32_t spentMs_ = 0;
  bool taking_ = true;
};
