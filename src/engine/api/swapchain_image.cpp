/*
 * Copies the window's current swapchain image to CPU memory through one kept read-back image. The
 * copy is sized first, then a one-shot command buffer moves the swapchain image to a transfer
 * layout, blits it and moves it back to the present layout, and the pixels are read once the GPU
 * has finished.
 */
#include "engine/api/swapchain_image.h"

#include <string>

#include "engine/api/barrier_batch.h"
#include "engine/api/readback_image.h"
#include "system/vulkan/eglut.h"
#include "system/vulkan/vulkan_device.h"

namespace {

ReadbackImage SwapchainCopy;

void ensure_swapchain_copy(int width, int height) {
  const uint32_t w = static_cast<uint32_t>(width);
  const uint32_t h = static_cast<uint32_t>(height);
  // Reused only for an exact match of both sides; otherwise the old image is released before one
  // of the new size is made, and a failure there ends the program.
  if (SwapchainCopy.image && SwapchainCopy.width == w && SwapchainCopy.height == h) return;
  swapchainCopyRelease();
  std::string error;
  if (!readbackImageCreate(SwapchainCopy, w, h, error))
    vulkanFatalExit(error.empty() ? "Could not make the swapchain copy" : error, 10);
}

}  // namespace

void swapchainImageBarrier(VkCommandBuffer command_buffer, VkImage image, VkImageLayout from, VkImageLayout to,
                           VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
                           VkPipelineStageFlags dst_stage) {
  barrierBatchRecordColorImage(command_buffer, image, from, to, src_access, dst_access, src_stage,
                               dst_stage);
}

bool eglutCopySwapchainImage(uint8_t* destination) {
  SwapchainWindowRecord& wd = SwapchainWindow;
  if (!destination || wd.frames.empty()) return false;
  // Done before any command is recorded, since a size change destroys the old copy image.
  ensure_swapchain_copy(wd.width, wd.height);
  VulkanDevice* vulkan_device = vulkanState().device;
  VkCommandBuffer cmd = vulkan_device->BeginOneShotCommands(vulkan_device->command_pool);
  const VkImage swapchain_image = wd.frames[wd.frame_index].image;
  const VkPipelineStageFlags transfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
  // The image must arrive here in the present layout, with drawing finished; the second barrier
  // below restores that layout, which presentation requires.
  swapchainImageBarrier(cmd, swapchain_image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                        VK_ACCESS_MEMORY_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT, transfer, transfer);
  // A blit converts the swapchain's format (BGRA on most surfaces) to RGBA8.
  readbackImageRecordBlit(cmd, SwapchainCopy, swapchain_image, transfer, VK_ACCESS_MEMORY_READ_BIT);
  swapchainImageBarrier(cmd, swapchain_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                        VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_MEMORY_READ_BIT, transfer, transfer);
  if (!vulkan_device->SubmitAndWait(cmd, vulkanState().graphics_queue, vulkan_device->command_pool)) return false;
  // Bottom row first, the order imgSavePNG turns back into a picture the right way up.
  return readbackImageRead(SwapchainCopy, destination);
}

void swapchainCopyRelease() { readbackImageDestroy(SwapchainCopy); }
