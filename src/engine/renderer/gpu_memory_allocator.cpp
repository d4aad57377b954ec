#include "engine/renderer/gpu_memory_allocator.h"

// Stand in for the GPU-side allocator until GPU buffers and programs exist: there is no
// pool yet, so set-up and the per-frame reset have nothing to touch.
namespace GPUOnlyMemoryAllocator {
void Init() {}
void ResetFrameState() {}

void BeginFrame() {
  Init();
  ResetFrameState();
}
}  // namespace GPUOnlyMemoryAllocator
