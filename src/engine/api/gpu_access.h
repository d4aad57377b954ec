#pragma once
// The last accesses of one GPU image or buffer, and the barrier a new access needs.
// - Every texture record (per aspect) and every buffer record holds one GpuAccessState;
//   the binds, attachments, transfers and index/indirect reads of the command context
//   report each access through gpuAccessUse before the command that makes it, on the
//   consumer side, and record the barrier it answers into the pass's barrier batch.
// - The rules: a read after a write waits for that write unless an earlier barrier
//   already made it visible to the read's stage and access; a write waits for the
//   reads since the last write (write after read), or else for that write (write after
//   write); reads after reads need nothing.
// - The state is the GPU's order of recording, kept across submissions: commands of
//   later submissions are not ordered after earlier ones without a barrier either.
// - A pass's own explicit barrier (two dispatches bound once) changes nothing here: a
//   dispatch after it may write again, so the next access still waits.
// - Plain data, no Vulkan calls; main thread only, like the records that hold it.
#include <vulkan/vulkan.h>

#include <cstdint>

struct GpuAccessState {
  // The last write (0: none since the resource was made).
  VkPipelineStageFlags write_stages = 0;
  VkAccessFlags write_access = 0;
  // Stages and access kinds a barrier since that write made it visible to.
  VkPipelineStageFlags visible_stages = 0;
  VkAccessFlags visible_access = 0;
  // Stages that read since that write (what the next write must wait for).
  VkPipelineStageFlags read_stages = 0;
};

struct GpuAccessBarrier {
  VkPipelineStageFlags src_stages = 0;
  VkAccessFlags src_access = 0;
  VkPipelineStageFlags dst_stages = 0;
  VkAccessFlags dst_access = 0;
};

enum class GpuAccessKind : int32_t { Read = 0, Write = 1 };

// Records an access of the given stages and access kinds (a read-write use counts as
// a write) and answers whether it needs a barrier first; the barrier goes into *barrier
// when one is given.
bool gpuAccessUse(GpuAccessState& state, GpuAccessKind kind, VkPipelineStageFlags stages, VkAccessFlags access,
                  GpuAccessBarrier* barrier);

// The state after a layout transition recorded by a barrier whose second half is the
// given stages and access: the transition is the last write, visible to those.
void gpuAccessAfterTransition(GpuAccessState& state, VkPipelineStageFlags stages, VkAccessFlags access);

// Counts every barrier a tracked access answered since the last reset (benchmarks
// report barriers per frame).
uint64_t gpuAccessBarrierCount();
void gpuAccessResetBarrierCount();
