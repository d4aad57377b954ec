#pragma once
// GPU read-back for tests: a mapped host-visible buffer, one-shot command buffers of the
// frame context that are waited for, and a texture's texels copied out raw into a CPU
// vector (the bytes as the format stores them, so tests compare exact values of any
// colour, integer, depth or stencil format). The program's own colour read-back is
// txtReadback (engine/api/texture_transfer.h), through the graphics layer's read-back
// image; tests that check what the program reads use that.
// Needs the device of a VulkanTest; main thread only.
#include <vk_mem_alloc.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport {

// A mapped host-visible buffer usable as copy source, copy destination and storage.
struct HostBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VmaAllocation allocation = nullptr;
  uint8_t* mapped = nullptr;
  VkDeviceSize size = 0;

  explicit HostBuffer(VkDeviceSize bytes);
  ~HostBuffer();
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  // Makes what the GPU wrote visible to the mapping.
  void invalidate();
};

// Records through a one-shot command buffer of the frame context and waits for it.
void run_commands(const std::function<void(VkCommandBuffer)>& record);

// The texels of one mip and layer of one aspect (whole extent of that mip, one depth
// slice), tightly packed, row 0 first: the format's texel size for colour, 4 bytes for
// depth, 1 for stencil. The texture must be a transfer source; it is left in the
// transfer-source layout. Empty (and a test failure) for an unknown texture.
std::vector<uint8_t> read_texture(int32_t texture_id, uint32_t mip = 0, uint32_t layer = 0,
                                  VkImageAspectFlagBits aspect = VK_IMAGE_ASPECT_COLOR_BIT);

}  // namespace testsupport
