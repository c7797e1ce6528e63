// The ring of recent sub-agent selections keeps the newest 512.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "invocation/subagent_selections.h"

namespace corvane::invocation {
namespace {

TEST(SubAgentSelectionRing, TheEntryPastTheCapacityDropsTheOldest) {
  // 513 entries are one more than the ring holds, so entry 1 drops out and entry 2 becomes the
  // oldest. Its last field is true because 2 is even; for 513 it is false.
  for (int i = 1; i <= 513; ++i) {
    record_subagent_selection("generic", fmt::format("sa.s{}", i), {fmt::format("sa.m{}", i)}, 0.5f, i % 2 == 0);
  }
  auto entries = subagent_selection_ring().entries();
  ASSERT_EQ(entries.size(), kSubAgentSelectionRingCapacity);
  EXPECT_EQ(entries.front(), (SubAgentSelectionRecord{"generic", "sa.s2", {"sa.m2"}, 0.5f, true}));
  EXPECT_EQ(entries.back(), (SubAgentSelectionRecord{"generic", "sa.s513", {"sa.m513"}, 0.5f, false}));

  // With room for two, recording a, b and c leaves b at the front.
  SubAgentSelectionRing small(2);
  for (const char* id : {"a", "b", "c"}) small.record({"generic", id, {}, 0, true});
  ASSERT_EQ(small.entries().size(), 2u);
  EXPECT_EQ(small.entries().front().specialist_id, "b");
}

}  // namespace
}  // namespace corvane::invocation
