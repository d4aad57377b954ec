/*
 * Creates, fills, copies and destroys GPU buffers, and hands out short-lived pieces of per-frame
 * ring buffers. Creation goes through one routine driven by a table of buffer kinds; it stores a
 * record under a new id, and the other operations turn a handle's id back into that record.
 * Uploads write straight into mapped memory when there is any, and otherwise record a copy after
 * reporting the access, so that the buffer's next user waits for it. The record table, the id
 * counter, the rings and the large staging buffer are shared state without locks. The rings must
 * be created before transient allocations, then advanced once per frame.
 */
#include "engine/api/gpu_buffer.h"

#include <fmt/format.h>
#include <vk_mem_alloc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "system/log.h"
#include "system/vulkan/device_traits.h"
#include "system/vulkan/vulkan_device.h"

namespace {

using GFXAPI::BufferRange;
using GFXAPI::CommandContext;

// A node map: records stay where they are when the table rehashes, so pointers handed
// out by gpubufferGetAllocation survive later creations.
std::unordered_map<int32_t, GpuBufferAllocation>& buffer_table() {
  static std::unordered_map<int32_t, GpuBufferAllocation> table;
  return table;
}

// Ids count up from here and are not reused until gpubufferDestroyAll resets the counter, so a
// stale id finds no record rather than another buffer's.
constexpr int32_t kFirstBufferId = 32768;
int32_t NextBufferId = kFirstBufferId;
// Made by the first upload that has to be recorded as commands, then kept until
// gpubufferDestroyAll.
GpuBuffer* InternalStaging = nullptr;

enum class Memory { DeviceLocal, HostMapped };
// Uncleared skips the cost of zeroing, so its bytes are indeterminate until the owner writes them.
enum class CpuCopy { None, Zeroed, Uncleared };

// What create_buffer needs to know about a buffer beyond its name and size. A kind with
// zero_on_gpu set must include the transfer destination usage, because Vulkan's fill command
// requires it.
struct BufferKind {
  VkBufferUsageFlags usage;
  Memory memory;
  CpuCopy cpu_copy;
  bool zero_on_gpu;
};

// The one usage set with a shader device address; gpubufferGetDeviceAddress refuses buffers made
// without that bit.
constexpr VkBufferUsageFlags kGeneralUsage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                             VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                             VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
constexpr VkBufferUsageFlags kTransferUsage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// Differs from kGpuOnly in the CPU copy alone: a buffer of this kind costs its size in host memory
// as well.
constexpr BufferKind kGeneral{kGeneralUsage, Memory::DeviceLocal, CpuCopy::Zeroed, true};
constexpr BufferKind kGpuOnly{kGeneralUsage, Memory::DeviceLocal, CpuCopy::None, true};
constexpr BufferKind kStaging{kTransferUsage, Memory::HostMapped, CpuCopy::Uncleared, false};
// Index buffers are copy sources too: a grown or cloned surface copies its old indices.
constexpr BufferKind kIndex{kTransferUsage | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                            Memory::DeviceLocal, CpuCopy::Uncleared, false};
// Large index stores written on the GPU only: no CPU copy.
constexpr BufferKind kIndexAllocation{VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                          VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                                      Memory::DeviceLocal, CpuCopy::None, false};
constexpr BufferKind kPool{kTransferUsage | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                               VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                           Memory::DeviceLocal, CpuCopy::None, true};
// Ring buffers and the internal staging buffer are written through their mapping only:
// a CPU copy would be dead weight of their full size.
constexpr BufferKind kMappedStaging{kTransferUsage, Memory::HostMapped, CpuCopy::None, false};

struct RingSetup {
  const char* name_format;
  uint32_t size;
  BufferKind kind;
};
// Indexed by GpuRingKind; created in this order.
const RingSetup kRingSetups[GpuRingKindCount] = {
    {"ConstBuffer {0}", 8000000,
     {VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, Memory::HostMapped, CpuCopy::None,
      false}},
    {"StorageGPUVisibleBuffer {0}", 8000000, kGpuOnly},
    {"IndirectGPUVisibleBuffer {0}", 1000000,
     {VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
      Memory::HostMapped, CpuCopy::None, false}},
    {"StagingGPUVisibleBuffer {0}", 48000000, kMappedStaging},
};
// Before gpuringCreateAll and after gpubufferDestroyAll the buffer pointers are null, which
// ring_alloc reports as an error.
GpuTransientRing Rings[GpuRingKindCount];

// Looks up without inserting, unlike gpubufferGetAllocation, so probing an unknown id leaves the
// table unchanged.
GpuBufferAllocation* find_allocation(int32_t id) {
  auto it = buffer_table().find(id);
  return it == buffer_table().end() ? nullptr : &it->second;
}

VmaAllocator allocator() { return vulkanState().allocator; }

// Large writes into mapped memory bypass the cache: the destination (a ring region or a
// staging buffer) is not read again by the CPU, so loading its lines first would only
// halve the bandwidth. Small writes take memcpy.
void copy_to_mapped(uint8_t* destination, const uint8_t* source, uint64_t size) {
#if defined(__SSE2__)
  constexpr uint64_t kStreamingThreshold = 64 * 1024;
  if (size >= kStreamingThreshold) {
    // Streaming stores need a 16-byte aligned destination, so the first few bytes go by memcpy. An
    // address ending in 5 gives a head of 16 - 5 = 11 bytes; an aligned one gives 16, which the
    // last mask turns into 0.
    const uint64_t head = (16 - (reinterpret_cast<uintptr_t>(destination) & 15)) & 15;
    std::memcpy(destination, source, head);
    destination += head;
    source += head;
    size -= head;
    // Four 16-byte stores per block. For 100,000 bytes with a head of 11, 99,989 remain: 1562
    // blocks cover 99,968 and the last memcpy takes 21.
    const uint64_t blocks = size / 64;
    auto* out = reinterpret_cast<__m128i*>(destination);
    const auto* in = reinterpret_cast<const __m128i*>(source);
    for (uint64_t i = 0; i < blocks; ++i, out += 4, in += 4) {
      // The head aligned the destination only; the source may still sit at any address, hence the
      // unaligned loads.
      const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1), c = _mm_loadu_si128(in + 2),
                    d = _mm_loadu_si128(in + 3);
      _mm_stream_si128(out, a);
      _mm_stream_si128(out + 1, b);
      _mm_stream_si128(out + 2, c);
      _mm_stream_si128(out + 3, d);
    }
    // Streaming stores are weakly ordered. The fence makes them complete ahead of later stores, so
    // that work submitted afterwards does not read memory they have yet to reach.
    _mm_sfence();
    std::memcpy(destination + blocks * 64, source + blocks * 64, size - blocks * 64);
    return;
  }
#endif
  std::memcpy(destination, source, size);
}

// The caller must have checked the range and that the record is mapped: neither is tested here,
// and a null mapping would be written through.
void write_mapped(const GpuBufferAllocation& record, uint64_t offset, const void* data, uint64_t size) {
  copy_to_mapped(static_cast<uint8_t*>(record.mapped) + offset, static_cast<const uint8_t*>(data), size);
  // A no-op on coherent memory; other memory types need it before the GPU reads.
  vmaFlushAllocation(allocator(), record.allocation, offset, size);
}

// The GPU side of a new buffer is zeroed in a plain context of its own, which nests into
// the current context when there is one.
void zero_on_gpu(const GpuBuffer& buffer) {
  CommandContext ctx;
  ctx.BeginRender();
  // Whoever uses the buffer first waits for the fill (its tracked access).
  ctx.FillBuffer(buffer.id, 0, buffer.size, 0);
  ctx.EndRender();
}

GpuBuffer* create_buffer(const char* func, const std::string& name, uint64_t size, const BufferKind& kind) {
  // The upper bound comes from the record, which keeps the size in 32 bits. A zero size is refused
  // because Vulkan does not allow an empty buffer.
  if (size == 0 || size > 0xFFFFFFFFull) {
    LOG_ERROR_AT(func, "Buffer %s: a size of %llu bytes is outside 1 to 4294967295", name.c_str(),
                 static_cast<unsigned long long>(size));
    return nullptr;
  }
  if (!allocator()) {
    LOG_ERROR_AT(func, "Buffer %s: no device", name.c_str());
    return nullptr;
  }
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // A request for 10 bytes creates a 12-byte VkBuffer, while the record and the handle keep 10, so
  // range checks still work on the size asked for. The sum is done in 64 bits and cannot wrap at
  // the largest accepted size.
  info.size = (size + 3) & ~uint64_t{3};  // whole-buffer fills need a multiple of 4
  info.usage = kind.usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VmaAllocationCreateInfo alloc{};
  alloc.usage = VMA_MEMORY_USAGE_AUTO;
  // With automatic memory usage the allocator gives mappable memory only when host access is
  // requested; the mapped flag then keeps the pointer valid for the buffer's whole life, with no
  // map and unmap calls.
  if (kind.memory == Memory::HostMapped)
    alloc.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VkBuffer vk_buffer = VK_NULL_HANDLE;
  VmaAllocation allocation = nullptr;
  VmaAllocationInfo details{};
  VkResult result = vmaCreateBuffer(allocator(), &info, &alloc, &vk_buffer, &allocation, &details);
  if (result != VK_SUCCESS) {
    LOG_ERROR_AT(func, "Failed to create buffer %s of %llu bytes: %s", name.c_str(),
                 static_cast<unsigned long long>(size), vulkanResultName(result).c_str());
    return nullptr;
  }

  // Taken only after Vulkan has made the buffer, so a failed creation uses up no id and leaves no
  // record.
  const int32_t id = NextBufferId++;
  GpuBufferAllocation& record = buffer_table()[id];
  record.id = id;
  record.size = static_cast<uint32_t>(size);
  record.buffer = vk_buffer;
  record.allocation = allocation;
  record.usage = kind.usage;
  record.mapped = kind.memory == Memory::HostMapped ? details.pMappedData : nullptr;
  record.name = name;
  // Must follow the assignment of record.buffer: the naming function finds the record by id and
  // returns early while it has no Vulkan buffer.
  gpubufferSetDebugName(id, name.c_str());

  auto* buffer = new GpuBuffer;
  buffer->id = id;
  buffer->size = size;
  if (kind.cpu_copy == CpuCopy::Zeroed) buffer->cpu_data = std::make_unique<uint8_t[]>(size);
  if (kind.cpu_copy == CpuCopy::Uncleared) buffer->cpu_data = std::make_unique_for_overwrite<uint8_t[]>(size);
  // Last, because the fill refers to the buffer by id and so needs the finished record in the
  // table.
  if (kind.zero_on_gpu) zero_on_gpu(*buffer);
  return buffer;
}

void destroy_handle_and_buffer(GpuBuffer* buffer) {
  if (!buffer) return;
  // The GPU side goes first since its id is read from the handle. Nothing is deferred here, so the
  // GPU must already be done with the buffer.
  gpubufferDestroyNow(buffer->id);
  delete buffer;
}

// Passing data requires a host-mapped ring, because the bytes are written through the mapping. The
// constant and staging callers do so; the indirect caller passes null and leaves the contents to
// the GPU.
GpuTransientRange ring_alloc(GpuRingKind kind, const void* data, uint32_t size, const char* func) {
  GpuTransientRing& ring = Rings[static_cast<uint32_t>(kind)];
  GpuBuffer* target = ring.buffers[ring.index];
  if (!target) {
    LOG_ERROR_AT(func, "The transient rings do not exist");
    return {};
  }
  // Added in 64 bits so that a huge size cannot wrap around and seem to fit. Filling the ring
  // exactly is allowed: offset 7,999,744 plus 256 bytes in a ring of 8,000,000 still fits.
  if (uint64_t{ring.offset} + size > ring.size) {
    // Never past the end: this allocation gets a buffer of its own, with the ring's
    // usage, freed when the slot comes round again.
    const std::string ring_name = fmt::format(fmt::runtime(ring.name_format), ring.index);
    if (!ring.overflow_logged) {
      LOG_WARNING_AT(func, "Transient ring %s is full (%u of %u bytes used): %u bytes go to a buffer of their own",
                     ring_name.c_str(), ring.offset, ring.size, size);
      ring.overflow_logged = true;
    }
    // create_buffer refuses size 0, so an empty request gets one byte; the returned range still
    // reports the size asked for.
    GpuBuffer* own = create_buffer(func, ring_name + ":Overflow", std::max<uint32_t>(size, 1),
                                   kRingSetups[static_cast<uint32_t>(kind)].kind);
    if (!own) return {};
    // Filed under the current slot, which ties its life to the ring buffer of the same frame. The
    // ring's offset does not move, so a smaller request later in the frame may still fit.
    ring.overflow[ring.index].push_back(own);
    if (data && size) write_mapped(*find_allocation(own->id), 0, data, size);
    return {own, size, 0};
  }
  // Takes the offset before it advances. A 300-byte request moves it by 512, so the next range
  // starts on a multiple of 256 again. In the 1,000,000-byte indirect ring, 64 bytes at 999,936
  // leave the offset at 1,000,192.
  GpuTransientRange range{target, size, ring.offset};
  if (data && size) write_mapped(*find_allocation(target->id), ring.offset, data, size);
  // Past the end only by the alignment padding; the next allocation then overflows.
  ring.offset += (size + (GpuRingAlignment - 1)) & ~(GpuRingAlignment - 1);
  return range;
}

// Uploads over the ring limit: chunks through the internal staging buffer, each copied
// in a child context whose flush submits the parent's work and idles the device, so the
// staging buffer is free again for the next chunk. A flush that gave up (a quit signal
// while the device still runs earlier frames) ends the upload: the copy may still read
// the staging buffer, and the program is ending.
void upload_in_chunks(CommandContext& ctx, const GpuBufferAllocation& target, uint64_t offset, uint64_t size,
                      const uint8_t* data) {
  // The caller has made sure that the staging buffer exists. It is one buffer reused from offset 0
  // for each chunk, which is why each chunk must finish before the next is written.
  const GpuBufferAllocation* staging = find_allocation(InternalStaging->id);
  for (uint64_t done = 0; done < size;) {
    // An upload of 300,000,000 bytes becomes chunks of 128,000,000, 128,000,000 and 44,000,000.
    const uint64_t chunk = std::min(size - done, GpuInternalStagingSize);
    write_mapped(*staging, 0, data + done, chunk);
    CommandContext child;
    child.InitFromParent(ctx);
    child.BeginRender();
    // The raw copy below bypasses the context's tracking, so the write is reported by hand, and
    // before the command so that any barrier it needs precedes the copy.
    child.AccessBuffer(target.id, GpuAccessKind::Write, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    const VkBufferCopy region{0, offset + done, chunk};
    vkCmdCopyBuffer(child.CommandBuffer(), staging->buffer, target.buffer, 1, &region);
    // Advanced before the flush, so the byte count in the warning includes the chunk whose flush
    // gave up.
    done += chunk;
    if (!child.EndRenderFlush()) {
      LOG_WARNING_AT("gpubufferUpdateRange", "Upload to %s stopped after %llu of %llu bytes: the program is ending",
                     target.name.c_str(), static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(size));
      return;
    }
  }
}

}  // namespace

// --- Creation ------------------------------------------------------------------------------

GpuBuffer* gpubufferCreate(const std::string& name, uint64_t size) {
  return create_buffer(__func__, name, size, kGeneral);
}
GpuBuffer* gpubufferCreateGpuOnly(const std::string& name, uint64_t size) {
  return create_buffer(__func__, name, size, kGpuOnly);
}
GpuBuffer* gpubufferCreateStaging(const std::string& name, uint64_t size) {
  return create_buffer(__func__, name, size, kStaging);
}
GpuBuffer* gpubufferCreateIndex(const std::string& name, uint64_t size) {
  return create_buffer(__func__, name, size, kIndex);
}
bool gpubufferCreateIndexAllocation(GpuBufferAllocation*& out, GpuBuffer& handle) {
  GpuBuffer* made = create_buffer(__func__, "IndexAllocation", handle.size, kIndexAllocation);
  if (!made) return false;
  // The GPU buffer passes to the caller's handle by its id alone. Deleting the temporary handle
  // frees just that object; the record and the Vulkan buffer stay. An id the caller's handle held
  // before is overwritten, not destroyed, so it must be dealt with beforehand.
  handle.id = made->id;
  handle.cpu_data.reset();
  delete made;
  out = find_allocation(handle.id);
  return true;
}

GpuBuffer* gpubufferCreatePool(const std::string& name) {
  const uint64_t size = gpubufferPoolSize();
  if (size < GpuPoolSize) {
    LOG_INFO("Pool %s: %llu bytes, the most the device binds as one storage buffer (%llu asked)", name.c_str(),
             static_cast<unsigned long long>(size), static_cast<unsigned long long>(GpuPoolSize));
  }
  return create_buffer(__func__, name, size, kPool);
}

uint64_t gpubufferPoolSize() {
  // Lets the size be asked for before a device exists, when there is no binding limit to read.
  if (!vulkanState().device) return GpuPoolSize;
  return std::min<uint64_t>(GpuPoolSize, deviceStorageBindingBytes());
}

// --- Uploads and copies --------------------------------------------------------------------

void gpubufferUpdateRange(GFXAPI::CommandContext& ctx, GpuBuffer* buffer, uint64_t offset, uint64_t size,
                          const void* data) {
  if (!buffer || buffer->id == 0 || size == 0) return;
  GpuBufferAllocation* target = find_allocation(buffer->id);
  // The second test catches the empty records that gpubufferGetAllocation inserts for unknown ids.
  if (!target || !target->buffer) {
    LOG_ERROR("No GPU buffer with id %d", buffer->id);
    return;
  }
  // Written as a subtraction because offset + size could wrap in 64 bits; the first test keeps the
  // subtraction from going below zero. In a 100-byte buffer, 50 bytes at offset 60 fail since 50 >
  // 40.
  if (offset > target->size || size > target->size - offset) {
    LOG_ERROR("Upload to %s out of range: offset %llu size %llu, buffer size %u", target->name.c_str(),
              static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size), target->size);
    return;
  }
  // Writes at once, not in command order: the caller must know that no earlier work still reads
  // these bytes. This path does not need an open context.
  if (target->mapped) {
    write_mapped(*target, offset, data, size);
    return;
  }
  if (!ctx.IsOpen()) {
    LOG_ERROR("Upload to %s: the command context is not open", target->name.c_str());
    return;
  }
  // This may add a record to the table while target is held; the pointer stays valid because the
  // table's nodes do not move.
  if (!InternalStaging) {
    InternalStaging = create_buffer(__func__, "gpubufferUpdateRange:InternalStaging", GpuInternalStagingSize,
                                    kMappedStaging);
  }

  const GpuTransientRing& staging_ring = Rings[static_cast<uint32_t>(GpuRingKind::Staging)];
  // A ring that does not exist yet counts as full, which sends uploads made before
  // gpuringCreateAll through the internal staging buffer.
  const float ring_use =
      staging_ring.size ? static_cast<float>(staging_ring.offset) / static_cast<float>(staging_ring.size) : 1.0f;
  // A ring more than half used, past 24,000,000 of its 48,000,000 bytes, sends even small uploads
  // down the stalling path and keeps the rest of the ring for other allocations of the frame.
  if (size > GpuRingUploadLimit || ring_use > 0.5f) {
    LOG_WARNING("Big buffer upload (%s). Pipeline stalled. %.3fMB (%.3f%% used)", target->name.c_str(),
                static_cast<double>(size) / 1000000.0, static_cast<double>(ring_use) * 100.0);
    if (!InternalStaging) return;  // its creation logged why
    upload_in_chunks(ctx, *target, offset, size, static_cast<const uint8_t*>(data));
  } else if (size > GpuInlineUploadLimit || offset % 4 != 0 || size % 4 != 0) {
    // The inline update needs 4-byte alignment; unaligned small updates copy from the ring.
    GpuTransientRange staged = gpuringAllocStaging(data, static_cast<uint32_t>(size));
    // The ring itself has room here: at most 24,000,000 bytes are used and at most 4,000,000 are
    // asked for, so no overflow buffer is needed.
    if (!staged.buffer) return;
    ctx.AccessBuffer(buffer->id, GpuAccessKind::Write, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    const VkBufferCopy region{staged.offset, offset, size};
    vkCmdCopyBuffer(ctx.CommandBuffer(), find_allocation(staged.buffer->id)->buffer, target->buffer, 1, &region);
  } else {
    ctx.AccessBuffer(buffer->id, GpuAccessKind::Write, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    // Vulkan stores the bytes in the command buffer while recording, so data may be reused as soon
    // as this returns. The command accepts at most 65,536 bytes, well above the inline limit.
    vkCmdUpdateBuffer(ctx.CommandBuffer(), target->buffer, offset, size, data);
  }
  // The buffer's next user waits for the upload (the tracked write above).
}

void gpubufferUploadNow(GpuBuffer* buffer, uint64_t offset, uint64_t size, const void* data) {
  if (!buffer || buffer->id == 0) return;
  const GpuBufferAllocation* target = find_allocation(buffer->id);
  // Handled here so that a mapped buffer needs no command context. The range check is repeated
  // because this path does not go through gpubufferUpdateRange.
  if (target && target->mapped) {
    if (offset > target->size || size > target->size - offset) {
      LOG_ERROR("Upload to %s out of range: offset %llu size %llu, buffer size %u", target->name.c_str(),
                static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size), target->size);
      return;
    }
    write_mapped(*target, offset, data, size);
    return;
  }
  CommandContext ctx;
  ctx.BeginRender();
  gpubufferUpdateRange(ctx, buffer, offset, size, data);
  ctx.EndRender();
}

bool gpubufferCopy(GpuBuffer* source, GpuBuffer* destination) {
  if (!source || !destination) return true;
  const uint64_t bytes = std::min(source->size, destination->size);
  // Copying a handle onto itself is skipped, as memcpy must not be given overlapping ranges.
  if (source->cpu_data && destination->cpu_data && source != destination)
    std::memcpy(destination->cpu_data.get(), source->cpu_data.get(), bytes);
  // A dirty source has GPU contents older than its CPU copy, and a dirty destination still awaits
  // an upload, so a GPU copy would gain nothing in either case. New handles start dirty, so a
  // fresh pair copies on the CPU side alone.
  if (source->id && destination->id && source->id != destination->id && !source->dirty && !destination->dirty) {
    const GpuBufferAllocation* from = find_allocation(source->id);
    const GpuBufferAllocation* to = find_allocation(destination->id);
    if (from && to && from->buffer && to->buffer && bytes) {
      CommandContext ctx;
      ctx.BeginRender();
      ctx.AccessBuffer(source->id, GpuAccessKind::Read, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
      ctx.AccessBuffer(destination->id, GpuAccessKind::Write, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
      const VkBufferCopy region{0, 0, bytes};
      vkCmdCopyBuffer(ctx.CommandBuffer(), from->buffer, to->buffer, 1, &region);
      ctx.EndRender();
    }
  }
  // The CPU bytes just copied may include changes the source never uploaded, so the flag travels
  // with them. It is never cleared here: a destination that was already dirty still needs its
  // upload.
  destination->dirty = destination->dirty || source->dirty;
  return true;
}

void gpubufferCopyInContext(GFXAPI::CommandContext& ctx, GpuBuffer* source, uint64_t size, GpuBuffer* destination) {
  if (!source || !destination || size == 0) return;
  const GpuBufferAllocation* from = find_allocation(source->id);
  const GpuBufferAllocation* to = find_allocation(destination->id);
  // Sizes are checked against the records, not the handles, since size comes from the caller and
  // both ends start at offset 0.
  if (!from || !to || !from->buffer || !to->buffer || size > from->size || size > to->size) {
    LOG_ERROR("Copy of %llu bytes from buffer %d to buffer %d is out of range", static_cast<unsigned long long>(size),
              source->id, destination->id);
    return;
  }
  if (!ctx.IsOpen()) {
    LOG_ERROR("Copy to %s: the command context is not open", to->name.c_str());
    return;
  }
  {
    CommandContext child;
    child.InitFromParent(ctx);
    child.BeginRender();
    // Both accesses are reported before the copy is recorded: the read waits for an earlier write
    // to the source, the write for earlier users of the destination.
    child.AccessBuffer(source->id, GpuAccessKind::Read, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    child.AccessBuffer(destination->id, GpuAccessKind::Write, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    const VkBufferCopy region{0, 0, size};
    vkCmdCopyBuffer(child.CommandBuffer(), from->buffer, to->buffer, 1, &region);
    child.EndRender();
  }
}

void gpubufferZero(GpuBuffer* buffer) {
  if (!buffer || buffer->id == 0) return;
  zero_on_gpu(*buffer);
}

void gpubufferFill(GFXAPI::CommandContext& ctx, GpuBuffer* buffer, bool barrier) {
  if (!buffer) return;
  gpubufferFillRange(ctx, buffer, 0, buffer->size, 0, barrier);
}

void gpubufferFillRange(GFXAPI::CommandContext& ctx, GpuBuffer* buffer, uint64_t offset, uint64_t size,
                        uint32_t value, bool barrier) {
  if (!buffer || buffer->id == 0) return;
  ctx.FillBuffer(buffer->id, offset, size, value);
  if (barrier) ctx.BarrierBuffers({{buffer->id, offset, size}});
}

// --- The table ------------------------------------------------------------------------------

uint64_t gpubufferGetDeviceAddress(const GpuBuffer* buffer) {
  if (!buffer) return 0;
  const GpuBufferAllocation* record = find_allocation(buffer->id);
  if (!record || !record->buffer || !(record->usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT)) {
    LOG_ERROR("Buffer %d has no device address", buffer->id);
    return 0;
  }
  VkBufferDeviceAddressInfo info{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
  info.buffer = record->buffer;
  return vkGetBufferDeviceAddress(vulkanState().device->logical_device, &info);
}

// The inserted record has id 0 and no Vulkan buffer, and later lookups of that id will find it.
// That is why other functions test record->buffer as well as the pointer.
GpuBufferAllocation* gpubufferGetAllocation(int32_t id) { return &buffer_table()[id]; }

const GpuBufferAllocation* gpubufferFindAllocation(int32_t id) { return find_allocation(id); }

GpuBufferAllocation* gpubufferFindAllocationForAccess(int32_t id) { return find_allocation(id); }

void gpubufferSetDebugName(int32_t id, const char* name) {
  GpuBufferAllocation* record = find_allocation(id);
  if (!record || !record->buffer || !name) return;
  if (record->name != name) record->name = name;  // create_buffer passes the record's own text
  GFXAPI::SetDebugName(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(record->buffer), name);
}

void gpubufferRelease(GpuBuffer* buffer) {
  if (!buffer) return;
  if (buffer->id) {
    GFXAPI::DeviceContext* ctx = GFXAPI::GetDeviceContext();
    if (ctx->deferred_buffer_releases.empty()) {
      gpubufferDestroyNow(buffer->id);  // no frame slots: nothing can be in flight
    } else {
      // Only the id is queued, so the handle can be deleted now. The record stays in the table
      // until the slot is emptied, and lookups by id keep working until then.
      ctx->deferred_buffer_releases[ctx->release_slot].push_back(buffer->id);
    }
  }
  delete buffer;
}

void gpubufferDestroyNow(int32_t id) {
  auto it = buffer_table().find(id);
  // An unknown or already destroyed id is ignored, so destroying twice does nothing the second
  // time.
  if (it == buffer_table().end()) return;
  const GpuBufferAllocation& record = it->second;
  // Before the erase, because record refers into the node that the erase frees. An empty record
  // has nothing to give back to the allocator.
  if (record.buffer || record.allocation) vmaDestroyBuffer(allocator(), record.buffer, record.allocation);
  buffer_table().erase(it);
}

std::vector<std::string> gpubufferMemoryReport() {
  std::vector<const GpuBufferAllocation*> listed;
  for (const auto& [id, record] : buffer_table())
    if (record.size > 64000) listed.push_back(&record);
  // Equal sizes are ordered by id, since the hash table's own order is unspecified and would make
  // reports differ.
  std::sort(listed.begin(), listed.end(), [](const GpuBufferAllocation* a, const GpuBufferAllocation* b) {
    return a->size != b->size ? a->size < b->size : a->id < b->id;
  });
  std::vector<std::string> lines;
  uint64_t total = 0;  // may pass 4 GB
  for (const GpuBufferAllocation* record : listed) {
    // Whole kilobytes of 1000 bytes, rounded down: 64,999 bytes print as 64kB.
    lines.push_back(fmt::format("{0:40} : {1}kB", record->name, record->size / 1000));
    total += record->size;
  }
  // Three significant digits, not three decimals: 1,234,567,890 bytes print as 1.23GB. The total
  // covers just the listed buffers, not those of 64,000 bytes or less.
  lines.push_back(fmt::format("{0:40} : {1:.3}GB", "TOTAL", static_cast<double>(total) / 1000000000.0));
  return lines;
}

bool gpubufferCheckBindingRange(VkDescriptorType type, uint64_t range, const char* binding_name) {
  if (!vulkanState().device) return true;
  const VkPhysicalDeviceLimits& limits = vulkanState().device->properties.limits;
  uint64_t limit = 0;
  const char* kind = "";
  switch (type) {
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
      limit = deviceStorageBindingBytes();
      kind = "storage";
      break;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
      limit = limits.maxUniformBufferRange;
      kind = "uniform";
      break;
    default:
      return true;
  }
  // A range equal to the limit is accepted.
  if (range <= limit) return true;
  LOG_ERROR("Binding %s: a %s buffer range of %llu bytes is over the device limit of %llu bytes; not bound",
            binding_name, kind, static_cast<unsigned long long>(range), static_cast<unsigned long long>(limit));
  return false;
}

// --- Transient rings ------------------------------------------------------------------------

void gpuringCreateAll() {
  // One context for the zero fills, finished before the first frame: slot 0 starts with
  // nothing in flight (unless a quit signal cut the wait short: no frame follows then).
  CommandContext ctx;
  ctx.BeginRender();
  for (uint32_t k = 0; k < GpuRingKindCount; ++k) {
    GpuTransientRing& ring = Rings[k];
    ring.name_format = kRingSetups[k].name_format;
    ring.size = kRingSetups[k].size;
    for (uint32_t slot = 0; slot < 3; ++slot) {
      // A slot whose buffer could not be made stays null, and ring_alloc then fails for that slot.
      // Of the four kinds only the storage ring is zero-filled; its fills use contexts opened
      // inside the one above.
      ring.buffers[slot] = create_buffer(__func__, fmt::format(fmt::runtime(ring.name_format), slot), ring.size,
                                         kRingSetups[k].kind);
    }
    ring.index = 0;
    ring.offset = 0;
  }
  ctx.EndRender();
  const VulkanState& vulkan = vulkanState();
  (void)vulkanQueueIdleOrQuit(vulkan.device->logical_device, vulkan.graphics_queue, UINT64_MAX);
}

const GpuTransientRing& gpuringGet(GpuRingKind kind) { return Rings[static_cast<uint32_t>(kind)]; }

GpuTransientRange gpuringAllocConstant(const void* data, uint32_t size) {
  return ring_alloc(GpuRingKind::Constant, data, size, __func__);
}
GpuTransientRange gpuringAllocIndirect(uint32_t size) {
  return ring_alloc(GpuRingKind::Indirect, nullptr, size, __func__);
}
GpuTransientRange gpuringAllocStaging(const void* data, uint32_t size) {
  return ring_alloc(GpuRingKind::Staging, data, size, __func__);
}

void gpubufferAdvanceRings() {
  for (GpuTransientRing& ring : Rings) {
    ring.offset = 0;
    // The slot moves on before any overflow buffer is freed, so the ones destroyed belong to the
    // oldest slot. Going from slot 2 to slot 0 frees those made when slot 0 was last current;
    // freeing first would destroy buffers of the frame just recorded.
    ring.index = (ring.index + 1) % 3;
    ring.overflow_logged = false;
    // Made three frames ago in this slot: the GPU is done with them, as with the ring.
    for (GpuBuffer* own : ring.overflow[ring.index]) destroy_handle_and_buffer(own);
    ring.overflow[ring.index].clear();
  }
}

void gpubufferDestroyAll() {
  // Nothing here is deferred, so the device must have finished all work that uses these buffers.
  for (GpuTransientRing& ring : Rings) {
    for (auto& list : ring.overflow)
      for (GpuBuffer* own : list) destroy_handle_and_buffer(own);
    for (GpuBuffer* buffer : ring.buffers) destroy_handle_and_buffer(buffer);
    // Clears the pointers to the handles just deleted, so a later allocation reports missing rings
    // instead of using them.
    ring = GpuTransientRing{};
  }
  destroy_handle_and_buffer(InternalStaging);
  InternalStaging = nullptr;
  // What is left belongs to handles held elsewhere. Their GPU side is destroyed but the handles
  // are not deleted, and because the ids start over, an old handle must not be used afterwards:
  // its id may come to name a new buffer.
  for (auto& [id, record] : buffer_table())
    if (record.buffer || record.allocation) vmaDestroyBuffer(allocator(), record.buffer, record.allocation);
  buffer_table().clear();
  NextBufferId = kFirstBufferId;
}
