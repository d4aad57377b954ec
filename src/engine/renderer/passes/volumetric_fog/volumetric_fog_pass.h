#pragma once
// Volumetric fog of the deferred renderer, resolved over time into the layer's
// "VolumetricFog0"/"VolumetricFog1" pair (slot 2 of "deferred_volumetric_fog_0"/"_1").
// - The fog pass marches view rays through the voxel data's filtered colour and
//   occupancy volumes (the four corner rays of each 16 x 16 tile, blended at every
//   pixel's own surface distance) into a pooled rgba16f texture: alpha = transmittance
//   along the view ray (Beer-Lambert over occupancy x "Scattering" x "Absopbtion
//   Factor"), rgb = the tinted light scattered in. The composite multiplies the scene by alpha and adds
//   rgb, so (1, 1, 1, 1) reads as "no fog".
// - Setup builds the fog program ("shaders/deferred/basic_volumetric_fog_defered.comp")
//   once per device; the deferred program build calls it at start-up. A failed build
//   leaves it null.
// - The resolve (the temporal resolve pass, passes/taa) blends that texture with the same-index fog image as it was two frames
//   earlier (each image is rewritten every second frame) into "VolumetricFog" at the
//   ping-pong index.
// - Fog off (the settings' fog_enabled byte 0) or no voxel data: "VolumetricFog" at the
//   ping-pong index is cleared to (1, 1, 1, 1) and nothing else is recorded.
// - The two pooled textures stay marked in use until the frame driver clears the pool's
//   marks at the start of the next frame.
// - Record records the clear and the history copy into the caller's context, each
//   program's pass in a compute context of its own nested in it.
// - A pass whose program is missing or cannot begin records nothing; the rest still runs.
// - Main thread only, inside the frame's stages (deferredRenderBegin has run).
#include <cstdint>
#include <vector>

#include "engine/api/shader/shader_precompile.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/voxel_fog_settings.h"
#include "system/vulkan/device_traits.h"

struct RaytraceScene;
namespace GFXAPI {
class CommandContext;
}

// "VoxelFogParams": what the fog shader reads of VoxelFogSettings; twin of the block in
// shaders/deferred/basic_volumetric_fog_defered.comp.
struct VoxelFogParams {
  float light_smoothing[4] = {};  // position, normal and colour factors, light falloff
  float occlusion_falloff = 0.0f;
  float light_trace_distance_scale = 0.0f;
  float trace_max_range = 0.0f;
  float reprojection_tolerance = 0.0f;
  float scattering = 0.0f;
  float sampling_mip = 0.0f;
  float trace_step = 0.0f;
  uint32_t zero = 0;
  float noise_offset[3] = {};
  float absorption_factor = 0.0f;
  float tint[3] = {};
  float noise_base = 0.0f;
  float noise_strength = 0.0f;
  float temporal_accumulation_factor = 0.0f;
};
static_assert(sizeof(VoxelFogParams) == 88, "the shader reads an 88-byte record");

inline constexpr const char* kVoxelFogParamsBlock = "VoxelFogParams";

// The shader record for the settings.
VoxelFogParams fogParams(const VoxelFogSettings& settings);

// Invocations along a side of the fog pass's square work group on a device of these
// traits (the define "FOG_INVOCATIONS_PER_SIDE" of its program): 4 (16 invocations) on a
// CPU device, where each barrier of a group costs its invocations one by one, 8 (64)
// elsewhere. A group covers a 16 x 16 pixel tile either way.
inline constexpr const char* kFogInvocationsPerSideDefine = "FOG_INVOCATIONS_PER_SIDE";
uint32_t fogInvocationsPerSide(const DeviceTraits& traits);

// What one fog of the current layer reads: the frame's first voxelizer's scene (null:
// none), the scene player's record for the frame, and the timestep (it feeds the
// shaders' global variables).
struct VolumetricFogInputs {
  const RaytraceScene* voxel_data = nullptr;
  const VoxelFogSettings* settings = nullptr;
  Timestep timestep;
};

// Builds the fog program; true when it compiled.
bool volumetricFogSetup();
// Fog of the current layer (see above) inside ctx, an open context.
void volumetricFogRecord(GFXAPI::CommandContext& ctx, const VolumetricFogInputs& in);
// Releases the fog program (the device is going away).
void volumetricFogRelease();
// Appends the stage volumetricFogSetup builds, for compiling it ahead.
void volumetricFogAppendShaderRequests(std::vector<ShaderStageRequest>& requests);
