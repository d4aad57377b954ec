#pragma once
// The cached-buffer pool: GPU-only scratch buffers of an exact size handed out to
// per-frame passes (ray-traced shadow buffers, the GPU hash map, the ray tracer, the
// geometry components), so that they do not create buffers every frame.
// - gpubufferGetCached returns the first entry not in use whose buffer has exactly the
//   size asked for, marked in use; else a new zero-filled buffer "CachedBuffer {n}" (n =
//   entries before it) appended in use. A larger free buffer is never handed out.
// - A user gives a buffer back by clearing its entry's in_use flag (gpubufferFindCached
//   finds the entry); nothing else resets the flags. A buffer never given back stays in
//   use, and the next request of its size makes another.
// - Buffers live until the device goes away (a device-reset hook empties the pool).
// Main thread only.
#include <cstdint>
#include <vector>

struct GpuBuffer;

struct CachedBufferEntry {
  GpuBuffer* buffer = nullptr;
  bool in_use = false;
};

// Null (and no new entry) when the buffer cannot be made, e.g. for 0 bytes (logged by
// the buffer's creation).
GpuBuffer* gpubufferGetCached(uint32_t size);
// The entry holding the buffer, or null.
CachedBufferEntry* gpubufferFindCached(const GpuBuffer* buffer);
// Every entry, in creation order.
std::vector<CachedBufferEntry>& gpubufferCachedPool();
struct CachedBufferUsage {
  uint32_t entries = 0;
  uint32_t entries_in_use = 0;
  uint64_t bytes = 0;  // summed in 64 bits: a pool past 4 GB still adds up
  uint64_t bytes_in_use = 0;
};
// The pool's buffers and their sizes, in use and in total.
CachedBufferUsage gpubufferGetCachedUsage();
