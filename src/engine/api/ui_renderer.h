#pragma once
// Draws Dear ImGui's draw data with Vulkan dynamic rendering into one colour attachment.
// - A texture the user interface shows is a descriptor set (one combined image sampler at
//   binding 0) used as the ImTextureID; the font atlas is one such set.
// - Vertex and index data live in host-visible buffers, one pair per frame index; the
//   caller guarantees that the frame previously recorded with that index has finished
//   (the swapchain frame's fence).
// - Main thread only. Init once the device exists; Shutdown before the device goes.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

struct ImDrawData;
struct VmaAllocation_T;

namespace GFXAPI {

class UiRenderer {
 public:
  // Pipeline for the given attachment format, sampler and descriptor layout.
  bool Init(VkFormat color_format);
  bool IsReady() const { return pipeline_ != VK_NULL_HANDLE; }
  VkFormat ColorFormat() const { return color_format_; }
  // The layout of every texture set the renderer binds (one combined image sampler at
  // binding 0, fragment stage): sets made elsewhere with it can be texture ids.
  VkDescriptorSetLayout SetLayout() const { return set_layout_; }
  // Records the font atlas upload; FinishFontUpload after the commands have run.
  void RecordFontUpload(VkCommandBuffer command_buffer);
  void FinishFontUpload();
  // Records the draw data inside a begun dynamic rendering of ColorFormat().
  void RenderDrawData(ImDrawData* draw_data, VkCommandBuffer command_buffer, uint32_t frame_index);
  // A descriptor set that shows the image view; the view must be in the given layout when drawn.
  VkDescriptorSet AddTexture(VkSampler sampler, VkImageView view, VkImageLayout layout);
  void RemoveTexture(VkDescriptorSet set);
  void Shutdown();

 private:
  struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation_T* allocation = nullptr;
    void* mapped = nullptr;
    VkDeviceSize size = 0;
  };
  struct FrameBuffers {
    Buffer vertices;
    Buffer indices;
  };
  bool EnsureBuffer(Buffer& buffer, VkDeviceSize size, VkBufferUsageFlags usage);
  void DestroyBuffer(Buffer& buffer);

  VkFormat color_format_ = VK_FORMAT_UNDEFINED;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkSampler font_sampler_ = VK_NULL_HANDLE;
  VkImage font_image_ = VK_NULL_HANDLE;
  VmaAllocation_T* font_allocation_ = nullptr;
  VkImageView font_view_ = VK_NULL_HANDLE;
  VkDescriptorSet font_set_ = VK_NULL_HANDLE;
  Buffer font_upload_;
  std::vector<FrameBuffers> frames_;
};

// The user interface renderer that draws the editor into the window.
UiRenderer& GetUiRenderer();

}  // namespace GFXAPI
