/*
 * Keeps one compute program, one pool buffer and one info buffer, and records the dispatches that
 * reserve pool space for geometry headers. Allocate, BeginFrame and PoolForGeometry each call Init
 * first, so a missing object is made again on the next use. BeginFrame rewinds the reservation
 * state, so it has to run before the frame's first Allocate.
 */
#include "engine/renderer/buffers/gpu_memory_allocator.h"

#include <cstring>
#include <memory>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/geometry/geometry.h"

namespace GPUOnlyMemoryAllocator {
namespace {

struct AllocatorState {
  std::unique_ptr<ShaderProgram> program;
  GpuBuffer* pool = nullptr;
  GpuBuffer* info = nullptr;
  uint32_t allocations = 0;
};

AllocatorState& state() {
  static AllocatorState s;
  return s;
}

}  // namespace

void Init() {
  AllocatorState& s = state();
  bool made = false;
  if (!s.program) {
    // The shader checks every reservation against the pool's end, which it learns here.
    s.program = shaderBuildCompute(kProgramPath, {{"GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE", "main"},
                                                  {"GPU_MEMORY_POOL_SIZE", std::to_string(gpubufferPoolSize())}});
    made = true;
  }
  if (!s.pool) {
    s.pool = gpubufferCreatePool(kPoolName);
    made = made || s.pool;
  }
  if (!s.info) {
    s.info = gpubufferCreate(kInfoName, kInfoSize);
    made = made || s.info;
  }
  // Registered only when this call made something, so the many Init calls that find everything in
  // place do not add the hook again.
  if (made) GFXAPI::AddDeviceResetHook(Release);
}

uint32_t Allocate(const BufferBinding& header) {
  Init();
  AllocatorState& s = state();
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(s.program.get())) {
    BufferBindingMap bindings;
    bindings[kHeaderBinding] = header;
    // Bound anew for each allocation: the bind orders this dispatch after the previous one's write
    // to the next free word.
    if (s.info) bindings[kInfoBinding] = BufferBinding(s.info, kInfoSize, 0);
    ctx.BindBuffers(bindings);
    ctx.Dispatch(1, 1, 1);
    ctx.EndRender();
  }
  return s.allocations++;
}

std::pair<std::string, BufferBinding> InfoBinding() {
  // Does not call Init, so before the first Init this is a null buffer with size 0.
  return {kInfoBinding, BufferBinding(state().info, state().info ? kInfoSize : 0, 0)};
}

GpuBuffer* Pool() { return state().pool; }
GpuBuffer* Info() { return state().info; }
ShaderProgram* Program() { return state().program.get(); }
uint32_t AllocationCount() { return state().allocations; }

void BeginFrame() {
  Init();
  AllocatorState& s = state();
  if (s.info && s.info->cpu_data) {
    // Words 2 and 3 are left as they are: nothing on the CPU writes them.
    std::memset(s.info->cpu_data.get(), 0, 2 * sizeof(uint32_t));
    gpubufferUploadNow(s.info, 0, kInfoSize, s.info->cpu_data.get());
  }
  s.allocations = 0;
}

void Install() { GFXAPI::AddBeginFrameHook(BeginFrame); }

GpuBuffer* PoolForGeometry() {
  Init();
  return state().pool;
}

void Release() {
  AllocatorState& s = state();
  s.program.reset();
  gpubufferRelease(s.pool);
  gpubufferRelease(s.info);
  // The null pointers are what lets the next Init make new buffers.
  s.pool = nullptr;
  s.info = nullptr;
  s.allocations = 0;
}

}  // namespace GPUOnlyMemoryAllocator
