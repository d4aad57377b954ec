/*
 * Combines the current layer's intermediate images into its final image with a compute shader,
 * then optionally resolves the result over time. compositeRecord updates two of the framebuffers
 * it reads, clears unused reflections, fills the parameter records, binds images and buffers by
 * shader name and runs the program; with anti-aliasing on, it hands the same maps to taaRecord.
 * The programs sit in one static state that compositeSetup fills and compositeRelease empties.
 * Record does not build them itself, so setup has to come first, or the composite dispatch is
 * skipped.
 */
#include "engine/renderer/passes/composite/composite_pass.h"

#include <initializer_list>
#include <memory>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/pass_textures.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/frame/deferred_params.h"
#include "engine/renderer/editor_links.h"
#include "engine/renderer/hooks.h"
#include "engine/renderer/passes/taa/taa_pass.h"
#include "engine/renderer/raytrace/raytrace_outputs.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_render_settings.h"
#include "system/app_state.h"
#include "system/cmdline.h"

bool DeferredScreenSpaceReflections = false;

namespace {

using pass_textures::attached;
using pass_textures::sampled;
using pass_textures::storage;

// Framebuffer slots of the images the composite reads through their framebuffers.
constexpr int32_t kSlotVoxelLighting = 2;
// Voxel lighting and its occlusion are two attachments of the same framebuffer, so their slots
// must differ and match the order in which that framebuffer was built.
constexpr int32_t kSlotVoxelOcclusion = 3;
constexpr int32_t kSlotFog = 2;
constexpr int32_t kSlotRaytrace = 2;

struct CompositeState {
  std::unique_ptr<ShaderProgram> full;
  std::unique_ptr<ShaderProgram> simple;
  // True once a build was attempted, even a failed one; a null program is then not rebuilt until
  // compositeRelease resets the state.
  bool built = false;
};

CompositeState& state() {
  static CompositeState s;
  return s;
}

// In build order: the full program, then the simple one.
ShaderDefines program_defines(bool simple) {
  // The simple variant is the same source file with one define set, so a change to the shader
  // reaches both programs.
  if (simple) return {{kCompositeSimpleDefine, "1"}};
  return {};
}

std::unique_ptr<ShaderProgram> build_program(bool simple) {
  std::unique_ptr<ShaderProgram> program = shaderBuildCompute(kCompositeProgramPath, program_defines(simple));
  // A failed program is null: its pass skips rather than beginning a broken pipeline.
  if (program && program->failed) program.reset();
  return program;
}

// Gathers what the composite reads, plus the image it writes. The target is a parameter because it
// is the final image or the temporary one, depending on anti-aliasing. Entries taken through
// Previous come from the other half of a ping-pong pair, which still holds last frame's result.
TextureBindingMap composite_textures(const RenderTargets& t, GFXAPI::Texture* target) {
  constexpr int32_t kLinear = GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0;
  constexpr int32_t kNearest = GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0;
  const DeferredSharedTargets& shared = DeferredShared;
  const RaytraceOutputImages raytrace = raytraceOutputsForBinding();
  TextureBindingMap map;
  sampled(map, kCompositePrevious, t.Previous(RT_COLOR0), kLinear);
  sampled(map, kCompositeAlbedo, t.Current(RT_COLOR0), kNearest);
  sampled(map, kCompositeEmissive, shared.emissive, kLinear);
  sampled(map, kCompositeDepth, t.Current(RT_DEPTH0), kNearest);
  sampled(map, kCompositeDepthPrevious, t.Previous(RT_DEPTH0), kNearest);
  sampled(map, kCompositeNormalMaterial, t.Texture(RT_NORMAL_ATTRIBUTE), kNearest);
  sampled(map, kCompositeMaterialTags, t.Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS), kNearest);
  sampled(map, kCompositeShadow, t.Texture(RT_GLOBAL_SHADOWS), kNearest);
  sampled(map, kCompositeOcclusion, attached(t.Framebuffer(RT_FB_HBAO), GFXAPI::FB_SLOT_COLOR0), kNearest);
  sampled(map, kCompositeSSR, attached(shared.ssr_dest.get(), GFXAPI::FB_SLOT_COLOR0), kNearest);
  sampled(map, kCompositeVoxelLighting, attached(t.CurrentFramebuffer(RT_FB_VOXEL_LIGHTING0), kSlotVoxelLighting), kNearest);
  sampled(map, kCompositeVoxelOcclusion, attached(t.CurrentFramebuffer(RT_FB_VOXEL_LIGHTING0), kSlotVoxelOcclusion), kNearest);
  sampled(map, kCompositeWireframeColor, shared.wireframe_color, kNearest);
  sampled(map, kCompositeWireframeDepth, shared.wireframe_depth, kNearest);
  sampled(map, kCompositeRaytrace, attached(t.CurrentFramebuffer(RT_FB_RAYTRACE0), kSlotRaytrace), kLinear);
  sampled(map, kCompositeVolumetricFog, attached(t.CurrentFramebuffer(RT_FB_VOLUMETRIC_FOG0), kSlotFog), kNearest);
  sampled(map, kCompositeVolumetricLight, t.Texture(RT_VOLUMETRIC_LIGHTS), kNearest);
  sampled(map, kCompositeParticles, attached(shared.particles.get(), GFXAPI::FB_SLOT_COLOR0), kNearest);
  sampled(map, kCompositeDebug, t.Current(RT_DEBUG0), kNearest);
  storage(map, kCompositeHitReflection, raytrace.hit_reflection);
  storage(map, kCompositeShadedReflection, raytrace.shaded_reflection);
  storage(map, kCompositeHitTransparency, raytrace.hit_transparency);
  storage(map, kCompositeShadedTransparency, raytrace.shaded_transparency);
  sampled(map, kCompositeTargetPrevious, t.Previous(RT_FINAL_COMPOSITE0), kLinear);
  storage(map, kCompositeTarget, target);
  return map;
}

GFXAPI::RenderState composite_render_state() {
  GFXAPI::RenderState state;
  state.cull_mode = GFXAPI::CullMode::None;
  return state;
}

// Ratio of traced width to G-buffer width: 960 over 1920 gives 0.5. A missing framebuffer or a
// zero G-buffer width gives 0, which also keeps the division from having a zero divisor.
float raytrace_width_ratio(const RenderTargets& t) {
  const GFXAPI::Framebuffer* deep = t.Framebuffer(RT_FB_DEEP);
  const GFXAPI::Framebuffer* raytrace = t.CurrentFramebuffer(RT_FB_RAYTRACE0);
  const uint32_t deep_width = deep ? deep->GetWidth() : 0;
  if (!raytrace || deep_width == 0) return 0.0f;
  return static_cast<float>(raytrace->GetWidth()) / static_cast<float>(deep_width);
}

// One compute pass of the program over the final image's size, in a context of its own
// nested in ctx: a context runs one program.
void compute_pass(GFXAPI::CommandContext& ctx, ShaderProgram* program, uint32_t width, uint32_t height,
                  const Camera& camera, const TextureBindingMap& textures, const BufferBindingMap& buffers) {
  GFXAPI::CommandContext pass;
  pass.InitFromParent(ctx);
  if (program && pass.BeginRenderCompute(program)) {
    deferredDispatch(pass, width, height, deferredCompositeGroups(width), deferredCompositeGroups(height), &camera,
                     textures, buffers);
  }
  pass.EndRender();
}

}  // namespace

// The hook pointer may be null, so it is tested before it is called. In the editor, with
// MainViewMode at 3, the presented project gets 3 and another project rendered in the same frame
// gets 0.
int32_t deferredCompositeViewMode(const ProjectContext* rendered) {
  ProjectContext* (*presented)() = RendererHooks().timeline_project;
  if (!app_is_editor() || !rendered || !presented) return 0;
  return presented() == rendered ? MainViewMode : 0;
}

bool compositeSetup() {
  CompositeState& s = state();
  if (!s.built) {
    // Marked before building, so later calls neither repeat a failed compile nor register the hook
    // again.
    s.built = true;
    GFXAPI::AddDeviceResetHook(compositeRelease);
    s.full = build_program(false);
    s.simple = build_program(true);
  }
  return s.full && s.simple;
}

// Assigning a fresh state destroys both programs and clears built, so the next compositeSetup
// builds and registers again.
void compositeRelease() { state() = CompositeState{}; }

ShaderProgram* compositeProgram(bool simple) { return simple ? state().simple.get() : state().full.get(); }

void compositeAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  // Uses the same defines as build_program, so the requested stages are the ones setup will ask
  // for.
  for (bool simple : {false, true}) shaderAppendComputeRequest(requests, kCompositeProgramPath, program_defines(simple));
}

void compositeRecord(GFXAPI::CommandContext& ctx, const CompositeInputs& in) {
  RenderTargets* targets = CurrentRenderTargets;
  if (!targets || !in.settings) return;
  const SceneRenderSettings& settings = *in.settings;
  const Timestep& timestep = in.timestep;
  GFXAPI::Texture* final_image = targets->Current(RT_FINAL_COMPOSITE0);
  // Without a final image both sizes are 0, and deferredCompositeGroups(0) is 7 / 8 = 0 groups.
  const uint32_t width = final_image ? final_image->width : 0;
  const uint32_t height = final_image ? final_image->height : 0;

  GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "DeferredComposite");
  // Balanced by the pop at the end; no return may be added between the two without popping first.
  GFXAPI::PushRenderState(composite_render_state());

  fbUpdate(targets->Framebuffer(RT_FB_HBAO));
  fbUpdate(DeferredShared.ssr_dest.get());

  // Reflections that were on earlier would leave their last image behind; the clear keeps the
  // composite from adding that stale light.
  if (!DeferredScreenSpaceReflections && DeferredShared.ssr_dest_texture) {
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    txtClear(ctx, DeferredShared.ssr_dest_texture->id, 0, zero);
  }

  CompositeParams params;
  params.view_mode = deferredCompositeViewMode(CurrentProject);
  params.raytrace_width_ratio = raytrace_width_ratio(*targets);
  BasicDeferredParams basic;
  deferredFillBasicParams(basic, &targets->camera);
  {
    GpuQueryScope scope;
    scope.BeginStandalone("Deferred Composite", false);
    scope.End();
  }

  BufferBindingMap chain;
  BufferBindingMap buffers =
      buffer_bindings_build(buffer_bindings_add_global_variables(buffer_bindings_create(chain), timestep));
  // params and basic are handed over by address; as locals of this function they outlive both
  // passes below.
  buffers[kCompositeParamsBlock] = BufferBinding::CpuData(&params, sizeof(params));
  buffers[kSceneRenderSettingsBlock] = BufferBinding::CpuData(&settings, sizeof(settings));
  buffers[kCompositeBasicParams] = BufferBinding::CpuData(&basic, sizeof(basic));

  // A blend of 0.1 sends the composite to the temporary image for resolving; a blend of 1.0 would
  // keep nothing of the old frame, so the composite writes the final image directly.
  const bool anti_aliasing = settings.taa_new_frame_blend < 1.0f;
  GFXAPI::Texture* composite_target = anti_aliasing ? DeferredShared.temp_rgba16f : final_image;
  TextureBindingMap textures = composite_textures(*targets, composite_target);

  ShaderProgram* composite = compositeProgram(!app_is_editor());
  compute_pass(ctx, composite, width, height, targets->camera, textures, buffers);

  if (anti_aliasing) {
    // The resolve reuses the composite's map with its own entries set: it reads the image just
    // written and writes the final one, so it must follow compute_pass.
    sampled(textures, kTaaTargetCurrent, DeferredShared.temp_rgba16f, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
    storage(textures, kTaaTarget, final_image);
    storage(textures, kTaaDebug, targets->Current(RT_DEBUG0));
    TaaInputs resolve;
    resolve.program = TaaProgram::LuminanceWeighted;
    resolve.params.new_frame_blend = settings.taa_new_frame_blend;
    resolve.params.neighborhood_clamp_gamma = settings.taa_neighborhood_clamp_gamma;
    resolve.textures = &textures;
    resolve.buffers = &buffers;
    resolve.camera = &targets->camera;
    resolve.width = width;
    resolve.height = height;
    taaRecord(ctx, resolve);
  }

  GFXAPI::PopRenderState();
}
