// Tracked layouts: a transition already satisfied records nothing, the stencil aspect
// has its own state, batches flush before they overflow, and what is recorded
// matches what the device sees (the validation layer checks every old layout).
#include <gtest/gtest.h>

#include <vector>

#include "engine/api/barrier_batch.h"
#include "engine/api/command_context.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transition.h"
#include "support/vulkan_fixture.h"
#include "support/texture_gpu_util.h"

namespace {

using testsupport::VulkanTest;

// Follows one image through two command buffers. Each call is judged against the layout and access
// mask held in the texture's record, so the expected values depend on the order of the calls above
// them.
TEST_F(VulkanTest, SatisfiedTransitionsAddNothingAndTheTrackedStateFollows) {
  GFXAPI::Texture* texture = txtCreateWithMips("tracked", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  ASSERT_NE(texture, nullptr);
  GFXAPI::TextureImage* record = txtGet(texture->id);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->access, 0u);

  testsupport::run_commands([&](VkCommandBuffer cmd) {
    BarrierBatch batch = barrierBatchAcquire(cmd);
    // No access has been tracked yet and the layout is still undefined, so this first request must
    // add a barrier. Its source half comes from the record and its destination half from the
    // arguments.
    ASSERT_TRUE(AddImageTransition(batch, record, VK_IMAGE_LAYOUT_GENERAL,
                                   VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT));
    ASSERT_EQ(batch.image_barrier_count, 1u);
    const VkImageMemoryBarrier& barrier = batch.image_barriers[0];
    EXPECT_EQ(barrier.oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(barrier.newLayout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(barrier.srcAccessMask, 0u);
    EXPECT_EQ(barrier.dstAccessMask, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
    EXPECT_EQ(barrier.image, record->image);
    EXPECT_EQ(barrier.subresourceRange.aspectMask, VK_IMAGE_ASPECT_COLOR_BIT);
    // A 4x4 image halves to 2x2 and then 1x1, which makes three levels.
    EXPECT_EQ(barrier.subresourceRange.levelCount, 3u);  // the whole chain
    EXPECT_EQ(barrier.subresourceRange.layerCount, 1u);

    // Same layout, access covered (equal or a subset): nothing.
    EXPECT_FALSE(AddImageTransition(batch, record, VK_IMAGE_LAYOUT_GENERAL,
                                    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT));
    // Read alone is contained in the tracked read and write mask, so no barrier is added. The
    // tracked mask is not narrowed either: the next barrier still carries both bits as its source.
    EXPECT_FALSE(AddImageTransition(batch, record, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT));
    EXPECT_EQ(batch.image_barrier_count, 1u);
    // Same layout, new access: a barrier.
    EXPECT_TRUE(AddImageTransition(batch, record, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT));
    EXPECT_EQ(batch.image_barriers[1].oldLayout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(batch.image_barriers[1].srcAccessMask, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
    // The new mask replaces the old one instead of being merged into it. If the shader bits
    // stayed, a later shader read would look covered although no barrier had made the transfer
    // write visible to it.
    EXPECT_EQ(record->access, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_WRITE_BIT));
    // Sampling: one transition, then nothing however often the texture is bound.
    EXPECT_TRUE(AddShaderReadTransition(batch, texture->id));
    EXPECT_FALSE(AddShaderReadTransition(batch, texture->id));
    // An id without a texture gives the same false as a satisfied transition, so the return value
    // alone does not tell the two apart.
    EXPECT_FALSE(AddShaderReadTransition(batch, 424242));  // unknown id
    // One barrier for the first move to general, one for the transfer write and one for sampling;
    // the four calls that returned false left no entry.
    EXPECT_EQ(batch.image_barrier_count, 3u);
    // Recording moves the pending barriers into the command buffer and empties the batch, so the
    // same barriers cannot be recorded twice.
    barrierBatchRecord(batch, cmd);
    EXPECT_EQ(batch.image_barrier_count, 0u);
    barrierBatchRelease(batch);
  });
  EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(record->access, static_cast<VkAccessFlags>(VK_ACCESS_SHADER_READ_BIT));

  // The next command buffer starts from the tracked state: the validation layer would
  // report a wrong old layout.
  testsupport::run_commands([&](VkCommandBuffer cmd) {
    BarrierBatch batch = barrierBatchAcquire(cmd);
    EXPECT_TRUE(AddImageTransition(batch, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT));
    EXPECT_EQ(batch.image_barriers[0].oldLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The clear below names the transfer destination layout, so the barrier that puts the image
    // there has to come earlier in the command buffer.
    barrierBatchRecord(batch, cmd);
    barrierBatchRelease(batch);
    VkClearColorValue colour{{0.25f, 0.5f, 0.75f, 1.0f}};
    // Covers all three levels, because the read below looks at level 1 rather than the base level.
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 3, 0, 1};
    vkCmdClearColorImage(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
  });
  // Level 1 is 2x2, so four texels of four bytes. Each channel is scaled by 255 and rounded: 0.25
  // gives 63.75 and so 64, 0.5 gives 128, 0.75 gives 191.25 and so 191, and 1.0 gives 255.
  EXPECT_EQ(testsupport::read_texture(texture->id, 1, 0),
            (std::vector<uint8_t>{64, 128, 191, 255, 64, 128, 191, 255, 64, 128, 191, 255, 64, 128, 191, 255}));
  txtRelease(texture);
}

// Uses a combined, a depth-only and a stencil-only image. The indices into the batch run on across
// all three, so adding or removing a transition shifts every index checked after it.
TEST_F(VulkanTest, StencilHasItsOwnTrackedStateAndDepthOnlyFormatsIgnoreIt) {
  GFXAPI::Texture* ds = txtCreate("ds", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_DEPTH32F_STENCIL8);
  GFXAPI::Texture* d = txtCreate("d", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_DEPTH32F);
  GFXAPI::Texture* s = txtCreate("s", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_STENCIL8);
  ASSERT_NE(ds, nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(s, nullptr);
  GFXAPI::TextureImage* ds_record = txtGet(ds->id);
  GFXAPI::TextureImage* d_record = txtGet(d->id);
  GFXAPI::TextureImage* s_record = txtGet(s->id);

  testsupport::run_commands([&](VkCommandBuffer cmd) {
    BarrierBatch batch = barrierBatchAcquire(cmd);
    // Depth aspect only: the stencil aspect keeps its state.
    EXPECT_TRUE(AddImageTransition(batch, ds_record, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                                   VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT));
    EXPECT_EQ(batch.image_barriers[0].subresourceRange.aspectMask, VK_IMAGE_ASPECT_DEPTH_BIT);
    // The record changes as soon as the barrier is added, before anything reaches the command
    // buffer. An added barrier must therefore be recorded before later commands rely on the
    // tracked layout.
    EXPECT_EQ(ds_record->layout, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(ds_record->stencil_layout, VK_IMAGE_LAYOUT_UNDEFINED);
    // The stencil aspect alone.
    EXPECT_TRUE(AddDepthStencilTransition(batch, ds_record, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL,
                                          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, false, true));
    EXPECT_EQ(batch.image_barriers[1].subresourceRange.aspectMask, VK_IMAGE_ASPECT_STENCIL_BIT);
    EXPECT_EQ(batch.image_barriers[1].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(ds_record->stencil_layout, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL);
    // Satisfied by the stencil state alone: the depth aspect is in a different layout at this
    // point and does not count.
    EXPECT_FALSE(AddDepthStencilTransition(batch, ds_record, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL,
                                           VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, false, true));
    // Both aspects to one layout: one barrier each.
    EXPECT_TRUE(AddDepthStencilTransition(batch, ds_record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                          VK_ACCESS_TRANSFER_WRITE_BIT, true, true));
    // One depth barrier, one stencil barrier, then one for each aspect: 1 + 1 + 2 = 4.
    EXPECT_EQ(batch.image_barrier_count, 4u);
    // The aspects leave different layouts, and a barrier holds a single old layout, so one barrier
    // could not describe both. Depth goes in at index 2 and stencil at index 3.
    EXPECT_EQ(batch.image_barriers[3].oldLayout, VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL);

    // A depth-only format drops the stencil aspect.
    EXPECT_TRUE(AddDepthStencilTransition(batch, d_record, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                                          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, true, true));
    // Both flags were set, yet the count rises by one only, from 4 to 5.
    EXPECT_EQ(batch.image_barrier_count, 5u);
    EXPECT_EQ(batch.image_barriers[4].subresourceRange.aspectMask, VK_IMAGE_ASPECT_DEPTH_BIT);
    EXPECT_EQ(d_record->stencil_layout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_FALSE(AddDepthStencilTransition(batch, d_record, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                                           VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, true, false));
    // A stencil-only image moves through its stencil aspect.
    EXPECT_TRUE(AddImageTransition(batch, s_record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                   VK_ACCESS_TRANSFER_WRITE_BIT));
    EXPECT_EQ(batch.image_barriers[5].subresourceRange.aspectMask, VK_IMAGE_ASPECT_STENCIL_BIT);
    // For a stencil-only format the general call keeps its result in the stencil fields, so code
    // that needs this image's layout must read stencil_layout.
    EXPECT_EQ(s_record->stencil_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // Sends all six barriers, covering three images, ahead of the two clears that depend on them.
    barrierBatchRecord(batch, cmd);
    barrierBatchRelease(batch);

    VkClearDepthStencilValue value{1.0f, 7};
    // One clear may name both aspects because the previous transitions brought both to the same
    // layout.
    VkImageSubresourceRange both{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    vkCmdClearDepthStencilImage(cmd, ds_record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &both);
    // This format has no depth aspect, so the range may name stencil only; the depth part of the
    // clear value is then ignored.
    VkImageSubresourceRange stencil{VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    vkCmdClearDepthStencilImage(cmd, s_record->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &stencil);
  });
  txtRelease(ds);
  txtRelease(d);
  txtRelease(s);
}

TEST_F(VulkanTest, ABatchAboutToOverflowIsRecordedFirst) {
  GFXAPI::Texture* texture = txtCreate("busy", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  ASSERT_NE(texture, nullptr);
  GFXAPI::TextureImage* record = txtGet(texture->id);
  // Goes past the capacity by 44, so exactly one automatic flush happens: 256 + 44 = 300
  // transitions.
  const uint32_t transitions = BarrierBatchCapacity + 44;
  testsupport::run_commands([&](VkCommandBuffer cmd) {
    BarrierBatch batch = barrierBatchAcquire(cmd);
    for (uint32_t i = 0; i < transitions; ++i) {
      // Alternating layouts keep every request unsatisfied. The access mask never changes, so with
      // a constant layout only the first pass would add a barrier and the batch would never fill.
      VkImageLayout layout = i % 2 ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
      ASSERT_TRUE(AddImageTransition(batch, record, layout, VK_ACCESS_TRANSFER_WRITE_BIT)) << i;
    }
    // The first 256 went into the command buffer in order; the rest wait in the batch.
    EXPECT_EQ(batch.image_barrier_count, 44u);
    // This is the barrier for i = 256, the first after the flush. It starts from the layout set by
    // i = 255, which is odd and so general: tracking carries on across the flush.
    EXPECT_EQ(batch.image_barriers[0].oldLayout, VK_IMAGE_LAYOUT_GENERAL);
    barrierBatchRecord(batch, cmd);
    barrierBatchRelease(batch);
    VkClearColorValue colour{{1.0f, 0.0f, 0.0f, 1.0f}};
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Uses the tracked layout as the real one. The last pass has i = 299, which is odd, so the
    // image is in general, a layout that a clear accepts.
    vkCmdClearColorImage(cmd, record->image, record->layout, &colour, 1, &range);
  });
  EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_GENERAL);

  // Without a command buffer the add is refused and the tracked state stays.
  BarrierBatch batch = barrierBatchAcquire();
  // Fills the batch with raw entries, which bypass the tracking and leave the texture's record
  // alone.
  for (uint32_t i = 0; i < BarrierBatchCapacity; ++i) ASSERT_NE(barrierBatchAddImage(batch), nullptr);
  // False means refused here, not satisfied: the image is in general and another layout was
  // requested. The check on the layout below tells the two cases apart, since a caller sees only
  // false.
  EXPECT_FALSE(AddImageTransition(batch, record, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT));
  EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_GENERAL);
  barrierBatchRelease(batch);
  txtRelease(texture);
}

// The same tracking reached through a command context. These calls are checked through the record
// and the final pixels, as no batch is visible here.
TEST_F(VulkanTest, CommandContextTransitionsRecordOnlyWhatTheTrackedStateLacks) {
  GFXAPI::Texture* texture = txtCreate("ctx", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8);
  ASSERT_NE(texture, nullptr);
  GFXAPI::TextureImage* record = txtGet(texture->id);
  {
    // Not open: nothing can be recorded, so nothing is tracked either.
    GFXAPI::CommandContext closed;
    TransitionTextureToGeneral(closed, texture->id);
    // Had the layout advanced without a recorded barrier, the next transition would name an old
    // layout that the image never had.
    EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_UNDEFINED);
  }
  {
    GFXAPI::CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRender());
    TransitionTextureToGeneral(ctx, texture->id);
    EXPECT_EQ(record->layout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(record->access, static_cast<VkAccessFlags>(VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT));
    TransitionTextureToGeneral(ctx, texture->id);  // satisfied: records nothing
    TransitionTexture(ctx, record, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_MEMORY_READ_BIT);
    // The narrower request was already covered, so the mask still describes the last barrier that
    // was recorded, including its write bit.
    EXPECT_EQ(record->access, static_cast<VkAccessFlags>(VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT));
    TransitionTextureToGeneral(ctx, 515151);  // unknown id: nothing
    VkClearColorValue colour{{0.0f, 1.0f, 0.0f, 1.0f}};
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Written straight into the context's command buffer, so the barrier to general must already
    // be in it at this point.
    vkCmdClearColorImage(ctx.CommandBuffer(), record->image, VK_IMAGE_LAYOUT_GENERAL, &colour, 1, &range);
    ctx.EndRenderFlush();
  }
  std::vector<uint8_t> green(64);
  // A green texel is the bytes 0, 255, 0, 255, so odd positions hold 255; 4 x 4 texels of 4 bytes
  // make 64.
  for (size_t i = 0; i < green.size(); ++i) green[i] = i % 2 ? 255 : 0;
  EXPECT_EQ(testsupport::read_texture(texture->id, 0, 0), green);
  txtRelease(texture);
}

}  // namespace
