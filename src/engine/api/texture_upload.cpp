/*
 * Copies CPU pixels into mip 0 of one texture layer through a staging buffer, using a command
 * context of its own. Both entry points check the request with upload_target, which also lets
 * plan_pixels decide how pixels become texels, and then hand a rectangle of rows to upload_rows.
 * That function writes the texels into staging memory, orders the copy through the texture's
 * tracked access and records it. Small uploads take a range from the staging ring and do not wait;
 * large ones get a buffer of their own, which must outlive the copy, so the flush is waited for
 * before it is freed.
 */
#include "engine/api/texture_upload.h"

#include <fmt/format.h>
#include <vk_mem_alloc.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/api/barrier_batch.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture_format.h"
#include "engine/api/texture_transition.h"
#include "system/log.h"
#include "system/vulkan/abandoned_work.h"
#include "system/vulkan/vulkan_device.h"

namespace {

using GFXAPI::TextureImage;

// Checked calls of the large-upload buffer report under this file name.
constexpr const char* kSource = "grd_compute";

// How the CPU pixels turn into the texture's texels.
struct PixelLayout {
  uint32_t source_bytes = 0;   // one CPU pixel
  uint32_t texel_bytes = 0;    // one texel of the device format
  bool expand_alpha = false;   // three channels become four, alpha one
};

// Fills the layout only after the record has passed the checks; false means the reason has been
// logged. Just sizes are compared, so pixels of equal size are copied byte for byte without
// conversion.
bool plan_pixels(const TextureImage& record, const GFXAPI::Image& image, PixelLayout& layout, const char* func) {
  const GFXAPI::ImageTypeInfo* info = GFXAPI::imgFindImageTypeInfo(image.type);
  if (!info || !image.pixels) {
    LOG_ERROR_AT(func, "Texture %s: the image has no pixels of a known type", record.name.c_str());
    return false;
  }
  // The copy below addresses the colour aspect only, which these formats do not have.
  if (txtFormatIsDepth(record.format) || txtFormatHasStencil(record.format)) {
    LOG_ERROR_AT(func, "Texture %s: depth and stencil textures take no pixel uploads", record.name.c_str());
    return false;
  }
  // Vulkan requires this usage both for the copy and for the transfer-destination layout.
  if (!(record.usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT)) {
    LOG_ERROR_AT(func, "Texture %s was not made to be written by transfers", record.name.c_str());
    return false;
  }
  layout.source_bytes = static_cast<uint32_t>(info->bytes);
  layout.texel_bytes = txtFormatTexelBytes(record.format);
  if (layout.texel_bytes == layout.source_bytes) return true;
  // A three-channel type the device holds in four channels of the same size.
  if (layout.texel_bytes % 4 == 0 && layout.source_bytes * 4 == layout.texel_bytes * 3) {
    // Passes for 3-byte pixels into 4-byte texels (3 * 4 == 4 * 3), 6 into 8 and 12 into 16. A
    // 4-byte pixel for an 8-byte texel fails, since 16 is not 24.
    layout.expand_alpha = true;
    return true;
  }
  LOG_ERROR_AT(func, "Texture %s: %s pixels (%u bytes) do not fit its texels (%u bytes)", record.name.c_str(),
               info->name, layout.source_bytes, layout.texel_bytes);
  return false;
}

// Alpha one in a channel of the given size: 8-bit UNORM, half float or float.
void write_alpha_one(uint8_t* channel, uint32_t size) {
  if (size == 1) {
    *channel = 0xFF;
  } else if (size == 2) {
    // 0x3C00 is 1.0 as a half float. It is copied with memcpy because the channel pointer need not
    // be aligned for a wider type.
    const uint16_t one = 0x3C00;
    std::memcpy(channel, &one, 2);
  } else {
    const float one = 1.0f;
    std::memcpy(channel, &one, 4);
  }
}

// Rows first_row .. first_row + height - 1, columns 0 .. width - 1 of each of the
// slices, tightly packed in the device format.
void write_texels(uint8_t* destination, const GFXAPI::Image& image, const PixelLayout& layout, uint32_t first_row,
                  uint32_t width, uint32_t height, uint32_t slices) {
  // The pitch comes from the image's full width, even when fewer columns are taken: with a
  // 300-pixel image and a width of 256, the last 44 pixels of each row are skipped.
  const size_t source_row = static_cast<size_t>(image.width) * layout.source_bytes;
  // Used only when alpha is added, where plan_pixels has made sure that the texel size divides by
  // four.
  const uint32_t channel = layout.texel_bytes / 4;
  for (uint32_t slice = 0; slice < slices; ++slice) {
    for (uint32_t row = 0; row < height; ++row) {
      // Slices follow each other at the image's full height. For a 4x4 image with 4-byte pixels,
      // slice 1, first_row 0, row 2 starts at (1 * 4 + 0 + 2) * 16 = byte 96. The cast keeps the
      // product out of 32 bits.
      const uint8_t* source =
          image.pixels + (static_cast<size_t>(slice) * image.height + first_row + row) * source_row;
      if (!layout.expand_alpha) {
        std::memcpy(destination, source, static_cast<size_t>(width) * layout.source_bytes);
        destination += static_cast<size_t>(width) * layout.source_bytes;
        continue;
      }
      // For 3-byte pixels each step copies three bytes, sets byte 3 to alpha and moves on by 4 in
      // the destination and 3 in the source.
      for (uint32_t x = 0; x < width; ++x) {
        std::memcpy(destination, source, layout.source_bytes);
        write_alpha_one(destination + layout.source_bytes, channel);
        destination += layout.texel_bytes;
        source += layout.source_bytes;
      }
    }
  }
}

// The staging buffer of a large upload: host-visible, host-coherent memory of its own.
struct DedicatedBuffer {
  // Has no destructor and copies as plain handles, so exactly one holder must call Destroy, and
  // only once the device has finished reading the buffer.
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;

  // Works on a half-built buffer, since each handle is tested, and resets the struct so that a
  // second call does nothing.
  void Destroy(VkDevice device) {
    if (mapped) vkUnmapMemory(device, memory);
    if (memory) vkFreeMemory(device, memory, nullptr);
    if (buffer) vkDestroyBuffer(device, buffer, nullptr);
    *this = DedicatedBuffer{};
  }
};

// On false nothing is left allocated: each later failure runs Destroy over whatever exists by
// then.
bool create_dedicated(VkDeviceSize size, DedicatedBuffer& out, const char* func) {
  VulkanDevice* device = vulkanState().device;
  VkDevice dev = device->logical_device;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (!VK_CHECKED(kSource, vkCreateBuffer(dev, &info, nullptr, &out.buffer))) return false;
  VkMemoryRequirements requirements{};
  vkGetBufferMemoryRequirements(dev, out.buffer, &requirements);
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  // The required size can be larger than the requested one because of alignment, so the allocation
  // must use it.
  alloc.allocationSize = requirements.size;
  try {
    alloc.memoryTypeIndex = device->PickHostMemoryType(requirements.memoryTypeBits);
  } catch (const std::exception& error) {
    LOG_ERROR_AT(func, "%s", error.what());
    out.Destroy(dev);
    return false;
  }
  // Each step runs only if the one before succeeded, as binding and mapping need valid memory.
  bool ok = VK_CHECKED(kSource, vkAllocateMemory(dev, &alloc, nullptr, &out.memory));
  ok = ok && VK_CHECKED(kSource, vkBindBufferMemory(dev, out.buffer, out.memory, 0));
  // No flush follows the writes on this path, so the memory type picked above has to be
  // host-coherent.
  ok = ok && VK_CHECKED(kSource, vkMapMemory(dev, out.memory, 0, VK_WHOLE_SIZE, 0, &out.mapped));
  if (!ok) out.Destroy(dev);
  return ok;
}

// The shared body of both uploads; the arguments are checked.
void upload_rows(TextureImage& record, uint32_t layer, uint32_t first_row, uint32_t width, uint32_t height,
                 uint32_t slices, const GFXAPI::Image& image, const PixelLayout& layout, const char* func) {
  // The leading 64-bit factor makes the whole product 64-bit. A zero width or height ends here,
  // before a context is opened.
  const uint64_t bytes = uint64_t{layout.texel_bytes} * width * height * slices;
  if (bytes == 0) return;
  GFXAPI::CommandContext ctx;
  if (!ctx.BeginRender()) return;
  VkCommandBuffer cmd = ctx.CommandBuffer();
  // Formatted in place: small per-frame uploads (the curve rows) allocate nothing.
  char label[160];
  *fmt::format_to_n(label, sizeof(label) - 1, "TextureUpdate {0} {1}", record.id, record.name).out = '\0';
  GFXAPI::DebugLabelBegin(cmd, label);

  const bool dedicated = bytes >= TextureDedicatedUploadBytes;
  DedicatedBuffer own;
  VkBuffer source = VK_NULL_HANDLE;
  VkDeviceSize source_offset = 0;
  // The narrowing cast relies on the dedicated threshold lying below 4 GiB.
  if (!dedicated) {
    GpuTransientRange range = gpuringAllocStaging(nullptr, static_cast<uint32_t>(bytes));
    const GpuBufferAllocation* staging = range.buffer ? gpubufferFindAllocation(range.buffer->id) : nullptr;
    if (staging && staging->mapped) {
      write_texels(static_cast<uint8_t*>(staging->mapped) + range.offset, image, layout, first_row, width, height,
                   slices);
      // Makes the CPU writes visible to the device if the memory is not coherent; it has to happen
      // before the commands are submitted.
      vmaFlushAllocation(vulkanState().allocator, staging->allocation, range.offset, bytes);
      source = staging->buffer;
      source_offset = range.offset;
    }
  } else if (create_dedicated(bytes, own, func)) {
    write_texels(static_cast<uint8_t*>(own.mapped), image, layout, first_row, width, height, slices);
    source = own.buffer;
  }

  // Source stays null if either kind of staging memory could not be had; the context is still
  // closed below.
  if (source) {
    BarrierBatch batch = barrierBatchAcquire(cmd);
    // Asked for as a write, so an upload straight after another one gets a barrier even though the
    // layout already matches. The texture is left in the transfer-destination layout, and its next
    // user has to move it on.
    if (AddImageAccess(batch, &record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, GpuAccessKind::Write,
                       VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT))
      barrierBatchRecord(batch, cmd);
    // The zeroed row length and image height mean tightly packed by the extent, which is how
    // write_texels lays the data out.
    VkBufferImageCopy region{};
    region.bufferOffset = source_offset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, layer, 1};
    // Rows land at the position they had in the image: first_row 2 and height 3 fill texture rows
    // 2 to 4.
    region.imageOffset = {0, static_cast<int32_t>(first_row), 0};
    region.imageExtent = {width, height, slices};
    vkCmdCopyBufferToImage(cmd, source, record.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // Whatever touches the texture next, also another upload, waits for this write
    // through the tracked access above.
    barrierBatchRelease(batch);
  } else {
    LOG_ERROR_AT(func, "Texture %s: no staging memory for %llu bytes; nothing uploaded", record.name.c_str(),
                 static_cast<unsigned long long>(bytes));
  }
  GFXAPI::DebugLabelEnd(cmd);

  // Also taken when create_dedicated failed; the handles are then null and Destroy does nothing.
  if (dedicated) {
    // The buffer is freed below: the copy must be done with it first. A flush cut short
    // by a quit signal leaves the buffer alone while the copy may still read it; it goes
    // once a later wait finds the queue idle.
    if (ctx.EndRenderFlush()) {
      own.Destroy(vulkanState().device->logical_device);
    } else {
      // The handles are captured by value because the local goes out of scope, and the lambda is
      // mutable because Destroy resets its copy.
      vulkanAbandonUntilIdle([own](VkDevice device) mutable { own.Destroy(device); });
    }
  } else {
    ctx.EndRender();
  }
}

// Common checks of both entry points; the record, or null after an error.
TextureImage* upload_target(int32_t id, int32_t layer, const GFXAPI::Image* image, PixelLayout& layout,
                            const char* func) {
  // The image is tested for null before plan_pixels, which dereferences it.
  TextureImage* record = txtGet(id);
  if (!record) return nullptr;
  if (!image) {
    LOG_ERROR_AT(func, "Texture %s: no image to upload", record->name.c_str());
    return nullptr;
  }
  if (layer < 0 || layer >= record->layers) {
    LOG_ERROR_AT(func, "Texture %s: layer %d is outside its %d layers", record->name.c_str(), layer, record->layers);
    return nullptr;
  }
  return plan_pixels(*record, *image, layout, func) ? record : nullptr;
}

}  // namespace

void txtUploadRegion(int32_t id, int32_t layer, uint32_t first_row, uint32_t width, uint32_t height,
                     const GFXAPI::Image* image) {
  const char* func = "txtUploadRegion";
  PixelLayout layout;
  TextureImage* record = upload_target(id, layer, image, layout, func);
  if (!record) return;
  // Summed in 64 bits: first_row 4294967295 plus height 2 would wrap to 1 in 32 bits and pass the
  // check.
  const uint64_t last_row = uint64_t{first_row} + height;
  // A region that does not fit is refused as a whole, whereas txtUpload cuts the image down.
  if (width > image->width || width > record->width || last_row > image->height || last_row > record->height) {
    LOG_ERROR_AT(func, "Texture %s: rows %u to %llu, %u wide, are outside the image (%ux%u) or the texture (%ux%u)",
                 record->name.c_str(), first_row, static_cast<unsigned long long>(last_row), width, image->width,
                 image->height, record->width, record->height);
    return;
  }
  upload_rows(*record, static_cast<uint32_t>(layer), first_row, width, height, 1, *image, layout, func);
}

void txtUpload(GFXAPI::Texture* texture, const GFXAPI::Image* image, int32_t layer) {
  const char* func = "txtUpload";
  if (!texture) return;
  PixelLayout layout;
  TextureImage* record = upload_target(texture->id, layer, image, layout, func);
  if (!record) return;
  const uint32_t width = std::min(image->width, record->width);
  const uint32_t height = std::min(image->height, record->height);
  // An image depth of 0 counts as one slice. For a volume 32 deep, a 64-slice image gives its
  // first 32; other textures take one slice.
  const uint32_t slices = record->volume ? std::min(std::max(image->depth, 1u), record->depth) : 1u;
  if (width != image->width || height != image->height) {
    LOG_WARNING_AT(func, "Texture %s (%ux%u): the %ux%u image is cut to its size", record->name.c_str(),
                   record->width, record->height, image->width, image->height);
  }
  upload_rows(*record, static_cast<uint32_t>(layer), 0, width, height, slices, *image, layout, func);
}
