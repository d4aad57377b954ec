#pragma once
// The partitioning's pass shape. What it records and the CPU tables it shares with the
// submissions are described in engine/renderer/rt_partition.h; this header gives the
// GeometryPartition stage the same three verbs as every other pass.
// - Setup builds the partitioning's compute programs and its two GPU-only buffers once
//   per device (retried while a required program fails); true once they exist.
// - Record is the stage body (rt_partition_geometry) inside ctx, an open context.
// - Release drops the programs and the buffers (the device is going away).
// Main thread only, inside the frame's recording.
#include "engine/renderer/rt_partition.h"

namespace GFXAPI {
class CommandContext;
}

// The scene partitioned and the ray tracer's switches.
struct RtPartitionInputs {
  RaytraceScene* scene = nullptr;
  RtPartitionStageSettings settings;
};

bool rtPartitionSetup();
void rtPartitionRecord(GFXAPI::CommandContext& ctx, const RtPartitionInputs& in);
void rtPartitionRelease();
