#pragma once
// GPU buffers and the per-frame transient rings.
// - Every GPU buffer is a GpuBuffer handle whose id keys one global table of
//   GpuBufferAllocation records. The table never moves its records: a pointer from
//   gpubufferGetAllocation stays valid while the table grows, until that id is destroyed.
//   Ids come from one counter starting at 32768; id 0 means "no GPU side".
// - gpubufferRelease frees the handle and its CPU copy at once; the Vulkan buffer, its
//   memory and the table entry go when the device context's BeginFrame reaches the
//   release slot again (three frames later), because commands in flight still name it.
// - Uploads pick their path by size (gpubufferUpdateRange): inline in the command
//   buffer up to 2048 bytes, through the staging ring up to 4,000,000 bytes, else in
//   chunks through one 128,000,000-byte staging buffer, flushing and idling per chunk.
// - Four ring kinds, three buffers each (one per frame slot). A sub-allocation lives
//   until its slot comes round again. A ring that is full never writes past its end:
//   the allocation gets a buffer of its own, destroyed when the slot comes round again.
// - Every operation ignores null handles. Main thread only; nothing is locked.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/gpu_access.h"

struct VmaAllocation_T;
namespace GFXAPI {
class CommandContext;
}

struct GpuBuffer {
  int32_t id = 0;
  // The CPU copy holds changes the GPU has not seen; whoever uploads the whole copy clears it.
  bool dirty = true;
  uint64_t size = 0;
  // The CPU copy (size bytes); null for GPU-only kinds.
  std::unique_ptr<uint8_t[]> cpu_data;
};

struct GpuBufferAllocation {
  int32_t id = 0;
  uint32_t size = 0;  // buffers stay below 4 GiB
  VkBuffer buffer = VK_NULL_HANDLE;
  VmaAllocation_T* allocation = nullptr;
  uint32_t usage = 0;        // VkBufferUsageFlags
  void* mapped = nullptr;    // non-null only for host-visible kinds
  std::string name;          // also the Vulkan debug name
  // The GPU's accesses since the last barrier over the whole buffer (gpu_access.h);
  // host writes through the mapping are not among them (a submission makes them visible).
  GpuAccessState hazards;
};

// A ring sub-allocation (or, after an overflow, a buffer of its own at offset 0).
struct GpuTransientRange {
  GpuBuffer* buffer = nullptr;
  uint32_t size = 0;
  uint32_t offset = 0;  // a multiple of 256
};

inline constexpr uint32_t GpuRingAlignment = 256;
inline constexpr uint64_t GpuInlineUploadLimit = 2048;
inline constexpr uint64_t GpuRingUploadLimit = 4000000;
inline constexpr uint64_t GpuInternalStagingSize = 128000000;
inline constexpr uint64_t GpuPoolSize = 512000000;

// --- Creation: each names the VkBuffer after the buffer; the buffer starts dirty.
// A size of 0 or of 4 GiB and more, or an allocator failure, logs an error and gives null.

// Device-local storage/uniform buffer with a device address; zeroed CPU copy, zeroed on the GPU.
GpuBuffer* gpubufferCreate(const std::string& name, uint64_t size);
// As gpubufferCreate without a CPU copy.
GpuBuffer* gpubufferCreateGpuOnly(const std::string& name, uint64_t size);
// Host-visible, persistently mapped transfer buffer (uploads, read-back); CPU copy not cleared.
GpuBuffer* gpubufferCreateStaging(const std::string& name, uint64_t size);
// Device-local index/storage buffer; CPU copy and GPU contents not cleared.
GpuBuffer* gpubufferCreateIndex(const std::string& name, uint64_t size);
// A device-local index/storage/transfer-destination buffer of handle.size bytes for a
// handle made by hand (large index stores that need no CPU copy): a new id goes into
// handle.id and out points at its record; contents not cleared. Name it with
// gpubufferSetDebugName. False (handle and out left as they were) when it cannot be made.
bool gpubufferCreateIndexAllocation(GpuBufferAllocation*& out, GpuBuffer& handle);
// The GPU-side allocator's pool of gpubufferPoolSize() bytes; no CPU copy, zeroed on the
// GPU. Logs its size when the device's binding limit made it smaller than GpuPoolSize.
GpuBuffer* gpubufferCreatePool(const std::string& name);
// min(GpuPoolSize, the device's maxStorageBufferRange): a pool larger than one storage
// binding could never be bound whole. GpuPoolSize without a device.
uint64_t gpubufferPoolSize();

// --- Uploads, copies, fills.
// Records the upload into ctx (or its parent); the path depends on size (see above).
// Host-visible buffers are written through their mapping with no commands.
void gpubufferUpdateRange(GFXAPI::CommandContext& ctx, GpuBuffer* buffer, uint64_t offset, uint64_t size,
                          const void* data);
// Mapping for host-visible buffers, else gpubufferUpdateRange in a plain context of its own.
void gpubufferUploadNow(GpuBuffer* buffer, uint64_t offset, uint64_t size, const void* data);
// CPU copies always; GPU contents too when both have a GPU side and neither is dirty.
bool gpubufferCopy(GpuBuffer* source, GpuBuffer* destination);
// size bytes from offset 0 to offset 0 in ctx; the destination's next user waits for it.
void gpubufferCopyInContext(GFXAPI::CommandContext& ctx, GpuBuffer* source, uint64_t size, GpuBuffer* destination);
// Whole buffer to 0, in a plain context of its own.
void gpubufferZero(GpuBuffer* buffer);
void gpubufferFill(GFXAPI::CommandContext& ctx, GpuBuffer* buffer, bool barrier);
void gpubufferFillRange(GFXAPI::CommandContext& ctx, GpuBuffer* buffer, uint64_t offset, uint64_t size,
                        uint32_t value, bool barrier);

// Only buffers of gpubufferCreate / gpubufferCreateGpuOnly have one; 0 (and an error) otherwise.
uint64_t gpubufferGetDeviceAddress(const GpuBuffer* buffer);
// Find-or-insert: an unknown id gets an empty record.
GpuBufferAllocation* gpubufferGetAllocation(int32_t id);
// Lookup without insertion; null for an unknown id.
const GpuBufferAllocation* gpubufferFindAllocation(int32_t id);
// The same, writable (the tracked accesses of the command context).
GpuBufferAllocation* gpubufferFindAllocationForAccess(int32_t id);
// Names the record and the VkBuffer.
void gpubufferSetDebugName(int32_t id, const char* name);
// Queues the GPU side for destruction three frames later; frees the handle now.
void gpubufferRelease(GpuBuffer* buffer);
// Destroys the Vulkan buffer and its memory and erases the table entry.
void gpubufferDestroyNow(int32_t id);
// Allocations over 64,000 bytes, smallest first, "{0:40} : {1}kB", then the "TOTAL" line in GB.
std::vector<std::string> gpubufferMemoryReport();

// Binding limits of the device: a descriptor over maxStorageBufferRange (storage) or
// maxUniformBufferRange (uniform) logs an error naming the binding and returns false;
// the caller must not bind it. Other descriptor types are always accepted.
bool gpubufferCheckBindingRange(VkDescriptorType type, uint64_t range, const char* binding_name);

// --- Transient rings.
enum class GpuRingKind : uint32_t { Constant = 0, Storage = 1, Indirect = 2, Staging = 3 };
inline constexpr uint32_t GpuRingKindCount = 4;

struct GpuTransientRing {
  const char* name_format = "";
  uint32_t size = 0;                         // bytes per buffer
  GpuBuffer* buffers[3] = {};                // one per frame slot
  uint32_t index = 0;                        // the current frame slot
  uint32_t offset = 0;                       // next free byte in buffers[index]
  std::vector<GpuBuffer*> overflow[3];       // buffers of their own, per slot
  bool overflow_logged = false;              // one warning per ring and frame
};

// The 3 x 4 ring buffers, in the order constant, storage, indirect, staging.
void gpuringCreateAll();
const GpuTransientRing& gpuringGet(GpuRingKind kind);
// Copies data into the current constant ring; advances by size rounded up to 256.
GpuTransientRange gpuringAllocConstant(const void* data, uint32_t size);
// As above in the indirect ring, without copying (the GPU writes it).
GpuTransientRange gpuringAllocIndirect(uint32_t size);
GpuTransientRange gpuringAllocStaging(const void* data, uint32_t size);
// Per frame: every ring back to offset 0 in its next slot; that slot's overflow buffers go.
void gpubufferAdvanceRings();

// Destroys every buffer, the rings and the internal staging buffer, and restarts the id
// counter (device tear-down in tests; the program never calls it).
void gpubufferDestroyAll();
