// The wait for an update agent's answer: when an agent counts as hung, from the looks
// Helper takes at its work. Pure logic; the looks are made up here.
#include <gtest/gtest.h>

#include <vector>

#include "helper/fileops/agent_watch.h"

namespace {

AgentActivity Moved(uint64_t bytes) {
  AgentActivity activity;
  activity.bytesMoved = bytes;
  return activity;
}

AgentActivity TemporaryFile(uint64_t size, uint64_t lastWrite) {
  AgentActivity activity;
  activity.files[1] = {true, size, lastWrite};
  return activity;
}

struct Look {
  uint32_t atMs;  // after the command went out
  AgentActivity activity;
  uint32_t left;  // what the watch answers
};

struct Case {
  const char* name;
  uint32_t limitMs;
  AgentActivity first;
  std::vector<Look> looks;
};

// A bound on quiet of 1000 ms throughout.
TEST(ReplyWatch, TheAgentIsHungOnlyAfterTheBoundWithoutProgressOrPastTheLimit) {
  const AgentActivity none;
  const Case cases[] = {
      {"no progress at all: hung at the bound, not a millisecond before",
       60000, none, {{250, none, 750}, {999, none, 1}, {1000, none, 0}}},
      {"each change starts the bound afresh",
       60000, none, {{900, Moved(10), 1000}, {1800, Moved(20), 1000}, {2700, Moved(20), 100}, {2800, Moved(20), 0}}},
      {"a change back to an earlier look is progress too",
       60000, Moved(5), {{900, Moved(6), 1000}, {1800, Moved(5), 1000}, {2800, Moved(5), 0}}},
      {"a change seen late still counts: the looks themselves were held up",
       60000, none, {{5000, TemporaryFile(4096, 1), 1000}, {5500, TemporaryFile(4096, 2), 1000}}},
      {"the temporary file appearing, changing its time alone, and going are each progress",
       60000, none,
       {{900, TemporaryFile(4096, 1), 1000}, {1800, TemporaryFile(4096, 2), 1000}, {2700, none, 1000},
        {3700, none, 0}}},
      {"an agent busy past the limit is hung however it moves",
       2500, none, {{900, Moved(1), 1000}, {1800, Moved(2), 700}, {2499, Moved(3), 1}, {2500, Moved(4), 0}}},
      {"a limit below the bound is the bound",
       10, none, {{500, Moved(1), 500}, {1000, Moved(2), 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyWatch watch(1000, c.limitMs, 0, c.first);
    for (const Look& look : c.looks) {
      SCOPED_TRACE(look.atMs);
      EXPECT_EQ(watch.Look(look.atMs, look.activity), look.left);
    }
  }
}

// GetTickCount wraps after 49.7 days; a wait that spans the wrap is measured right.
TEST(ReplyWatch, ATickCountThatWrapsDuringTheWaitIsHarmless) {
  const uint32_t start = 0xFFFFFF00u;
  ReplyWatch watch(1000, 5000, start, AgentActivity{});
  EXPECT_EQ(watch.Look(start + 0x200u, AgentActivity{}), 1000u - 0x200u);
  EXPECT_EQ(watch.Look(start + 0x300u, Moved(1)), 1000u);
  EXPECT_EQ(watch.Look(start + 5000u, Moved(2)), 0u);
}

TEST(ReplyLimitMs, TheBoundAndASecondPer64KiBOfTheSource) {
  struct Row {
    uint32_t bound;
    uint64_t bytes;
    uint32_t limit;
  };
  const Row rows[] = {
      {120000, 0, 120000},
      {120000, 64 * 1024, 121000},
      {120000, 96 * 1024, 121500},
      {1500, 1024 * 1024, 17500},
      // 5 GiB: 81,920 s beyond the bound, about 23 hours.
      {120000, 5ull << 30, 120000 + 81920000},
      // Past what a tick count can measure: at most about 24 days.
      {120000, 1ull << 50, 0x7fffffffu},
      {120000, ~0ull, 0x7fffffffu},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(ReplyLimitMs(row.bound, row.bytes), row.limit);
  }
}

TEST(LookEveryMs, AQuarterOfTheBoundAtMostOnceASecond) {
  EXPECT_EQ(LookEveryMs(120000), 1000u);
  EXPECT_EQ(LookEveryMs(4000), 1000u);
  EXPECT_EQ(LookEveryMs(1500), 375u);
  EXPECT_EQ(LookEveryMs(3), 1u);
  EXPECT_EQ(LookEveryMs(0), 1u);
}

}  // namespace
