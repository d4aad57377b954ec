/*
 * Lights the deferred frame in four passes over the G-buffer. lightingRecord gathers the input
 * textures and parameter records once, evaluates image-based light into a pooled texture, draws
 * the base lighting into the framebuffer current on entry, draws the volumetrics into their own
 * target, and last merges the ray-traced results with a compute pass. The order matters: the later
 * passes bind the image-based light, and the merge works on the image the base pass drew.
 * Programs, fallback cube and IBL framebuffer share one state. Recording builds no programs, so
 * lightingSetup has to run first or the passes are skipped.
 */
#include "engine/renderer/passes/lighting/lighting_pass.h"

#include <memory>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image/image.h"
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/frame/pass_textures.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/frame/deferred_params.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/light_samplers.h"
#include "engine/renderer/pass_program.h"
#include "engine/renderer/raytrace/raytrace_outputs.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_render_settings.h"
#include "system/app_state.h"

namespace {

using pass_textures::attached;
using pass_textures::sampled;


// G-buffer framebuffer slots.
constexpr int32_t kSlotDepth = 0;
constexpr int32_t kSlotAlbedo = 2;
constexpr int32_t kSlotNormal = 3;
constexpr int32_t kSlotMaterialTags = 4;
constexpr int32_t kSlotEmissive = 5;
// Ray-trace and voxel-lighting framebuffer slots.
constexpr int32_t kSlotRaytrace = 2;
constexpr int32_t kSlotRaytraceHitInfo = 3;
// The same number as kSlotRaytraceHitInfo and kSlotNormal, yet each is read from a different
// framebuffer, so the constants are not interchangeable.
constexpr int32_t kSlotVoxelOcclusion = 3;

constexpr int32_t kProgramCount = static_cast<int32_t>(LightingProgram::Count);

// In LightingProgram order.
const PassProgramRow* program_rows() {
  // The row position is the program's identity: lightingProgram indexes by enum value, so a new
  // LightingProgram needs its row at the same place. The merge row has no vertex shader, being a
  // compute program.
  static const PassProgramRow rows[kProgramCount] = {
      {"shaders/basic_defered.vsh", "shaders/deferred/lighting/evaluate_ibl.fsh", {}},
      {nullptr, "shaders/deferred/lighting/merge_rt.comp", {}},
      {"shaders/basic_defered.vsh", "shaders/deferred/lighting/basic_multilight_defered.fsh", {}},
      {"shaders/basic_defered.vsh", "shaders/deferred/lighting/basic_volumetrics_defered.fsh", {}},
  };
  return rows;
}

struct LightingState {
  // A raw pointer, unlike the other resources here, so lightingRelease must hand it to txtRelease
  // before the state is overwritten.
  GFXAPI::Texture* env_fallback = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> ibl_framebuffer;
  std::unique_ptr<ShaderProgram> programs[kProgramCount];
  bool built = false;
};

LightingState& state() {
  static LightingState s;
  return s;
}

// Everything the passes read, gathered once per call.
struct LightingSources {
  GFXAPI::Texture* depth = nullptr;
  GFXAPI::Texture* albedo = nullptr;
  GFXAPI::Texture* normal = nullptr;
  GFXAPI::Texture* material_tags = nullptr;
  GFXAPI::Texture* emissive = nullptr;
  GFXAPI::Texture* raytrace = nullptr;
  GFXAPI::Texture* raytrace_hit_info = nullptr;
  GFXAPI::Texture* occlusion = nullptr;
  GFXAPI::Texture* voxel_occlusion = nullptr;
  GFXAPI::Texture* environment = nullptr;
  GFXAPI::Texture* ibl = nullptr;
  RaytraceOutputImages outputs;
};

// The bindings of "Lighting : Base" and "Lighting : Volumetrics".
TextureBindingMap base_textures(const LightingSources& src) {
  // Nearest filtering returns texels unmixed, which depth, normals and material tags need, since
  // an average of two surfaces' values describes neither.
  TextureBindingMap map;
  sampled(map, kLightingDepth, src.depth, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingNormalMaterial, src.normal, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingAlbedo, src.albedo, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  sampled(map, kLightingEmissive, src.emissive, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  sampled(map, kLightingMaterialTags, src.material_tags, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingIbl, src.ibl, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingRaytrace, src.raytrace, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  sampled(map, kLightingRaytraceHitInfo, src.raytrace_hit_info, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingOcclusion, src.occlusion, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingVoxelOcclusion, src.voxel_occlusion, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  return map;
}

TextureBindingMap ibl_textures(const LightingSources& src) {
  TextureBindingMap map;
  sampled(map, kLightingDepth, src.depth, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingNormalMaterial, src.normal, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingAlbedo, src.albedo, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  sampled(map, kLightingMaterialTags, src.material_tags, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  // The one input here that keeps its whole mip chain, so it is bound directly rather than with
  // the MIP0 samplers the rest use. Without a usable cube the name is left out of the map.
  if (src.environment && src.environment->id)
    map[kLightingEnvironment] = TextureBinding::SampledAllMips(src.environment, GFXAPI::SAMPLER_LINEAR_CLAMP);
  sampled(map, kLightingRaytrace, src.raytrace, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  sampled(map, kLightingRaytraceReflection, src.outputs.shaded_reflection, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingRaytraceHitInfo, src.raytrace_hit_info, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingHitDirection, src.outputs.hit_reflection, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingOcclusion, src.occlusion, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingVoxelOcclusion, src.voxel_occlusion, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  return map;
}

TextureBindingMap merge_textures(const LightingSources& src, GFXAPI::Texture* target) {
  TextureBindingMap map;
  // The target and the material tags go in as storage images at mip 0, not as sampled textures.
  // The target is the image the base pass has just drawn, so the merge works on it directly and
  // not on a copy.
  if (target && target->id) map[kLightingTarget] = TextureBinding::StorageImage(target, 0);
  if (src.material_tags && src.material_tags->id)
    map[kLightingMaterialTagsImage] = TextureBinding::StorageImage(src.material_tags, 0);
  sampled(map, kLightingDepth, src.depth, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingNormalMaterial, src.normal, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingAlbedo, src.albedo, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  sampled(map, kLightingEmissive, src.emissive, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  sampled(map, kLightingIbl, src.ibl, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingRaytraceReflection, src.outputs.shaded_reflection, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  sampled(map, kLightingRaytraceTransparency, src.outputs.shaded_transparency, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  sampled(map, kLightingOcclusion, src.occlusion, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingVoxelOcclusion, src.voxel_occlusion, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingHitReflection, src.outputs.hit_reflection, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(map, kLightingHitTransparency, src.outputs.hit_transparency, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  return map;
}

// The three records every pass binds, plus the shared chain.
struct LightingRecords {
  DeferredRenderLightsParams lights;
  BasicDeferredParams basic;
  const SceneRenderSettings* settings = nullptr;
};

void add_records(BufferBindingMap& map, const LightingRecords& records) {
  // CpuData is given addresses, so records and the settings it points to have to stay alive until
  // the pass has bound the map. settings must not be null here; lightingRecord returns early when
  // it has none.
  map[kDeferredRenderLightsParamsBlock] = BufferBinding::CpuData(&records.lights, sizeof(records.lights));
  map[kLightingBasicParams] = BufferBinding::CpuData(&records.basic, sizeof(records.basic));
  map[kSceneRenderSettingsBlock] = BufferBinding::CpuData(records.settings, sizeof(SceneRenderSettings));
}

BufferBindingMap graphics_buffers(const LightingRecords& records, const Timestep& timestep) {
  BufferBindingMap storage;
  BufferBindingMap map = buffer_bindings_build(buffer_bindings_add_global_variables(
      buffer_bindings_add_geometry(buffer_bindings_create(storage), DeferredPlane), timestep));
  add_records(map, records);
  return map;
}

// One full-screen pass of a lighting program over the deferred plane into target, in a
// graphics context of its own nested in frame (a context runs one program).
void plane_pass(GFXAPI::CommandContext& frame, const char* label, ShaderProgram* program, GFXAPI::Framebuffer* target,
                const TextureBindingMap& textures, const LightingRecords& records, const Timestep& timestep) {
  // A missing program, target or plane skips the pass silently, so one failed program leaves the
  // other passes running. The surface test also guards the access to surfaces[0] below.
  if (!program || !target || !DeferredPlane || DeferredPlane->surfaces.empty()) return;
  GFXAPI::RenderState render_state;
  // Each covered pixel's result replaces what the target held: with blending off the blend factors
  // have no effect, and neither depth nor stencil can reject a pixel.
  render_state.cull_mode = GFXAPI::CullMode::None;
  render_state.depth_test = false;
  render_state.depth_write = false;
  render_state.blend_op = GFXAPI::BlendOp::None;
  render_state.src_blend = GFXAPI::BlendFactor::One;
  render_state.dst_blend = GFXAPI::BlendFactor::One;
  render_state.stencil_test = false;
  render_state.stencil_compare = GFXAPI::CompareOp::Always;
  render_state.stencil_mask = -1;
  render_state.color_write = true;
  GFXAPI::CommandContext ctx;
  ctx.InitFromParent(frame);
  if (!ctx.BeginRenderGfx(program, target, render_state)) return;
  {
    // The label lives in an inner block so that it closes before EndRender ends the context it is
    // recorded in.
    GFXAPI::ScopedDebugLabel debug_label(ctx.CommandBuffer(), label);
    ctx.BindBuffers(graphics_buffers(records, timestep));
    ctx.BindTextures(textures);
    BindLightSamplers(ctx, FrameLightList, FrameLightRecords);
    const Surface& surface = *DeferredPlane->surfaces[0];
    ctx.DrawIndexed(DrawTopology::Triangles, surface.index_buffer, surface.triangle_count * 3, 1);
  }
  ctx.EndRender();
}

GFXAPI::Texture* environment_map(const std::string& name) {
  Resource* resource = get_by_name_type(name, PinTypeEnvironmentMap);
  // A null resource or one of another class gives a null cast, which leads to the fallback just as
  // a cube without an id does. The result can still be null when the fallback could not be
  // created.
  auto* envmap = dynamic_cast<EnvmapResource*>(resource);
  if (envmap && envmap->cube && envmap->cube->id) return envmap->cube;
  return deferredEnvMapFallback();
}

}  // namespace

DeferredRenderLightsParams deferredLightsParams(const Camera& camera, const GFXAPI::Framebuffer* gbuffer,
                                                const GFXAPI::Framebuffer* raytrace, int32_t light_count,
                                                const SceneRenderSettings& settings) {
  DeferredRenderLightsParams out;
  // Taken from the projection itself, so the jitter matches the matrix of the camera passed in.
  out.jitter[0] = camera.projection[2];
  out.jitter[1] = camera.projection[6];
  const uint32_t width = gbuffer ? gbuffer->GetWidth() : 0;
  const uint32_t height = gbuffer ? gbuffer->GetHeight() : 0;
  out.deep_size[0] = static_cast<float>(width);
  out.deep_size[1] = static_cast<float>(height);
  out.light_count = light_count;
  out.envmap_intensity = settings.envmap_intensity;
  // A 960-wide ray-trace buffer with a 1920-wide G-buffer gives 0.5. Without a ray-trace
  // framebuffer, or with a G-buffer width of 0, the ratio is 0 and no division takes place.
  out.raytrace_width_ratio =
      raytrace && width > 0 ? static_cast<float>(raytrace->GetWidth()) / static_cast<float>(width) : 0.0f;
  out.rt_strength = settings.rt_strength;
  return out;
}

GFXAPI::Texture* deferredEnvMapFallback() {
  LightingState& s = state();
  if (s.env_fallback) return s.env_fallback;
  s.env_fallback = txtCreate(kEnvMapFallbackName, GFXAPI::TEXTURE_KIND_CUBE, 1, 1, GFXAPI::IMG_RGBA8);
  // A failed creation leaves env_fallback null and adds no hook, so the next call tries again.
  if (!s.env_fallback) return nullptr;
  // Black on every face: a scene without an environment map gets no image-based light.
  GFXAPI::ImagePtr black = imgCreate(1, 1, GFXAPI::IMG_RGBA8);
  if (black) {
    for (int32_t face = 0; face < s.env_fallback->layers; ++face) txtUpload(s.env_fallback, black.get(), face);
  }
  // Added here as well as in lightingSetup, since the fallback can be made without setup having
  // run.
  GFXAPI::AddDeviceResetHook(lightingRelease);
  return s.env_fallback;
}

bool lightingSetup() {
  LightingState& s = state();
  if (!s.built) {
    // Set before building, so later calls do not retry a program that failed; lightingRelease
    // clears it with the rest of the state.
    s.built = true;
    GFXAPI::AddDeviceResetHook(lightingRelease);
    for (int32_t i = 0; i < kProgramCount; ++i) s.programs[i] = passBuildProgram(program_rows()[i]);
  }
  for (const std::unique_ptr<ShaderProgram>& program : s.programs)
    if (!program) return false;
  return true;
}

void lightingRelease() {
  LightingState& s = state();
  txtRelease(s.env_fallback);
  // Assigning a fresh state destroys the programs and the IBL framebuffer through their
  // unique_ptrs and clears built, so the next lightingSetup builds again.
  s = LightingState{};
}

ShaderProgram* lightingProgram(LightingProgram program) {
  return state().programs[static_cast<int32_t>(program)].get();
}

void lightingAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  for (int32_t i = 0; i < kProgramCount; ++i) passAppendShaderRequests(requests, program_rows()[i]);
}

void lightingRecord(GFXAPI::CommandContext& ctx, const LightingInputs& in) {
  RenderTargets* targets = CurrentRenderTargets;
  LightingState& s = state();
  // Called ahead of the early return, so the fallback cube is requested even when there is nothing
  // to light.
  deferredEnvMapFallback();
  if (!targets || !in.gbuffer || !in.settings) return;
  const Timestep& timestep = in.timestep;
  const SceneRenderSettings& settings = *in.settings;
  GFXAPI::Framebuffer* gbuffer = in.gbuffer;
  // Read once up front: this is the output of the base pass, the target of the merge and the size
  // source for the IBL texture, so the caller must make it current before calling.
  GFXAPI::Framebuffer* current = fbGetCurrent();

  // The passes nest in ctx: the label and the timing scope span all four.
  GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "deferredRenderLights");
  GpuQueryScope timing;
  timing.Begin(&ctx, "Deferrer:RenderLightBuffer");

  GFXAPI::Framebuffer* raytrace = targets->CurrentFramebuffer(RT_FB_RAYTRACE0);
  // One set of records lives to the end of the function and serves all four passes, so they agree
  // on camera, light count and settings.
  LightingRecords records;
  records.lights =
      deferredLightsParams(targets->camera, gbuffer, raytrace, static_cast<int32_t>(FrameLightList.size()), settings);
  deferredFillBasicParams(records.basic, &targets->camera);
  records.settings = &settings;

  LightingSources src;
  src.depth = attached(gbuffer, kSlotDepth);
  src.albedo = attached(gbuffer, kSlotAlbedo);
  src.normal = attached(gbuffer, kSlotNormal);
  src.material_tags = attached(gbuffer, kSlotMaterialTags);
  src.emissive = attached(gbuffer, kSlotEmissive);
  src.raytrace = attached(raytrace, kSlotRaytrace);
  src.raytrace_hit_info = attached(raytrace, kSlotRaytraceHitInfo);
  src.occlusion = attached(targets->Framebuffer(RT_FB_HBAO), GFXAPI::FB_SLOT_COLOR0);
  src.voxel_occlusion = attached(targets->CurrentFramebuffer(RT_FB_VOXEL_LIGHTING0), kSlotVoxelOcclusion);
  src.environment = environment_map(in.envmap);
  src.outputs = raytraceOutputsForBinding();

  const uint32_t width = current ? current->GetWidth() : 0;
  const uint32_t height = current ? current->GetHeight() : 0;
  // Sized to the output, in half-float so that light above 1 is kept. With no current framebuffer,
  // or one with a zero side, nothing is requested and the IBL pass is skipped.
  src.ibl = width && height ? txtGetCached(width, height, GFXAPI::IMG_RGBA16F) : nullptr;
  if (!s.ibl_framebuffer) s.ibl_framebuffer = fbCreate("Lighting: IBL");
  if (src.ibl) {
    // Attached anew on each call because the cache may hand out a different texture than last
    // time; the update has to follow the attachment.
    fbAttach(s.ibl_framebuffer.get(), GFXAPI::FB_SLOT_COLOR0, src.ibl);
    fbUpdate(s.ibl_framebuffer.get());
  }

  if (src.ibl)
    plane_pass(ctx, "Evaluate IBL", lightingProgram(LightingProgram::Ibl), s.ibl_framebuffer.get(), ibl_textures(src),
               records, timestep);
  GFXAPI::Framebuffer* volumetric = targets->Framebuffer(RT_FB_VOLUMETRIC_LIGHTS);
  fbUpdate(volumetric);

  plane_pass(ctx, "Lighting : Base", lightingProgram(LightingProgram::Multilight), current, base_textures(src), records,
             timestep);
  {
    GpuQueryScope volumetrics;
    volumetrics.Begin(&ctx, "Volumetrics", false);
    plane_pass(ctx, "Lighting : Volumetrics", lightingProgram(LightingProgram::Volumetrics), volumetric,
               base_textures(src), records, timestep);
  }

  if (ShaderProgram* merge = lightingProgram(LightingProgram::MergeRaytrace)) {
    // The merge program's own compute context, nested in ctx.
    GFXAPI::CommandContext pass;
    pass.InitFromParent(ctx);
    if (pass.BeginRenderCompute(merge)) {
      GFXAPI::ScopedDebugLabel merge_label(pass.CommandBuffer(), "Lighting : Merge RT");
      BufferBindingMap storage;
      BufferBindingMap buffers =
          buffer_bindings_build(buffer_bindings_add_global_variables(buffer_bindings_create(storage), timestep));
      add_records(buffers, records);
      // One group per whole tile of the image, the remainder dropped: the program walks
      // the whole image in a grid-stride loop, so the pixels past the last whole tile
      // are merged too.
      const uint32_t local_x = merge->compute && merge->compute->local_size_x ? merge->compute->local_size_x : 8;
      const uint32_t local_y = merge->compute && merge->compute->local_size_y ? merge->compute->local_size_y : 8;
      // At 1920 x 1080 with 8 x 8 tiles this gives 240 x 135 groups, and a height of 1083 still
      // gives 135. A side shorter than one tile gives 0, and the dispatch is skipped.
      const uint32_t groups_x = static_cast<uint32_t>(RenderSize.width) / local_x;
      const uint32_t groups_y = static_cast<uint32_t>(RenderSize.height) / local_y;
      TextureBindingMap textures = merge_textures(src, attached(current, GFXAPI::FB_SLOT_COLOR0));
      BindLightSamplers(pass, FrameLightList, FrameLightRecords);
      if (groups_x > 0 && groups_y > 0)
        deferredDispatch(pass, width, height, groups_x, groups_y, &targets->camera, textures, buffers);
    }
    pass.EndRender();
  }

  // Given back only after the merge has been recorded; returned earlier, the cache could hand the
  // same texture to another user while these passes still bind it.
  if (src.ibl) txtReturnCached(src.ibl);
  timing.End();
}
