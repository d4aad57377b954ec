/*
 * Lends out GPU-only buffers from one static list, matching requests by exact size. A request
 * marks its entry in use, and the entry can be lent again only after the borrower clears that
 * flag. The first buffer added also registers the hook that releases the whole list on a device
 * reset.
 */
#include "engine/renderer/buffers/cached_buffers.h"

#include <fmt/format.h>

#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"

namespace {

void release_cached_buffers() {
  // Entries in use are released too, so no pointer from the pool may be kept across a device
  // reset.
  for (CachedBufferEntry& entry : gpubufferCachedPool()) gpubufferRelease(entry.buffer);
  gpubufferCachedPool().clear();
}

}  // namespace

std::vector<CachedBufferEntry>& gpubufferCachedPool() {
  static std::vector<CachedBufferEntry> pool;
  return pool;
}

GpuBuffer* gpubufferGetCached(uint32_t size) {
  std::vector<CachedBufferEntry>& pool = gpubufferCachedPool();
  for (CachedBufferEntry& entry : pool) {
    if (!entry.in_use && entry.buffer && entry.buffer->size == size) {
      entry.in_use = true;
      return entry.buffer;
    }
  }
  GpuBuffer* buffer = gpubufferCreateGpuOnly(fmt::format("CachedBuffer {0}", pool.size()), size);
  if (!buffer) return nullptr;
  // Must precede the push, which makes the pool non-empty. Later buffers skip it, until a reset
  // has emptied the pool.
  if (pool.empty()) GFXAPI::AddDeviceResetHook(release_cached_buffers);
  pool.push_back({buffer, true});
  return buffer;
}

CachedBufferUsage gpubufferGetCachedUsage() {
  CachedBufferUsage usage;
  for (const CachedBufferEntry& entry : gpubufferCachedPool()) {
    const uint64_t bytes = entry.buffer ? entry.buffer->size : 0;
    ++usage.entries;
    usage.bytes += bytes;
    if (entry.in_use) {
      ++usage.entries_in_use;
      usage.bytes_in_use += bytes;
    }
  }
  return usage;
}

CachedBufferEntry* gpubufferFindCached(const GpuBuffer* buffer) {
  if (!buffer) return nullptr;
  // The result points into the vector, so a gpubufferGetCached call that grows the pool can
  // invalidate it; use it at once.
  for (CachedBufferEntry& entry : gpubufferCachedPool())
    if (entry.buffer == buffer) return &entry;
  return nullptr;
}
