#pragma once
// The GPU-only memory allocator: geometry whose size only the GPU knows (the output of
// the geometry components' compute passes) takes its vertex and index storage out of one
// device buffer, the data pool, without a read-back.
// - The pool is a per-frame bump allocator. Each Allocate is one 1 x 1 x 1 dispatch of
//   "shaders/memory_allocation.comp" that reads the counts in a geometry's header,
//   reserves the space by advancing the info buffer's state and writes where the data
//   lies back into the header (see geometry_header.h). Space is valid for the frame it
//   was allocated in; GPU-allocated geometry is produced again every frame.
// - Info buffer (16 bytes): word 0 is the next free pool word, word 1 counts the
//   allocations refused this frame because they did not fit (their header keeps zero
//   counts); the shader never hands out space past the pool's end. BeginFrame zeroes
//   both and the allocation counter.
// - The pool is gpubufferPoolSize() bytes: 512,000,000, or less when the device binds
//   less as one storage buffer (128 MiB on lavapipe); the shader is built with that
//   size as GPU_MEMORY_POOL_SIZE.
// - Program, pool and info buffer are made on first need (Init) and live until the
//   device goes away (a device-reset hook drops them). Main thread only.
#include <cstdint>
#include <string>
#include <utility>

#include "engine/api/binding_map.h"

struct GpuBuffer;
struct ShaderProgram;

namespace GPUOnlyMemoryAllocator {

inline constexpr const char* kProgramPath = "shaders/memory_allocation.comp";
inline constexpr const char* kPoolName = "GPUOnlyMemoryAllocator::Data";
inline constexpr const char* kInfoName = "GPUOnlyMemoryAllocator::Info";
inline constexpr uint32_t kInfoSize = 16;
// The names the allocation shader binds.
inline constexpr const char* kHeaderBinding = "GeometryInformationBuffer";
inline constexpr const char* kInfoBinding = "GPUOnlyMemoryAllocatorInfoBuffer";

// Makes the program, then the pool, then the info buffer, each only when missing.
void Init();
// One allocation dispatch for the geometry header bound by `header`; the number of this
// allocation in the frame (0, 1, ...), also when the dispatch could not run (no
// program): the header is then left as it was.
uint32_t Allocate(const BufferBinding& header);
// {"GPUOnlyMemoryAllocatorInfoBuffer", {info buffer, 16, 0}}, for passes that allocate
// from the pool themselves.
std::pair<std::string, BufferBinding> InfoBinding();

// The data pool, the info buffer and the program (null before Init or when they could
// not be made).
GpuBuffer* Pool();
GpuBuffer* Info();
ShaderProgram* Program();
// Allocate calls since the frame started.
uint32_t AllocationCount();

// The allocator's part of every frame start: Init, zero the info buffer's two state
// words and upload all 16 bytes, reset the allocation counter.
void BeginFrame();
// Registers BeginFrame with the device context's frame start. The renderer's init calls
// it; tests that allocate without that init call it themselves.
void Install();
// The pool, made on first need: the geometry layer's gpu_pool hook (start-up fills it),
// which GPU-allocated geometries bind as their storage.
GpuBuffer* PoolForGeometry();
// Drops the program, pool and info buffer (the device is going away).
void Release();

}  // namespace GPUOnlyMemoryAllocator
