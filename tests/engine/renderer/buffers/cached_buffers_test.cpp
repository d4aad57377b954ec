// The cached-buffer pool on lavapipe with validation on: buffers by exact size, given
// back by their flag and reused, never a larger one, no entry for a failed creation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/renderer/buffers/cached_buffers.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch_vulkan.h"

namespace {

std::string name_of(const GpuBuffer* buffer) {
  const GpuBufferAllocation* record = buffer ? gpubufferFindAllocation(buffer->id) : nullptr;
  return record ? record->name : "(none)";
}

class CachedBuffers : public testsupport::ShaderScratchVulkanTest {};

TEST_F(CachedBuffers, ExactSizesGivenBackAndReused) {
  ASSERT_TRUE(gpubufferCachedPool().empty()) << "every device starts with an empty pool";
  GpuBuffer* first = gpubufferGetCached(4096);
  GpuBuffer* second = gpubufferGetCached(4096);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second) << "the first is still in use";
  EXPECT_EQ(name_of(first), "CachedBuffer 0");
  EXPECT_EQ(name_of(second), "CachedBuffer 1");
  EXPECT_EQ(first->size, 4096u);
  EXPECT_EQ(first->cpu_data, nullptr) << "GPU-only";
  EXPECT_EQ(testsupport::read_gpu_buffer(second), std::vector<uint8_t>(4096, 0)) << "zero-filled";

  CachedBufferEntry* entry = gpubufferFindCached(first);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->in_use);
  entry->in_use = false;
  // A smaller request never takes the larger free buffer.
  GpuBuffer* smaller = gpubufferGetCached(1024);
  ASSERT_NE(smaller, nullptr);
  EXPECT_NE(smaller, first);
  EXPECT_EQ(name_of(smaller), "CachedBuffer 2");
  EXPECT_EQ(gpubufferGetCached(4096), first) << "given back, then handed out again";
  EXPECT_TRUE(gpubufferFindCached(first)->in_use);
  EXPECT_EQ(gpubufferFindCached(nullptr), nullptr);

  // A buffer that cannot be made adds no entry, and the numbering goes on.
  EXPECT_EQ(gpubufferGetCached(0), nullptr);
  EXPECT_EQ(gpubufferCachedPool().size(), 3u);
  EXPECT_EQ(name_of(gpubufferGetCached(4096)), "CachedBuffer 3");
  const std::vector<CachedBufferEntry>& pool = gpubufferCachedPool();
  ASSERT_EQ(pool.size(), 4u);
  EXPECT_EQ(pool[0].buffer, first);
  EXPECT_EQ(pool[1].buffer, second);
  EXPECT_EQ(pool[2].buffer, smaller);
}

// The pool goes with the device (checked at the start of the test above, which runs
// after this one in either order).
TEST_F(CachedBuffers, ThePoolGoesWithTheDevice) {
  ASSERT_NE(gpubufferGetCached(64), nullptr);
  vk.destroy();
  EXPECT_TRUE(gpubufferCachedPool().empty());
  ASSERT_TRUE(vk.create().empty());
  EXPECT_EQ(name_of(gpubufferGetCached(64)), "CachedBuffer 0");
}

}  // namespace
