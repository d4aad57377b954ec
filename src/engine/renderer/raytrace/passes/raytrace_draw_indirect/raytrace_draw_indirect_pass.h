#pragma once
// Draw-indirect generation over the ray-traced scene: one compute dispatch turns the
// frame's location records into one indexed indirect draw per entry, for the
// partitioning (entries that are traced) and the voxelizer (entries that are voxelized).
// - Setup builds the "mainGenerateDrawIndirectCommands" entry of
//   "shaders/geometry_partitioning/raytrace_partition_geometry.comp" once and answers
//   whether the program exists: its stage could be made from the file (a failed
//   compile still exists; the pass then records nothing; a missing file does not). The
//   ray tracer's factory sets it up before the ray tracing pass; it lives until the
//   device goes away (a device-reset hook drops it; the next setup builds it again).
// - Record binds the scene's buffers, the caller's draw range whole as
//   "TransformedDataDrawIndirectParamsBuffer" (20 bytes per entry: entry i's draw at byte
//   20 * i) and "TransformGeometryParamsBuffer" as CPU data; one 1 x 1 x 1 dispatch (in
//   the program's compute context, nested in the caller's) whose work group loops over
//   the entries, then a barrier over what it wrote. Entries past the bound range or the
//   location records are not written.
// - A missing or failed program records nothing: the draw range keeps what it held.
// - Main thread only, inside the caller's frame recording.
#include <cstdint>

#include "engine/api/binding_map.h"

struct RaytraceScene;
struct ShaderProgram;
namespace GFXAPI {
class CommandContext;
}

// What the shader reads and writes, by the names it declares.
inline constexpr const char* kRaytraceDrawIndirectParams = "TransformGeometryParamsBuffer";
inline constexpr const char* kRaytraceDrawIndirectDraws = "TransformedDataDrawIndirectParamsBuffer";

inline constexpr const char* kRaytraceDrawIndirectProgramPath = "shaders/geometry_partitioning/raytrace_partition_geometry.comp";
inline constexpr const char* kRaytraceDrawIndirectEntry = "mainGenerateDrawIndirectCommands";

// "TransformGeometryParamsBuffer" as the generation fills it (144 bytes).
struct RaytraceDrawIndirectParams {
  uint32_t reserved0[8] = {};
  uint32_t entry_count = 0;  // byte 32
  uint32_t reserved36 = 0;
  uint32_t voxelize = 0;     // byte 40
  uint32_t raytrace = 0;     // byte 44
  uint32_t reserved48[24] = {};
};
static_assert(sizeof(RaytraceDrawIndirectParams) == 144, "the shader's parameter block is 144 bytes");

// Bytes of one generated draw (a Vulkan indexed indirect command).
inline constexpr uint32_t kRaytraceDrawIndirectStride = 20;

// The debug labels of the partitioning's generation (traced entries) and the
// voxelizer's (voxelized entries).
inline constexpr const char* kRaytraceDrawIndirectRaytraceLabel = "GenerateDrawElementsIndirectRaytrace";
inline constexpr const char* kRaytraceDrawIndirectVoxelizeLabel = "GenerateDrawElementsIndirectVoxelize";

// One generation: the scene, the caller's draw range, which entries get draws, and the
// debug label around it.
struct RaytraceDrawIndirectInputs {
  const RaytraceScene* scene = nullptr;
  BufferBinding draws;
  bool raytrace = false;
  bool voxelize = false;
  const char* label = "GenerateDrawElementsIndirect";
};

// Builds the program when it is not built; true when it exists (see above).
bool raytraceDrawIndirectSetup();
// Records the generation (see above) inside ctx, an open context.
void raytraceDrawIndirectRecord(GFXAPI::CommandContext& ctx, const RaytraceDrawIndirectInputs& in);
// Drops the program (the device is going away).
void raytraceDrawIndirectRelease();

// The program, or null before setup.
ShaderProgram* raytrace_draw_indirect_program();

// The parameter block for the scene's current entry count and the two flags.
RaytraceDrawIndirectParams raytrace_draw_indirect_params(const RaytraceScene& scene, bool raytrace, bool voxelize);
