/*
 * Puts a texture on screen by blitting it into the next swapchain image. The source is checked
 * first, then an image is acquired, and both early exits still close the context with EndRender,
 * because BeginRender has already succeeded by then. After that the order is fixed: move the
 * source to its transfer layout, move the swapchain image, blit, move the swapchain image to the
 * present layout, submit, and tell the window layer. The one piece of state kept between calls is
 * the id of the last refused texture.
 */
#include "engine/api/present_blit.h"

#include <vulkan/vulkan.h>

#include <cstdint>

#include "engine/api/command_context.h"
#include "engine/api/image/image_types.h"
#include "engine/api/swapchain_image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_format.h"
#include "engine/api/texture_transition.h"
#include "system/log.h"
#include "system/vulkan/eglut.h"

namespace {

// A present source the blit cannot read is reported once, not every frame.
int32_t RefusedPresentSourceId = 0;

GFXAPI::TextureImage* blittable_source(GFXAPI::Texture* texture) {
  GFXAPI::TextureImage* record = texture ? txtGet(texture->id) : nullptr;
  if (!record) return nullptr;
  const GFXAPI::ImageTypeInfo* info = GFXAPI::imgFindImageTypeInfo(record->type);
  // The blit region names the colour aspect, so depth and stencil formats cannot pass, and Vulkan
  // forbids blitting an integer format to a normalized one. The test of info stands before the
  // reads through it, so a type without an entry is refused too.
  const bool readable = (record->usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) &&
                        (txtFormatFeatures(record->format) & VK_FORMAT_FEATURE_BLIT_SRC_BIT) && info &&
                        !info->integer && !info->depth && !info->stencil && !record->volume;
  if (readable) return record;
  // One id is remembered, not a set: refusals of textures 5, 5, 9, 5 log three lines.
  if (RefusedPresentSourceId != record->id) {
    RefusedPresentSourceId = record->id;
    LOG_ERROR_AT("eglutBlitPresentSource", "Texture %s cannot be blitted to the window", record->name.c_str());
  }
  return nullptr;
}

}  // namespace

void eglutBlitPresentSource(GFXAPI::Texture* texture) {
  GFXAPI::CommandContext ctx;
  if (!ctx.BeginRender()) return;
  GFXAPI::TextureImage* record = blittable_source(texture);
  if (!record) {
    ctx.EndRender();
    return;
  }
  SwapchainImage image;
  if (!eglutAcquireImage(image)) {
    ctx.EndRender();
    return;
  }
  const SwapchainWindowRecord& wd = SwapchainWindow;
  SwapchainFrame& frame = *image.frame;

  ctx.AccessTexture(record->id, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, GpuAccessKind::Read,
                    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
  VkCommandBuffer cmd = ctx.CommandBuffer();
  // Starting from the undefined layout discards the old pixels, which costs nothing because the
  // blit covers the whole image.
  swapchainImageBarrier(cmd, frame.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  // The texture's own size onto the swapchain's: scaled with linear filtering when they
  // differ, copied texel for texel otherwise.
  const int32_t source_width = static_cast<int32_t>(record->width);
  const int32_t source_height = static_cast<int32_t>(record->height);
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // The first corner of each region stays at zero from the value initialisation, so only the far
  // corners are set.
  blit.srcOffsets[1] = {source_width, source_height, 1};
  blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstOffsets[1] = {wd.width, wd.height, 1};
  const bool same_size = source_width == wd.width && source_height == wd.height;
  const bool can_filter =
      (txtFormatFeatures(record->format) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
  vkCmdBlitImage(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, frame.image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit,
                 !same_size && can_filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
  // An image must be in the present layout before it is handed to the presentation engine.
  swapchainImageBarrier(cmd, frame.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                        VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_COLOR_ATTACHMENT_READ_BIT,
                        VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  // The present waits on exactly the semaphore this submission signals.
  ctx.EndRenderSubmitSync(image.acquired, image.render_complete, frame.fence);
  eglutImageSubmitted();
}

void presentBlitReset() { RefusedPresentSourceId = 0; }
