#include "engine/renderer/passes/volumetric_fog/volumetric_fog_pass.h"

#include <memory>
#include <string>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/pass_textures.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/passes/taa/taa_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/vulkan/vulkan_device.h"

namespace {

using pass_textures::attached;
using pass_textures::put;
using pass_textures::storage;
using pass_textures::sampled;
using pass_textures::volume;

// The fog pass's inputs and output, by the names the shader declares (the two G-buffer
// images are bound for shaders that read the surface; ours reads the depth only).
constexpr const char* kNormalMaterial = "imNormalMaterial";
constexpr const char* kMaterialTags = "imMetalnessRoughnessMaterialTags";
constexpr const char* kVoxelColours = "s_voxel_colors_filtered";
constexpr const char* kVoxelOccupancy = "s_voxel_occupancy_filtered";
constexpr const char* kDepth = "sTextureDepth";
constexpr const char* kTarget = "imTarget";

constexpr const char* kFogProgramFile = "shaders/deferred/basic_volumetric_fog_defered.comp";

// Work groups along a side: 16 x 16 pixels a group in the fog pass.
uint32_t fog_pass_groups(uint32_t size) { return (size + 15) / 16; }

// The fog program's group size for the device the program runs on.
ShaderDefines fog_defines() {
  return {{kFogInvocationsPerSideDefine, std::to_string(fogInvocationsPerSide(vulkanState().traits))}};
}

// Framebuffer slots.
constexpr int32_t kSlotFog = 2;
constexpr int32_t kSlotNormalMaterial = 3;
constexpr int32_t kSlotMaterialTags = 4;

// The resolve keeps the fog's colour steady against the history with a loose clamp.
constexpr float kResolveGamma = 0.75f;

std::unique_ptr<ShaderProgram> FogProgram;

void clear_to_no_fog(GFXAPI::CommandContext& ctx, GFXAPI::Texture* fog) {
  if (!fog || !fog->id) return;
  const float no_fog[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  txtClear(ctx, fog->id, 0, no_fog);
}

}  // namespace

VoxelFogParams fogParams(const VoxelFogSettings& s) {
  VoxelFogParams p;
  p.light_smoothing[0] = s.light_smoothing_position_factor;
  p.light_smoothing[1] = s.light_smoothing_normal_factor;
  p.light_smoothing[2] = s.light_smoothing_color_factor;
  p.light_smoothing[3] = s.light_falloff;
  p.occlusion_falloff = s.occlusion_falloff;
  p.light_trace_distance_scale = s.light_trace_distance_scale;
  p.trace_max_range = s.trace_max_range;
  p.reprojection_tolerance = s.reprojection_tolerance;
  p.scattering = s.scattering;
  p.sampling_mip = s.sampling_mip;
  p.trace_step = s.trace_step;
  for (int c = 0; c < 3; ++c) {
    p.noise_offset[c] = s.noise_offset[c];
    p.tint[c] = s.tint[c];
  }
  p.absorption_factor = s.absorption_factor;
  p.noise_base = s.noise_base;
  p.noise_strength = s.noise_strength;
  p.temporal_accumulation_factor = s.temporal_accumulation_factor;
  return p;
}

uint32_t fogInvocationsPerSide(const DeviceTraits& traits) {
  return deviceGroupInvocations(traits, 16) == 16 ? 4 : 8;
}

bool volumetricFogSetup() {
  GFXAPI::AddDeviceResetHook(volumetricFogRelease);
  FogProgram = shaderBuildCompute(kFogProgramFile, fog_defines());
  // A failed program is null: the fog pass skips rather than beginning a broken pipeline.
  if (FogProgram && FogProgram->failed) FogProgram.reset();
  return FogProgram != nullptr;
}

void volumetricFogRelease() { FogProgram.reset(); }

void volumetricFogAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  shaderAppendComputeRequest(requests, kFogProgramFile, fog_defines());
}

void volumetricFogRecord(GFXAPI::CommandContext& ctx, const VolumetricFogInputs& in) {
  RenderTargets* targets = CurrentRenderTargets;
  if (!targets || !in.settings) return;
  const RaytraceScene* voxel_data = in.voxel_data;
  const VoxelFogSettings& settings = *in.settings;
  const Timestep& timestep = in.timestep;
  GFXAPI::Framebuffer* framebuffer = targets->CurrentFramebuffer(RT_FB_VOLUMETRIC_FOG0);
  GFXAPI::Texture* fog = attached(framebuffer, kSlotFog);
  // Without voxel data there is nothing to march through: the same "no fog" as off.
  if (!settings.fog_enabled || !voxel_data) {
    clear_to_no_fog(ctx, fog);
    return;
  }
  if (!fog) return;

  GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "RenderVolumetricFog");

  const VoxelFogParams params = fogParams(settings);
  const uint32_t width = framebuffer->GetWidth();
  const uint32_t height = framebuffer->GetHeight();
  // Both stay marked in use until the pool's marks are cleared at the next frame's start.
  GFXAPI::Texture* fog_texture = txtGetCached(width, height, GFXAPI::IMG_RGBA16F);
  GFXAPI::Texture* history = txtGetCached(width, height, GFXAPI::IMG_RGBA16F);

  const GFXAPI::Framebuffer* deep = targets->Framebuffer(RT_FB_DEEP);
  TextureBindingMap textures;
  storage(textures, kNormalMaterial, attached(deep, kSlotNormalMaterial));
  storage(textures, kMaterialTags, attached(deep, kSlotMaterialTags));
  volume(textures, kVoxelColours, voxel_data->voxel_colours);
  volume(textures, kVoxelOccupancy, voxel_data->voxel_occupancy);
  sampled(textures, kDepth, targets->Current(RT_DEPTH0), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  storage(textures, kTarget, fog_texture);

  BufferBindingMap chain;
  BufferBindingMap buffers = buffer_bindings_build(buffer_bindings_add_global_variables(
      buffer_bindings_add_raytrace_scene_lit(buffer_bindings_create(chain), voxel_data), timestep));
  buffers[kVoxelFogParamsBlock] = BufferBinding::CpuData(&params, sizeof(params));

  {
    // The fog program's own compute context, nested in ctx: a context runs one program.
    GFXAPI::CommandContext pass;
    pass.InitFromParent(ctx);
    if (FogProgram && pass.BeginRenderCompute(FogProgram.get())) {
      GpuQueryScope scope;
      scope.Begin(&pass, "Render Volumetric Fog", false);
      deferredDispatch(pass, width, height, fog_pass_groups(fog->width), fog_pass_groups(fog->height), &targets->camera,
                       textures, buffers);
      scope.End();
    }
    pass.EndRender();
  }

  if (taaProgram(TaaProgram::Plain) && fog_texture && history) {
    // The image at this index still holds what was resolved when the index was last
    // current: two frames ago.
    txtCopy(ctx, fog->id, history->id);
    TextureBindingMap resolve_textures;
    sampled(resolve_textures, kTaaDepth, targets->Current(RT_DEPTH0), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    sampled(resolve_textures, kTaaDepthPrevious, targets->Previous(RT_DEPTH0), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    sampled(resolve_textures, kTaaTargetPrevious, history, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
    storage(resolve_textures, kTaaTargetCurrent, fog_texture);
    storage(resolve_textures, kTaaTarget, fog);
    storage(resolve_textures, kTaaDebug, targets->Current(RT_DEBUG0));
    TaaInputs resolve;
    resolve.program = TaaProgram::Plain;
    resolve.params.new_frame_blend = settings.temporal_accumulation_factor;
    resolve.params.neighborhood_clamp_gamma = kResolveGamma;
    resolve.textures = &resolve_textures;
    resolve.camera = &targets->camera;
    resolve.width = fog_texture->width;
    resolve.height = fog_texture->height;
    resolve.label = "TAA Resolve";
    resolve.timing = "VX TAA";
    taaRecord(ctx, resolve);
  }
}
