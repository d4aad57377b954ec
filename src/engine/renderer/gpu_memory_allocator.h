#pragma once
// The GPU-side memory allocator: a large data pool that shaders sub-allocate from,
// with a small info buffer of per-frame allocation state.

namespace GPUOnlyMemoryAllocator {
// Creates the pool, the info buffer and the compute program on the first call only.
void Init();
// Zeroes the per-frame allocation state and uploads the info buffer.
void ResetFrameState();
// Init, then ResetFrameState: the allocator's part of every frame start (deferredInit
// registers it as a begin-frame hook of the device context).
void BeginFrame();
}  // namespace GPUOnlyMemoryAllocator
