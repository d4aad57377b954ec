#include "engine/api/gpu_access.h"

namespace {

uint64_t BarrierCount = 0;

bool covers(VkFlags have, VkFlags want) { return (have & want) == want; }

// A barrier whose second half was all commands reaches every stage.
bool covers_stages(VkPipelineStageFlags have, VkPipelineStageFlags want) {
  return (have & VK_PIPELINE_STAGE_ALL_COMMANDS_BIT) || covers(have, want);
}

}  // namespace

bool gpuAccessUse(GpuAccessState& state, GpuAccessKind kind, VkPipelineStageFlags stages, VkAccessFlags access,
                  GpuAccessBarrier* barrier) {
  GpuAccessBarrier needed;
  bool wait = false;
  const bool written = state.write_stages != 0;
  const bool visible = covers_stages(state.visible_stages, stages) && covers(state.visible_access, access);
  if (kind == GpuAccessKind::Read) {
    // Read after write; a read after reads only joins them.
    if (written && !visible) {
      wait = true;
      needed = {state.write_stages, state.write_access, stages, access};
      state.visible_stages |= stages;
      state.visible_access |= access;
    }
    state.read_stages |= stages;
  } else {
    if (state.read_stages) {
      // Write after read: the reads finish first; the write they read stays ordered
      // before through them.
      wait = true;
      needed = {state.read_stages | state.write_stages, state.write_access, stages, access};
    } else if (written && !visible) {
      wait = true;  // write after write
      needed = {state.write_stages, state.write_access, stages, access};
    }
    state = GpuAccessState{stages, access, 0, 0, 0};
  }
  if (wait) {
    ++BarrierCount;
    if (barrier) *barrier = needed;
  }
  return wait;
}

void gpuAccessAfterTransition(GpuAccessState& state, VkPipelineStageFlags stages, VkAccessFlags access) {
  state = GpuAccessState{stages, 0, stages, access, 0};
}

uint64_t gpuAccessBarrierCount() { return BarrierCount; }

void gpuAccessResetBarrierCount() { BarrierCount = 0; }
