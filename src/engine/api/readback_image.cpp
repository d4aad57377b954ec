/*
 * Brings GPU pixels to the CPU through a linear image that the host can map. Create makes the
 * image and its memory, RecordBlit records the copy with a barrier on each side, and Read maps the
 * memory once those commands have finished. The width and height stored by Create drive both the
 * blit region and the row copy, so all three steps agree on the size.
 */
#include "engine/api/readback_image.h"

#include <cstring>
#include <exception>

#include "engine/api/barrier_batch.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// Checked calls of the read-back image report under this file name.
constexpr const char* kSource = "grd_compute";

void record_barrier(VkCommandBuffer command_buffer, VkImage image, VkImageLayout from, VkImageLayout to,
                    VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags stages) {
  barrierBatchRecordColorImage(command_buffer, image, from, to, src_access, dst_access, stages,
                               stages);
}

}  // namespace

bool readbackImageCreate(ReadbackImage& out, uint32_t width, uint32_t height, std::string& error) {
  // Handles already held in out are overwritten here, so the caller destroys an earlier image
  // first.
  out = ReadbackImage{};
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  // Linear tiling gives the rows an address the CPU can compute; with optimal tiling the layout
  // query in readbackImageRead would not be allowed.
  info.tiling = VK_IMAGE_TILING_LINEAR;
  info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (!VK_CHECKED(kSource, vkCreateImage(vulkanDevice(), &info, nullptr, &out.image))) return false;
  VkMemoryRequirements requirements{};
  vkGetImageMemoryRequirements(vulkanDevice(), out.image, &requirements);
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  // The driver's size is used instead of width x height x 4, since rows may be padded.
  alloc.allocationSize = requirements.size;
  try {
    alloc.memoryTypeIndex = vulkanState().device->PickHostMemoryType(requirements.memoryTypeBits);
  } catch (const std::exception& failure) {
    error = failure.what();
    readbackImageDestroy(out);
    return false;
  }
  // The bind runs only when the allocation succeeded. Either failure goes through the same
  // cleanup, which skips handles that are still null.
  const bool ok = VK_CHECKED(kSource, vkAllocateMemory(vulkanDevice(), &alloc, nullptr, &out.memory)) &&
                  VK_CHECKED(kSource, vkBindImageMemory(vulkanDevice(), out.image, out.memory, 0));
  if (!ok) {
    readbackImageDestroy(out);
    return false;
  }
  out.width = width;
  out.height = height;
  return true;
}

void readbackImageDestroy(ReadbackImage& image) {
  if (image.image) vkDestroyImage(vulkanDevice(), image.image, nullptr);
  if (image.memory) vkFreeMemory(vulkanDevice(), image.memory, nullptr);
  image = ReadbackImage{};
}

void readbackImageRecordBlit(VkCommandBuffer command_buffer, const ReadbackImage& target, VkImage source,
                             VkPipelineStageFlags stages, VkAccessFlags read_access) {
  // No source access is named, because the previous contents are thrown away.
  record_barrier(command_buffer, target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                 VK_ACCESS_TRANSFER_WRITE_BIT, stages);
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {static_cast<int32_t>(target.width), static_cast<int32_t>(target.height), 1};
  blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstOffsets[1] = blit.srcOffsets[1];
  vkCmdBlitImage(command_buffer, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target.image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
  // The host may read a linear image in the general layout; read_access makes the blit's writes
  // visible to that reader.
  record_barrier(command_buffer, target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                 VK_ACCESS_TRANSFER_WRITE_BIT, read_access, stages);
}

bool readbackImageRead(const ReadbackImage& image, uint8_t* destination) {
  VkImageSubresource subresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
  VkSubresourceLayout layout{};
  vkGetImageSubresourceLayout(vulkanDevice(), image.image, &subresource, &layout);
  void* mapped = nullptr;
  if (!VK_CHECKED(kSource, vkMapMemory(vulkanDevice(), image.memory, 0, VK_WHOLE_SIZE, 0, &mapped))) return false;
  // Bottom row first: read-backs arrive the way the PNG writer and the callers expect,
  // stepping by the row pitch (a linear image may pad its rows).
  const uint8_t* rows = static_cast<const uint8_t*>(mapped) + layout.offset;
  const size_t row_bytes = static_cast<size_t>(image.width) * 4;
  // With width 3 and height 2, row_bytes is 12: image row 0 lands at byte 12 and row 1 at byte 0.
  // Only the 12 pixel bytes are copied, so padding never reaches the destination.
  for (uint32_t i = 0; i < image.height; ++i)
    std::memcpy(destination + static_cast<size_t>(image.height - 1 - i) * row_bytes, rows + i * layout.rowPitch,
                row_bytes);
  vkUnmapMemory(vulkanDevice(), image.memory);
  return true;
}
