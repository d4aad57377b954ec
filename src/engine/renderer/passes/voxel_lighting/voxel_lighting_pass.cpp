/*
 * Lights the scene from voxel data in screen space: a guiding pass and a refinement pass fill
 * temporary lighting and occlusion images, an optional blur smooths the lighting, and two temporal
 * resolves write the results into the current ping-pong images. Programs and temporaries sit in
 * one static state that voxelLightingSetup rebuilds from scratch, while the refinement variants
 * are compiled at their first request. Recording needs the current render targets and the
 * settings, and leaves early with cleared outputs when there is nothing to light. The temporaries
 * carry data from pass to pass, so the order of the passes matters.
 */
#include "engine/renderer/passes/voxel_lighting/voxel_lighting_pass.h"

#include <memory>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_transition.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/pass_textures.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/light_samplers.h"
#include "engine/renderer/passes/taa/taa_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/app_state.h"

namespace {

using pass_textures::attached;
using pass_textures::put;
using pass_textures::storage;
using pass_textures::sampled;
using pass_textures::volume;

// What the passes read and write, by the names the shaders declare.
constexpr const char* kAlbedo = "imAlbedo";
constexpr const char* kNormalMaterial = "imNormalMaterial";
constexpr const char* kShadows = "imShadows";
constexpr const char* kMaterialTags = "imMetalnessRoughnessMaterialTags";
constexpr const char* kVoxelColours = "s_voxel_colors_filtered";
constexpr const char* kVoxelOccupancy = "s_voxel_occupancy_filtered";
// The names taken from the resolve pass serve two sets of shaders, this file's own and the
// resolve's, so renaming one there also changes what the passes here bind.
constexpr const char* kDepth = kTaaDepth;
constexpr const char* kDepthPrevious = kTaaDepthPrevious;
constexpr const char* kTargetPrevious = kTaaTargetPrevious;
constexpr const char* kLightingPrevious = "sTargetLightingPrevious";
constexpr const char* kDebugImage = kTaaDebug;
constexpr const char* kOcclusion = "imOcclusion";
constexpr const char* kTarget = kTaaTarget;
constexpr const char* kTargetLighting = "imTargetLighting";
constexpr const char* kTargetOcclusion = "imTargetOcclusion";
constexpr const char* kGuiding = "imGuiding";
constexpr const char* kSource = "imSource";
constexpr const char* kTargetCurrent = kTaaTargetCurrent;

constexpr const char* kBlurFile = "shaders/deferred/basic_voxellight_defered_blur.comp";
constexpr const char* kGuidingFile = "shaders/deferred/basic_voxellight_defered_guiding_pass.comp";
constexpr const char* kRefinementFile = "shaders/deferred/basic_voxellight_defered_refinement_pass.comp";
// Has to agree with the guiding texture's size in voxelLightingRecord, which divides width and
// height by 4; the guiding and refinement programs are both compiled with it.
constexpr const char* kGuidingDenominator = "4";

// The defines of the two programs voxelLightingSetup builds.
ShaderDefines blur_defines() { return {{"SEARCH_RANGE", "2"}, {"SEARCH_STEP", "1"}}; }
ShaderDefines guiding_defines() { return {{"VX_GUIDING_RESOLUTION_DENOMINATOR", kGuidingDenominator}}; }

// Slots of "VXLighting"/"VXOcclusion" in the layer's framebuffers and of the
// temporaries in "deferred_voxel_lighting_temp".
constexpr int32_t kSlotLighting = 2;
constexpr int32_t kSlotOcclusion = 3;

// Must stay even: the blur alternates between two images, and only after an even count is the last
// result back in the lighting temporary that the resolve reads.
constexpr int32_t kBlurIterations = 6;

struct VoxelLightingState {
  std::unique_ptr<ShaderProgram> blur;
  std::unique_ptr<ShaderProgram> guiding;
  std::unique_ptr<GFXAPI::Framebuffer> temp_framebuffer;  // "deferred_voxel_lighting_temp"
  // The temporaries attached to it: a framebuffer does not own its attachments, so the
  // state keeps and releases them itself.
  GFXAPI::Texture* lighting_temp = nullptr;   // "VXLightingTemp"
  GFXAPI::Texture* occlusion_temp = nullptr;  // "VXOcclusionTemp"
  // Not attached to the framebuffer, unlike the two above; the blur reaches it through this
  // pointer as its second image.
  GFXAPI::Texture* denoise = nullptr;         // "xvDenoiseTemp"
  // Set once the three variants have been tried, so a failed one is not compiled again on each
  // frame; release_state clears it.
  bool refinement_built = false;
  std::unique_ptr<ShaderProgram> refinement[3];  // both, diffuse only, specular only
};

VoxelLightingState& state() {
  static VoxelLightingState s;
  return s;
}

void release_state() {
  // The textures are raw pointers that resetting the state would merely forget, so they are
  // released first; the programs and the framebuffer go with their unique_ptrs in the assignment.
  VoxelLightingState& s = state();
  txtRelease(s.lighting_temp);
  txtRelease(s.occlusion_temp);
  txtRelease(s.denoise);
  s = VoxelLightingState{};
}

std::unique_ptr<ShaderProgram> build(const char* file, const ShaderDefines& defines) {
  std::unique_ptr<ShaderProgram> program = shaderBuildCompute(file, defines);
  // A failed program is null: its pass skips rather than beginning a broken pipeline.
  if (program && program->failed) program.reset();
  return program;
}

void clear(GFXAPI::CommandContext& ctx, const GFXAPI::Texture* texture) {
  const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // A texture that is null or has no image id is skipped, so callers can pass an attachment
  // without checking it.
  if (texture && texture->id) txtClear(ctx, texture->id, 0, zero);
}

// One temporal resolve of a temporary into the image at the ping-pong index.
void resolve(GFXAPI::CommandContext& frame, TaaProgram program, const RenderTargets& targets,
             GFXAPI::Texture* current, GFXAPI::Texture* previous, GFXAPI::Texture* target, float blend, float gamma,
             uint32_t width, uint32_t height) {
  // The map and the inputs are locals handed over by pointer, which is enough because taaRecord
  // uses them before it returns.
  TextureBindingMap textures;
  sampled(textures, kDepth, targets.Current(RT_DEPTH0), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(textures, kDepthPrevious, targets.Previous(RT_DEPTH0), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(textures, kTargetPrevious, previous, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  storage(textures, kTargetCurrent, current);
  storage(textures, kTarget, target);
  storage(textures, kDebugImage, targets.Current(RT_DEBUG0));
  TaaInputs in;
  in.program = program;
  in.params.new_frame_blend = blend;
  in.params.neighborhood_clamp_gamma = gamma;
  in.textures = &textures;
  in.camera = &targets.camera;
  in.width = width;
  in.height = height;
  in.label = "TAA Resolve";
  in.timing = "VX TAA";
  taaRecord(frame, in);
}

}  // namespace

VoxelLightingParams vxLightingParams(const VoxelFogSettings& s) {
  VoxelLightingParams p;
  p.light_smoothing[0] = s.light_smoothing_position_factor;
  p.light_smoothing[1] = s.light_smoothing_normal_factor;
  p.light_smoothing[2] = s.light_smoothing_color_factor;
  p.light_smoothing[3] = s.light_falloff;
  p.occlusion_falloff = s.occlusion_falloff;
  p.light_trace_distance_scale = s.light_trace_distance_scale;
  p.trace_max_range = s.trace_max_range;
  p.reprojection_tolerance = s.reprojection_tolerance;
  // Stays zero for the guiding and refinement dispatches; the blur loop in voxelLightingRecord
  // sets it for each of its own.
  p.blur_step = 0;
  // The settings value is reduced to exactly 0 or 1, whatever nonzero value it holds.
  p.diffuse = s.diffuse ? 1u : 0u;
  p.specular = s.specular ? 1u : 0u;
  p.diffuse_samples = s.diffuse_samples;
  p.specular_samples = s.specular_samples;
  p.one = 1;
  return p;
}

bool voxelLightingSetup() {
  GFXAPI::AddDeviceResetHook(voxelLightingRelease);
  // A repeated setup starts from an empty state: the old temporaries are released before new ones
  // are made, and the refinement variants are dropped too, to be compiled again on demand.
  release_state();
  VoxelLightingState& s = state();
  s.blur = build(kBlurFile, blur_defines());
  s.guiding = build(kGuidingFile, guiding_defines());
  // The temporaries take the render size of this moment. Recording reads its area back from the
  // lighting temporary, so a new render size takes effect here only after another setup.
  const uint32_t width = static_cast<uint32_t>(RenderSize.width);
  const uint32_t height = static_cast<uint32_t>(RenderSize.height);
  s.temp_framebuffer = fbCreate("deferred_voxel_lighting_temp");
  s.lighting_temp = txtCreate("VXLightingTemp", GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_RGBA16F);
  s.occlusion_temp = txtCreate("VXOcclusionTemp", GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_RGBA16F);
  fbAttach(s.temp_framebuffer.get(), kSlotLighting, s.lighting_temp);
  fbAttach(s.temp_framebuffer.get(), kSlotOcclusion, s.occlusion_temp);
  s.denoise = txtCreate("xvDenoiseTemp", GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_RGBA16F);
  // Says nothing about the refinement variants, which are not compiled yet at this point.
  return s.blur && s.guiding && s.lighting_temp && s.occlusion_temp && s.denoise;
}

void voxelLightingRelease() { release_state(); }

void voxelLightingAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  // Uses the same files and defines as voxelLightingSetup, in the same order; a define changed in
  // the helpers reaches both. The refinement variants are not requested here.
  shaderAppendComputeRequest(requests, kBlurFile, blur_defines());
  shaderAppendComputeRequest(requests, kGuidingFile, guiding_defines());
}

ShaderProgram* vxLightingRefinementProgram(bool diffuse, bool specular) {
  VoxelLightingState& s = state();
  // The first call compiles all three variants, whichever one is asked for, so later changes of
  // the diffuse and specular settings cost no compile.
  if (!s.refinement_built) {
    s.refinement_built = true;
    const std::pair<const char*, const char*> denominator{"VX_GUIDING_RESOLUTION_DENOMINATOR", kGuidingDenominator};
    const std::pair<const char*, const char*> on_diffuse{"VX_LIGHTING_ENABLED_DIFFUSE", "1"};
    const std::pair<const char*, const char*> on_specular{"VX_LIGHTING_ENABLED_SPECULAR", "1"};
    s.refinement[0] = build(kRefinementFile, {denominator, on_diffuse, on_specular});
    s.refinement[1] = build(kRefinementFile, {denominator, on_diffuse});
    s.refinement[2] = build(kRefinementFile, {denominator, on_specular});
  }
  if (diffuse && specular) return s.refinement[0].get();
  if (diffuse) return s.refinement[1].get();
  if (specular) return s.refinement[2].get();
  // Neither kind of light is wanted, or, from the returns above, the variant failed to build: the
  // caller gets null in both cases and clears the temporaries.
  return nullptr;
}

void voxelLightingRecord(GFXAPI::CommandContext& ctx, const VoxelLightingInputs& in) {
  RenderTargets* targets = CurrentRenderTargets;
  if (!targets || !in.settings) return;
  const RaytraceScene* voxel_data = in.voxel_data;
  const VoxelFogSettings& settings = *in.settings;
  const Timestep& timestep = in.timestep;
  GFXAPI::Framebuffer* current = targets->CurrentFramebuffer(RT_FB_VOXEL_LIGHTING0);
  GFXAPI::Framebuffer* previous = targets->PreviousFramebuffer(RT_FB_VOXEL_LIGHTING0);
  GFXAPI::Texture* lighting = attached(current, kSlotLighting);
  GFXAPI::Texture* occlusion = attached(current, kSlotOcclusion);

  // Off, or nothing voxelized this frame (or no voxel data at all): no light, nothing occluded.
  if (!settings.enabled || !voxel_data || voxel_data->voxelized_geometry_count == 0) {
    clear(ctx, lighting);
    clear(ctx, occlusion);
    return;
  }

  VoxelLightingState& s = state();
  GFXAPI::Texture* lighting_temp = attached(s.temp_framebuffer.get(), kSlotLighting);
  GFXAPI::Texture* occlusion_temp = attached(s.temp_framebuffer.get(), kSlotOcclusion);
  // Without its temporaries the pass records nothing, and the current images are left uncleared.
  if (!lighting_temp || !occlusion_temp) return;
  const uint32_t width = lighting_temp->width;
  const uint32_t height = lighting_temp->height;

  GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "RenderVoxelizationLighting");
  // Not const, and declared outside the pass blocks: the buffer map below refers to this object,
  // and the blur loop changes it between dispatches.
  VoxelLightingParams params = vxLightingParams(settings);

  constexpr int32_t kNearest = GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0;
  constexpr int32_t kLinear = GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0;
  GFXAPI::Texture* lighting_previous = attached(previous, kSlotLighting);
  TextureBindingMap main;
  storage(main, kAlbedo, targets->Current(RT_COLOR0));
  sampled(main, kNormalMaterial, targets->Texture(RT_NORMAL_ATTRIBUTE), kNearest);
  storage(main, kShadows, targets->Texture(RT_GLOBAL_SHADOWS));
  sampled(main, kMaterialTags, targets->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS), kNearest);
  volume(main, kVoxelColours, voxel_data->voxel_colours);
  volume(main, kVoxelOccupancy, voxel_data->voxel_occupancy);
  sampled(main, kDepth, targets->Current(RT_DEPTH0), kNearest);
  sampled(main, kDepthPrevious, targets->Previous(RT_DEPTH0), kNearest);
  sampled(main, kTargetPrevious, lighting_previous, kLinear);
  sampled(main, kLightingPrevious, lighting_previous, kLinear);
  storage(main, kDebugImage, targets->Current(RT_DEBUG0));
  // Copied before the lighting, occlusion and guiding outputs are added to the main map, so the
  // blur does not carry those bindings. Its target is bound again in each blur iteration.
  TextureBindingMap blur = main;
  storage(blur, kOcclusion, lighting_temp);
  storage(blur, kTarget, lighting);
  storage(main, kTargetLighting, lighting_temp);
  storage(main, kTargetOcclusion, occlusion_temp);

  BufferBindingMap chain;
  BufferBindingMap buffers = buffer_bindings_build(buffer_bindings_add_global_variables(
      buffer_bindings_add_raytrace_scene_lit(buffer_bindings_create(chain), voxel_data), timestep));
  // Bound as CPU data: each dispatch carries the blur step current when it binds.
  buffers[kVoxelLightingParamsBlock] = BufferBinding::CpuData(&params, sizeof(params));

  // Paired with the fbPop at the end; an early return added between the two would leave the push
  // unmatched.
  fbPush();
  // A quarter of each side, rounded down: 1920 x 1080 gives 480 x 270.
  GFXAPI::Texture* guiding = txtGetCached(width / 4, height / 4, GFXAPI::IMG_RG16F);
  storage(main, kGuiding, guiding);

  // Each program runs in a compute context of its own nested in ctx: a context runs one
  // program.
  {
    GFXAPI::CommandContext pass;
    pass.InitFromParent(ctx);
    if (s.guiding && pass.BeginRenderCompute(s.guiding.get())) {
      GFXAPI::ScopedDebugLabel pass_label(pass.CommandBuffer(), "VX Render Lighting");
      GpuQueryScope scope;
      scope.Begin(&pass, "VX Render Lighting:Guiding", false);
      BindLightSamplers(pass, FrameLightList, FrameLightRecords);
      deferredDispatch(pass, width, height, vxGuidingGroups(width), vxGuidingGroups(height), &targets->camera, main,
                       buffers);
      scope.End();
    }
    pass.EndRender();
  }

  // Chosen per frame from the settings, after the guiding pass has been recorded; that pass runs
  // whichever variant comes back.
  ShaderProgram* refinement = vxLightingRefinementProgram(settings.diffuse != 0, settings.specular != 0);
  if (!refinement) {
    // No light is gathered: the temporaries must not keep an earlier frame's, which the
    // resolves would otherwise blend in for good.
    clear(ctx, lighting_temp);
    clear(ctx, occlusion_temp);
  } else {
    GFXAPI::CommandContext pass;
    pass.InitFromParent(ctx);
    if (pass.BeginRenderCompute(refinement)) {
      GFXAPI::ScopedDebugLabel pass_label(pass.CommandBuffer(), "VX Render Lighting");
      GpuQueryScope scope;
      scope.Begin(&pass, "VX Render Lighting:Render", false);
      // Bound again because this is a separate context from the guiding pass's.
      BindLightSamplers(pass, FrameLightList, FrameLightRecords);
      deferredDispatch(pass, width, height, vxLightingGroups(width), vxLightingGroups(height), &targets->camera, main,
                       buffers);
      scope.End();
    }
    pass.EndRender();
  }
  // Both passes that bind the guiding image are recorded by now, and neither the blur nor the
  // resolves use it, so it can go back to the pool.
  txtReturnCached(guiding);

  // Either setting turns on the same blur over the whole lighting temporary; the occlusion
  // temporary is not blurred.
  if (settings.denoise_diffuse || settings.denoise_specular) {
    GFXAPI::CommandContext pass;
    pass.InitFromParent(ctx);
    if (s.blur && s.denoise && pass.BeginRenderCompute(s.blur.get())) {
      GFXAPI::ScopedDebugLabel pass_label(pass.CommandBuffer(), "Denoise");
      GpuQueryScope scope;
      scope.BeginStandalone("VX Blur Lighting", false);
      for (int32_t k = 1; k <= kBlurIterations; ++k) {
        const bool odd = (k & 1) != 0;
        // Odd iterations read the lighting temporary and write the denoise image, even ones go the
        // other way, so no dispatch reads the image it writes. Iteration 6 therefore ends in the
        // lighting temporary.
        storage(blur, kSource, odd ? lighting_temp : s.denoise);
        storage(blur, kTarget, odd ? s.denoise : lighting_temp);
        // The step halves each time, from wide to narrow: with 6 iterations it runs 32, 16, 8, 4,
        // 2, 1.
        params.blur_step = 1u << (kBlurIterations - k);
        deferredDispatch(pass, width, height, vxLightingGroups(width), vxBlurGroupsY(height), &targets->camera, blur,
                         buffers);
      }
      params.blur_step = 0;
      scope.End();
    }
    pass.EndRender();
  }

  // Reads the lighting temporary, so it has to follow the blur. The result goes into the current
  // image, not back into the temporary, and the history is the previous framebuffer's image.
  resolve(ctx, TaaProgram::Plain, *targets, lighting_temp, lighting_previous, lighting,
          settings.illumination_blend, settings.illumination_gamma, width, height);
  // Occlusion is resolved on its own, with its own program, history, blend and clamp settings.
  resolve(ctx, TaaProgram::PlainSecond, *targets, occlusion_temp, attached(previous, kSlotOcclusion), occlusion,
          settings.occlusion_blend, settings.occlusion_gamma, width, height);

  fbPop();
}
