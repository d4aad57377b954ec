// Plain command contexts on lavapipe with validation on: nesting into the current
// context, one submission per outermost context, flushes and the present-path submit.
// Whether work reached the GPU is read back from a host-visible buffer the contexts fill.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "support/test_dirs.h"
#include "support/vulkan_fixture.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

using GFXAPI::CommandContext;
using testsupport::VulkanTest;

struct Target {
  GpuBuffer* buffer = gpubufferCreateStaging("ContextTarget", 64);
  Target() { std::memset(gpubufferFindAllocation(buffer->id)->mapped, 0, 64); }
  ~Target() { gpubufferRelease(buffer); }
  // Word i once everything submitted so far has run.
  uint32_t word(int i) const {
    vkQueueWaitIdle(vulkanState().graphics_queue);
    return static_cast<const uint32_t*>(gpubufferFindAllocation(buffer->id)->mapped)[i];
  }
};

uint32_t command_buffers_taken() { return GFXAPI::GetDeviceContext()->frame.next_command_buffer; }

TEST_F(VulkanTest, NestedContextsRecordIntoTheOuterBufferAndSubmitOnce) {
  Target target;
  const uint32_t taken_before = command_buffers_taken();
  EXPECT_EQ(CommandContext::Current(), nullptr);
  CommandContext outer;
  EXPECT_EQ(outer.Parent(), nullptr);
  EXPECT_EQ(outer.GetState(), CommandContext::State::NeverBegun);
  EXPECT_EQ(outer.CommandBuffer(), VK_NULL_HANDLE);  // not open
  ASSERT_TRUE(outer.BeginRender());
  EXPECT_EQ(CommandContext::Current(), &outer);
  outer.FillBuffer(target.buffer->id, 0, 4, 1);
  {
    CommandContext child;
    EXPECT_EQ(child.Parent(), &outer);
    ASSERT_TRUE(child.BeginRender());
    EXPECT_EQ(CommandContext::Current(), &outer);
    EXPECT_EQ(child.CommandBuffer(), outer.CommandBuffer());
    child.FillBuffer(target.buffer->id, 4, 4, 2);
    {
      // Constructed while the child is open: the parent is still the outermost context.
      CommandContext grandchild;
      EXPECT_EQ(grandchild.Parent(), &outer);
      CommandContext derived;
      derived.InitFromParent(child);
      EXPECT_EQ(derived.Parent(), &outer);
      ASSERT_TRUE(derived.BeginRender());
      derived.FillBuffer(target.buffer->id, 8, 4, 3);
      derived.EndRender();
    }
    child.EndRender();
    EXPECT_FALSE(child.IsOpen());
    EXPECT_EQ(child.GetState(), CommandContext::State::Plain);  // kept after End
  }
  // Nothing submitted yet: the children's End did not submit.
  EXPECT_EQ(target.word(0), 0u);
  EXPECT_EQ(target.word(1), 0u);
  EXPECT_EQ(target.word(2), 0u);
  outer.EndRender();
  EXPECT_EQ(CommandContext::Current(), nullptr);
  EXPECT_EQ(target.word(0), 1u);
  EXPECT_EQ(target.word(1), 2u);
  EXPECT_EQ(target.word(2), 3u);
  // One command buffer for the three contexts; a second submission of it would be a
  // validation error.
  EXPECT_EQ(command_buffers_taken() - taken_before, 1u);

  // InitFromParent on an outermost context gives that context itself as parent.
  CommandContext root;
  CommandContext derived;
  derived.InitFromParent(root);
  EXPECT_EQ(derived.Parent(), &root);
}

TEST_F(VulkanTest, FlushCurrentContextSubmitsWhatWasRecordedAndRecordingGoesOn) {
  Target target;
  FlushCurrentContext();  // none current: nothing
  CommandContext outer;
  outer.BeginRender();
  outer.FillBuffer(target.buffer->id, 0, 4, 10);
  const VkCommandBuffer first = outer.CommandBuffer();
  FlushCurrentContext();
  EXPECT_EQ(target.word(0), 10u);  // submitted while the context stays open
  EXPECT_TRUE(outer.IsOpen());
  {
    CommandContext child;
    child.BeginRender();  // gives the flushed parent a fresh buffer
    EXPECT_NE(child.CommandBuffer(), first);
    child.FillBuffer(target.buffer->id, 4, 4, 11);
    child.EndRender();
  }
  FlushCurrentContext();
  EXPECT_EQ(target.word(1), 11u);
  outer.FillBuffer(target.buffer->id, 8, 4, 12);  // the outer context takes a fresh one itself
  outer.EndRender();
  EXPECT_EQ(target.word(2), 12u);
}

TEST_F(VulkanTest, EndRenderFlushWaitsAndTheParentRecordsOn) {
  Target target;
  const auto dir = testsupport::fresh_dir();
  testsupport::ScopedCwd cwd(dir);
  log_reset_for_tests();
  CommandContext outer;
  outer.BeginRender();
  outer.FillBuffer(target.buffer->id, 0, 4, 20);
  {
    CommandContext child;
    child.BeginRender();
    child.FillBuffer(target.buffer->id, 4, 4, 21);
    child.EndRenderFlush();
    // Done on return: read the mapping without waiting.
    EXPECT_EQ(static_cast<const uint32_t*>(gpubufferFindAllocation(target.buffer->id)->mapped)[0], 20u);
    EXPECT_EQ(static_cast<const uint32_t*>(gpubufferFindAllocation(target.buffer->id)->mapped)[1], 21u);
  }
  EXPECT_EQ(CommandContext::Current(), &outer);
  outer.FillBuffer(target.buffer->id, 8, 4, 22);
  outer.EndRender();
  EXPECT_EQ(target.word(2), 22u);

  CommandContext alone;
  alone.BeginRender();
  alone.FillBuffer(target.buffer->id, 12, 4, 23);
  alone.EndRenderFlush();
  EXPECT_EQ(static_cast<const uint32_t*>(gpubufferFindAllocation(target.buffer->id)->mapped)[3], 23u);
  EXPECT_EQ(CommandContext::Current(), nullptr);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_NE(log.find("[GFXAPI::CommandContext::EndRenderFlush :"), std::string::npos) << log;
  EXPECT_NE(log.find("\"GPUFlushAndWaitIdle!\""), std::string::npos) << log;
  log_reset_for_tests();
}

TEST_F(VulkanTest, EndRenderSubmitSyncWaitsAndSignals) {
  Target target;
  VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore semaphore = VK_NULL_HANDLE;
  vkCreateSemaphore(vk.device, &semaphore_info, nullptr, &semaphore);
  VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence = VK_NULL_HANDLE;
  vkCreateFence(vk.device, &fence_info, nullptr, &fence);
  {
    CommandContext first;
    first.BeginRender();
    first.FillBuffer(target.buffer->id, 0, 4, 30);
    first.EndRenderSubmitSync(VK_NULL_HANDLE, semaphore, VK_NULL_HANDLE);
    CommandContext second;
    second.BeginRender();
    second.FillBuffer(target.buffer->id, 4, 4, 31);
    second.EndRenderSubmitSync(semaphore, VK_NULL_HANDLE, fence);
  }
  EXPECT_EQ(vkWaitForFences(vk.device, 1, &fence, VK_TRUE, 10000000000ull), VK_SUCCESS);
  const auto* words = static_cast<const uint32_t*>(gpubufferFindAllocation(target.buffer->id)->mapped);
  EXPECT_EQ(words[0], 30u);
  EXPECT_EQ(words[1], 31u);
  vkDestroyFence(vk.device, fence, nullptr);
  vkDestroySemaphore(vk.device, semaphore, nullptr);
}

TEST_F(VulkanTest, ClosedContextsRecordNothingAndOpenOnesEndWhenDestroyed) {
  Target target;
  const auto dir = testsupport::fresh_dir();
  testsupport::ScopedCwd cwd(dir);
  log_reset_for_tests();
  {
    CommandContext closed;
    closed.FillBuffer(target.buffer->id, 0, 4, 40);
    closed.BarrierBuffers({{target.buffer->id, 0, 4}});
    closed.EndRender();  // only closes
    EXPECT_EQ(closed.CommandBuffer(), VK_NULL_HANDLE);
  }
  {
    CommandContext forgotten;
    forgotten.BeginRender();
    forgotten.FillBuffer(target.buffer->id, 4, 4, 41);
    // A second Begin before the End is refused.
    EXPECT_FALSE(forgotten.BeginRender());
  }  // destroyed open: ended and submitted here, and no longer current
  EXPECT_EQ(CommandContext::Current(), nullptr);
  EXPECT_EQ(target.word(0), 0u);
  EXPECT_EQ(target.word(1), 41u);

  // Barriers: empty lists are fine, ranges outside their buffer are left out and reported.
  CommandContext ctx;
  ctx.BeginRender();
  ctx.BarrierBuffers({});
  ctx.BarrierBuffers({{target.buffer->id, 0, 64}, {target.buffer->id, 60, 8}, {999, 0, 4}});
  ctx.EndRender();
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_NE(log.find("Command context destroyed while open: ended here"), std::string::npos) << log;
  EXPECT_NE(log.find("Barrier range outside buffer"), std::string::npos) << log;
  EXPECT_NE(log.find("Barrier range outside buffer 999"), std::string::npos) << log;
  log_reset_for_tests();
}

}  // namespace

namespace {

// Two fills of one buffer in one command buffer: recorded by hand, with no barrier
// between them, the synchronization checks report the write after write; through the
// context, whose fills are tracked accesses, the second waits for the first and nothing
// is reported.
TEST_F(VulkanTest, TheSynchronizationChecksSeeAMissingBarrierAndTrackedFillsNeedNone) {
  GpuBuffer* buffer = gpubufferCreateGpuOnly("Filled", 256);
  ASSERT_NE(buffer, nullptr);
  const GpuBufferAllocation* record = gpubufferFindAllocation(buffer->id);
  ASSERT_TRUE(record && record->buffer);
  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRender());
    vkCmdFillBuffer(ctx.CommandBuffer(), record->buffer, 0, 256, 1);
    vkCmdFillBuffer(ctx.CommandBuffer(), record->buffer, 0, 256, 2);
    ctx.EndRender();
  }
  vkDeviceWaitIdle(vk.device);
  bool reported = false;
  for (const std::string& message : vk.validation_errors)
    reported = reported || message.find("SYNC-HAZARD-WRITE") != std::string::npos;
  EXPECT_TRUE(reported) << "the synchronization checks are off";
  vk.validation_errors.clear();

  {
    CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRender());
    ctx.FillBuffer(buffer->id, 0, 256, 3);
    ctx.FillBuffer(buffer->id, 0, 256, 4);
    ctx.EndRender();
  }
  vkDeviceWaitIdle(vk.device);
  EXPECT_TRUE(vk.validation_errors.empty()) << vk.validation_errors.front();
  gpubufferRelease(buffer);
}

}  // namespace
