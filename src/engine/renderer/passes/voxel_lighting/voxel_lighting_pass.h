#pragma once
// Voxel global illumination of the deferred renderer, written into the layer's
// "VXLighting" and "VXOcclusion" pairs (slots 2 and 3 of "deferred_voxel_lighting0"/"1").
// - Four steps: a quarter-resolution guiding pass, the full-resolution refinement pass
//   (diffuse and/or specular light gathered from the voxel data's filtered volumes, plus
//   the amount occluded) into "VXLightingTemp"/"VXOcclusionTemp", an optional six-step
//   blur (steps 32 down to 1, ending back in "VXLightingTemp"), and two temporal resolves
//   against the previous frame's images into the images at the ping-pong index.
// - "VXOcclusion" holds the amount occluded: 0 is none.
// - Voxelizer off or no voxelized geometry this frame (or no voxel data): both images at
//   the ping-pong index are cleared to 0 and no compute pass runs.
// - Diffuse and specular both off: there is no refinement program; both temporaries are
//   cleared to 0 instead so the resolves fade the lighting out rather than blending an
//   earlier frame's forever.
// - Setup builds the guiding and blur programs, the temporary framebuffer
//   "deferred_voxel_lighting_temp" and "xvDenoiseTemp" (the deferred program build calls
//   it at start-up); the refinement programs are built at their first use. They live
//   until the device goes away; the guiding texture is pooled within the call.
// - The resolves go through the temporal resolve pass (passes/taa): its first plain
//   program for the lighting, its second for the occlusion.
// - Record records the clears into the caller's context, each program's pass in a
//   compute context of its own nested in it.
// - A pass whose program is missing or cannot begin records nothing; the rest still runs.
// - Main thread only, inside the frame's stages (deferredRenderBegin has run).
#include <cstdint>
#include <vector>

#include "engine/api/shader/shader_precompile.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/voxel_fog_settings.h"

struct ShaderProgram;
struct RaytraceScene;
namespace GFXAPI {
class CommandContext;
}

// "VoxelLightingParams"; twin of the block in the voxel-lighting shaders.
struct VoxelLightingParams {
  float light_smoothing[4] = {};  // position, normal and colour factors, light falloff
  float occlusion_falloff = 0.0f;
  float light_trace_distance_scale = 0.0f;
  float trace_max_range = 0.0f;
  float reprojection_tolerance = 0.0f;
  uint32_t blur_step = 0;  // 0 outside the blur; 32, 16, 8, 4, 2, 1 in its iterations
  uint32_t diffuse = 0;
  uint32_t specular = 0;
  int32_t diffuse_samples = 0;
  int32_t specular_samples = 0;
  int32_t one = 1;
};
static_assert(sizeof(VoxelLightingParams) == 56, "the shaders read a 56-byte record");

inline constexpr const char* kVoxelLightingParamsBlock = "VoxelLightingParams";

// The shader record for the settings, with blur step 0.
VoxelLightingParams vxLightingParams(const VoxelFogSettings& settings);

// Work groups along a side of the render size W x H: guiding (W + 7) / 32, refinement and
// resolves (W + 7) / 8; the blur (W + 7) / 8 by (H + 3) / 4.
inline uint32_t vxGuidingGroups(uint32_t size) { return (size + 7) / 32; }
inline uint32_t vxLightingGroups(uint32_t size) { return (size + 7) / 8; }
inline uint32_t vxBlurGroupsY(uint32_t height) { return (height + 3) / 4; }

// What one voxel lighting of the current layer reads: the frame's first voxelizer's
// scene (null: none), the scene player's record for the frame, and the timestep (it
// feeds the shaders' global variables).
struct VoxelLightingInputs {
  const RaytraceScene* voxel_data = nullptr;
  const VoxelFogSettings* settings = nullptr;
  Timestep timestep;
};

// Builds the programs, the temporary framebuffer and the denoise texture afresh; true
// when all of them exist.
bool voxelLightingSetup();
// Voxel lighting of the current layer (see above) inside ctx, an open context.
void voxelLightingRecord(GFXAPI::CommandContext& ctx, const VoxelLightingInputs& in);
// Releases the programs and the temporaries (the device is going away).
void voxelLightingRelease();
// Appends the stages voxelLightingSetup builds, in its order, for compiling them ahead.
void voxelLightingAppendShaderRequests(std::vector<ShaderStageRequest>& requests);

// The refinement program for the switches; both off: none.
ShaderProgram* vxLightingRefinementProgram(bool diffuse, bool specular);
