// Barrier batches and the mip-chain length: the parts of the texture layer that need
// no device.
#include <gtest/gtest.h>

#include <vector>

#include "engine/api/barrier_batch.h"
#include "engine/api/texture.h"

namespace {

// The count is floor(log2(larger side)) + 1, so the smaller side has no effect: 300x200 halves
// through 300, 150, 75, 37, 18, 9, 4, 2, 1, which is 9 levels, and 1x4096 needs 13.
TEST(TextureMips, FullChainLengthFollowsTheLargerSide) {
  struct Row {
    uint32_t w, h;
    int32_t mips;
  } rows[] = {{1, 1, 1}, {1024, 512, 11}, {256, 256, 9}, {300, 200, 9}, {2, 1, 2}, {1, 4096, 13}};
  for (const Row& row : rows) EXPECT_EQ(txtFullMipCount(row.w, row.h), row.mips) << row.w << "x" << row.h;
}

TEST(BarrierBatch, SixteenSlotsAreLentInNestingOrder) {
  // The slots are shared between tests, so this fails at once if an earlier one kept a batch; the
  // slot numbers expected below hold only from a full pool.
  ASSERT_EQ(barrierBatchFreeSlots(), BarrierBatchSlots);
  std::vector<BarrierBatch> out;
  for (uint32_t i = 0; i < BarrierBatchSlots; ++i) {
    out.push_back(barrierBatchAcquire());
    EXPECT_EQ(out.back().slot, static_cast<int32_t>(i));
    EXPECT_EQ(out.back().capacity, BarrierBatchCapacity);
  }
  EXPECT_EQ(barrierBatchFreeSlots(), 0u);
  // A seventeenth batch has no slot: its adds are refused instead of writing anywhere.
  BarrierBatch none = barrierBatchAcquire();
  EXPECT_EQ(none.slot, -1);
  EXPECT_EQ(barrierBatchAddImage(none), nullptr);
  EXPECT_EQ(barrierBatchAddBuffer(none), nullptr);
  barrierBatchRelease(none);
  // Released last to first, the reverse of the acquires, which is the nesting order the pool
  // expects.
  for (auto it = out.rbegin(); it != out.rend(); ++it) barrierBatchRelease(*it);
  EXPECT_EQ(barrierBatchFreeSlots(), BarrierBatchSlots);
  BarrierBatch first = barrierBatchAcquire();
  BarrierBatch second = barrierBatchAcquire();
  EXPECT_EQ(first.slot, 0);  // released slots come back in order
  EXPECT_EQ(second.slot, 1);
  barrierBatchRelease(second);
  barrierBatchRelease(first);
  // This batch was filled in by hand, with null arrays, and slot 0 is already free by now.
  // Releasing it must not push the free count past BarrierBatchSlots.
  BarrierBatch zero{0, 0, BarrierBatchCapacity, 0, nullptr, nullptr, VK_NULL_HANDLE};
  barrierBatchRelease(zero);
  EXPECT_EQ(barrierBatchFreeSlots(), BarrierBatchSlots);
}

TEST(BarrierBatch, EntriesComeFromTheTemplateAndAFullBatchWithoutCommandsRefuses) {
  BarrierBatch batch = barrierBatchAcquire();
  VkImageMemoryBarrier* first = barrierBatchAddImage(batch);
  ASSERT_NE(first, nullptr);
  first->oldLayout = VK_IMAGE_LAYOUT_GENERAL;  // dirty it, as a user does
  // Rewinding the count makes the next add hand out entry 0 again. The layout written above must
  // be gone by then, which shows that each add restores the template.
  batch.image_barrier_count = 0;
  VkImageMemoryBarrier* reused = barrierBatchAddImage(batch);
  ASSERT_EQ(reused, first);
  EXPECT_EQ(reused->sType, VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  EXPECT_EQ(reused->oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
  EXPECT_EQ(reused->srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
  EXPECT_EQ(reused->dstQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
  VkBufferMemoryBarrier* buffer = barrierBatchAddBuffer(batch);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->sType, VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
  EXPECT_EQ(buffer->srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);

  // Starts at 1 because one image entry is already taken; the buffer entry is counted separately.
  for (uint32_t i = 1; i < BarrierBatchCapacity; ++i) ASSERT_NE(barrierBatchAddImage(batch), nullptr);
  EXPECT_EQ(batch.image_barrier_count, BarrierBatchCapacity);
  // With no command buffer to record into, a full batch cannot be emptied, so the add returns null
  // and the count stays at capacity.
  EXPECT_EQ(barrierBatchAddImage(batch), nullptr);
  EXPECT_EQ(batch.image_barrier_count, BarrierBatchCapacity);
  EXPECT_FALSE(barrierBatchReserveImages(batch, 1));
  barrierBatchRelease(batch);
}

}  // namespace
