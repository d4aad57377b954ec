#include "engine/api/editor_frame.h"

#include <vulkan/vulkan.h>

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture_transition.h"

#include "engine/api/swapchain_image.h"
#include "engine/api/ui_renderer.h"
#include "system/vulkan/eglut.h"
#include "system/vulkan/vulkan_device.h"

bool editorFrameInit() {
  // The renderer draws each command from its own vertex offset, so the toolkit may split
  // a draw list past 65,535 vertices instead of wrapping its 16-bit indices.
  if (ImGui::GetCurrentContext()) ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  return GFXAPI::GetUiRenderer().Init(SwapchainWindow.surface_format.format);
}

void editorFrameMakeUiTexturesReadable() {
  GFXAPI::DeviceContext* device_context = GFXAPI::GetDeviceContext();
  if (device_context->UiTextureSet.empty()) return;
  std::vector<int32_t> ids(device_context->UiTextureSet.begin(), device_context->UiTextureSet.end());
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  TransitionTexturesToGeneralForFragmentRead(ctx, ids.data(), static_cast<uint32_t>(ids.size()));
  ctx.EndRender();
}

void editorFrameUploadFonts() {
  SwapchainFrame& frame = SwapchainWindow.frames[SwapchainWindow.frame_index];
  vulkanCheckResult(vkResetCommandPool(vulkanDevice(), frame.command_pool, 0));
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vulkanCheckResult(vkBeginCommandBuffer(frame.command_buffer, &begin));
  GFXAPI::GetUiRenderer().RecordFontUpload(frame.command_buffer);
  vulkanCheckResult(vkEndCommandBuffer(frame.command_buffer));
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &frame.command_buffer;
  vulkanCheckResult(vkQueueSubmit(vulkanState().graphics_queue, 1, &submit, VK_NULL_HANDLE));
  // A quit signal cuts the wait short: the upload's buffer is then left to the ending
  // program, since the copy may still read it.
  const VkResult idle = vulkanQueueIdleOrQuit(vulkanDevice(), vulkanState().graphics_queue, UINT64_MAX);
  if (idle == VK_TIMEOUT) return;
  vulkanCheckResult(idle);
  GFXAPI::GetUiRenderer().FinishFontUpload();
}

void eglutRenderEditorFrame(ImDrawData* draw_data) {
  SwapchainImage image;
  if (!eglutAcquireImage(image)) return;
  const SwapchainWindowRecord& wd = SwapchainWindow;
  SwapchainFrame& frame = *image.frame;
  vulkanCheckResult(vkResetCommandPool(vulkanDevice(), frame.command_pool, 0));
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vulkanCheckResult(vkBeginCommandBuffer(frame.command_buffer, &begin));

  // A freshly acquired image holds nothing worth keeping: it is cleared to the window
  // record's clear value, then the user interface is drawn over it.
  swapchainImageBarrier(frame.command_buffer, frame.image, VK_IMAGE_LAYOUT_UNDEFINED,
                        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  attachment.imageView = frame.view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.clearValue = wd.clear_value;
  VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
  rendering.renderArea = {{0, 0}, {static_cast<uint32_t>(wd.width), static_cast<uint32_t>(wd.height)}};
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &attachment;
  vkCmdBeginRendering(frame.command_buffer, &rendering);
  GFXAPI::GetUiRenderer().RenderDrawData(draw_data, frame.command_buffer, wd.frame_index);
  vkCmdEndRendering(frame.command_buffer);
  swapchainImageBarrier(frame.command_buffer, frame.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                        VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0,
                        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  vulkanCheckResult(vkEndCommandBuffer(frame.command_buffer));

  // One submission waits for the image, signals the present's semaphore and the frame's
  // fence (the fence guards the frame's command buffer and the renderer's buffers).
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &image.acquired;
  submit.pWaitDstStageMask = &wait_stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &frame.command_buffer;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &image.render_complete;
  vulkanCheckResult(vkQueueSubmit(vulkanState().graphics_queue, 1, &submit, frame.fence));
  eglutImageSubmitted();
}

void editorFrameShutdown() { GFXAPI::GetUiRenderer().Shutdown(); }
