// The sizing rule of instance sets over the pure function, without buffers: when a set
// keeps its buffers, what capacity a reallocation gives, a demand of zero, counts whose
// 110 % no longer fits 32 bits, and the slack held to what one storage binding holds.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "engine/renderer/buffers/instancing_buffers.h"

namespace {

struct Row {
  uint32_t capacity;
  uint32_t count;
  bool reallocate;
  uint32_t capacity_after;
};

// Each row through the rule with at most `most` instances a set.
template <size_t N>
void ExpectRule(const Row (&rows)[N], uint32_t most) {
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "capacity " << row.capacity << " asked " << row.count);
    const InstancingResize got = instancing_resize_rule(row.capacity, row.count, most);
    EXPECT_EQ(got.reallocate, row.reallocate);
    EXPECT_EQ(got.capacity, row.capacity_after);
  }
}

TEST(InstancingResizeRule, KeepsGrowsAndShrinksByTheTable) {
  const Row rows[] = {
      {100, 100, false, 100},               // exactly full
      {100, 25, false, 100},                // 25 x 4 = 100 is not below 100
      {100, 24, true, 26},                  // 24 x 110 / 100 = 26.4, rounded down
      {100, 101, true, 111},                // grows with 10 % slack
      {100, 0, false, 100},                 // zero keeps the buffers; the caller stores count 0
      {1, 0, false, 1},                     //
      {1, 1, false, 1},                     //
      {1, 2, true, 2},                      // 2.2 rounded down
      {100, 40000000, true, 44000000},      // past 39,045,157 a 32-bit product would wrap
      {100, 39045158, true, 42949673},      // the first count whose 32-bit product wraps
      {1, 4294967295u, true, 4294967295u},  // 110 % capped at 2^32 - 1
      {44000000, 11000000, false, 44000000},
      {44000000, 10999999, true, 12099998},
  };
  ExpectRule(rows, UINT32_MAX);  // no limit but the type's
}

// A set near the most one storage binding holds grows only up to it (its buffers are
// bound whole: one past the binding would not be bound and nothing would be drawn), and
// never below the demand; the keep and shrink rules are those above.
TEST(InstancingResizeRule, TheSlackStopsAtTheLargestBinding) {
  constexpr uint32_t kMost = 2796202;  // 128 MiB of 48-byte transforms
  const Row rows[] = {
      {1, kMost, true, kMost},                    // clamped to the limit: exactly the limit
      {1, 2744000, true, kMost},                  // 140^3: 110 % would pass the limit
      {1, 2197000, true, 2416700},                // 130^3: 110 % still fits
      {1, 2542003, true, kMost},                  // the first count whose 110 % passes it
      {1, 2542002, true, kMost},                  // 110 % is the limit itself
      {kMost, 2744000, false, kMost},             // a set at the limit keeps its buffers
      {1, kMost + 1, true, kMost + 1},            // never below the demand
      {kMost, 100000, true, 110000},              // shrinks by the table
  };
  ExpectRule(rows, kMost);
}

}  // namespace
