/*
 * Copies GPU data back to the CPU by recording a copy into a mapped buffer, submitting it and
 * waiting for it. read_texture sizes a HostBuffer for the chosen mip and aspect, moves the image
 * to the transfer-source layout and copies the texels through run_commands. The mapping may be
 * read only after that wait and then an invalidate, in that order.
 */
#include "support/gpu_readback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/api/barrier_batch.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/api/texture_format.h"
#include "engine/api/texture_transition.h"
#include "system/vulkan/vulkan_device.h"

namespace testsupport {

HostBuffer::HostBuffer(VkDeviceSize bytes) : size(bytes) {
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = bytes;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VmaAllocationCreateInfo alloc{};
  alloc.usage = VMA_MEMORY_USAGE_AUTO;
  // With automatic memory usage, VMA needs a host-access flag to allow mapping; the mapped flag
  // keeps pMappedData valid for the allocation's whole life.
  alloc.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VmaAllocationInfo details{};
  EXPECT_EQ(vmaCreateBuffer(vulkanState().allocator, &info, &alloc, &buffer, &allocation, &details), VK_SUCCESS);
  mapped = static_cast<uint8_t*>(details.pMappedData);
  // Bytes that no copy writes read as 0.
  std::memset(mapped, 0, bytes);
}

HostBuffer::~HostBuffer() { vmaDestroyBuffer(vulkanState().allocator, buffer, allocation); }

void HostBuffer::invalidate() { vmaInvalidateAllocation(vulkanState().allocator, allocation, 0, VK_WHOLE_SIZE); }

// Runs the callback once before submitting, so it may capture the caller's locals by reference.
void run_commands(const std::function<void(VkCommandBuffer)>& record) {
  GFXAPI::FrameContext& frame = GFXAPI::GetDeviceContext()->frame;
  VkCommandBuffer cmd = frame.BeginCommandBuffer();
  record(cmd);
  frame.SubmitCommandBufferAndWait(cmd);
}

std::vector<uint8_t> read_texture(int32_t texture_id, uint32_t mip, uint32_t layer, VkImageAspectFlagBits aspect) {
  GFXAPI::TextureImage* record = txtGet(texture_id);
  EXPECT_NE(record, nullptr) << "texture " << texture_id;
  if (!record) return {};
  // Clamped because a shift can reach 0: a 16 x 4 texture at mip 3 is 2 x 1, not 2 x 0.
  const uint32_t width = std::max(record->width >> mip, 1u);
  const uint32_t height = std::max(record->height >> mip, 1u);
  const size_t texel = aspect == VK_IMAGE_ASPECT_STENCIL_BIT ? 1
                       : aspect == VK_IMAGE_ASPECT_DEPTH_BIT ? 4
                                                             : txtFormatTexelBytes(record->format);
  const size_t size = size_t{width} * height * texel;
  HostBuffer host(size);
  run_commands([&](VkCommandBuffer cmd) {
    BarrierBatch batch = barrierBatchAcquire(cmd);
    if (aspect == VK_IMAGE_ASPECT_COLOR_BIT)
      AddImageTransition(batch, record, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT);
    else
      AddDepthStencilTransition(batch, record, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                                aspect == VK_IMAGE_ASPECT_DEPTH_BIT, aspect == VK_IMAGE_ASPECT_STENCIL_BIT);
    // The transition has to be recorded ahead of the copy, which names the transfer-source layout.
    barrierBatchRecord(batch, cmd);
    barrierBatchRelease(batch);
    // Row length and image height stay 0, which Vulkan takes as tightly packed rows, matching the
    // computed size.
    VkBufferImageCopy region{};
    region.imageSubresource = {static_cast<VkImageAspectFlags>(aspect), mip, layer, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(cmd, record->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, host.buffer, 1, &region);
  });
  host.invalidate();
  return std::vector<uint8_t>(host.mapped, host.mapped + size);
}

}  // namespace testsupport
