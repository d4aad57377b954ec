#pragma once
// The graphics layer's work on the window's swapchain images (the window layer owns the
// images, acquires and presents them):
// - swapchainImageBarrier: a layout change of one swapchain image (colour aspect, mip 0,
//   layer 0) between the given stages, recorded through a barrier batch.
// - eglutCopySwapchainImage: copies the swapchain image just drawn into destination as
//   RGBA8 of the swapchain's size (width x height x 4 bytes), bottom row first as
//   imgSavePNG takes it, through one read-back image; waits for the copy. False when
//   nothing was copied (no image, or the wait gave up on a quit signal). The read-back
//   image is made on first use, made again when the swapchain size changes, and kept
//   until swapchainCopyRelease (before the device goes).
// Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

void swapchainImageBarrier(VkCommandBuffer command_buffer, VkImage image, VkImageLayout from, VkImageLayout to,
                           VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
                           VkPipelineStageFlags dst_stage);
bool eglutCopySwapchainImage(uint8_t* destination);
void swapchainCopyRelease();
