#pragma once
// The partitioning's pass shape. What it records and the CPU tables it shares with the
// submissions are described in engine/renderer/raytrace/rt_partition.h; this header gives
// the GeometryPartition stage the same three verbs as every other pass.
// - Setup builds the partitioning's compute programs and its two GPU-only buffers once
//   per device (retried while a required program fails); true once they exist.
// - Record is the stage body inside ctx, an open context: the clears, fills and copies
//   go into ctx, each program's pass into a compute context of its own nested in it.
// - Release drops the programs and the buffers (the device is going away).
// Main thread only, inside the frame's recording.
#include "engine/renderer/raytrace/rt_partition.h"

namespace GFXAPI {
class CommandContext;
}

// Bindings by the names the shaders declare.
inline constexpr const char* kRtPartitionParams = "TransformGeometryParamsBuffer";
inline constexpr const char* kRtPartitionIndexBuffer = "IndexBuffer";
inline constexpr const char* kRtPartitionLocations = "TransformedDataLocationBuffer";
inline constexpr const char* kRtPartitionGeometry = "TransformedDataGeometryBuffer";
inline constexpr const char* kRtPartitionAllocateParams = "AllocateMemoryForCellsParamsBuffer";
inline constexpr const char* kRtPartitionGridSampled = "s_grid_marker";
inline constexpr const char* kRtPartitionGridMip0 = "imGridMarkers0";
inline constexpr const char* kRtPartitionGridMip2 = "imGridMarkers2";
inline constexpr const char* kRtPartitionGridBuffer = "buffGridMarkers";
inline constexpr const char* kRtPartitionWideFaces = "PartitionWideFacesBuffer";
inline constexpr const char* kRtPartitionFaceCells = "PartitionFaceCellsBuffer";
inline constexpr const char* kRtPartitionWideDispatch = "PartitionWideDispatchBuffer";
inline constexpr const char* kRtPartitionBaseMaterial = "BaseMaterialPropertiesBuffer";

inline constexpr const char* kRtPartitionSource = "shaders/geometry_partitioning/raytrace_partition_geometry.comp";
inline constexpr const char* kRtPartitionAllocateSource = "shaders/geometry_partitioning/raytrace_allocate_cells.comp";
inline constexpr const char* kRtPartitionBinSource = "shaders/geometry_partitioning/raytrace_bin_faces.comp";

// The scene partitioned and the ray tracer's switches.
struct RtPartitionInputs {
  RaytraceScene* scene = nullptr;
  RtPartitionStageSettings settings;
};

// Builds the programs and the buffers that are not built yet; true once the required
// programs exist.
bool rtPartitionSetup();
// Partitions the scene (see above) inside ctx, an open context.
void rtPartitionRecord(GFXAPI::CommandContext& ctx, const RtPartitionInputs& in);
// Drops the programs and the buffers (the device is going away).
void rtPartitionRelease();
