/*
 * Traces shadow rays for the requested lights, one light at a time, and writes the result into the
 * texture each light carries. A recording call turns the lights into indices of the frame's light
 * list. For each index the setup and transform blocks are filled on the CPU, then two compute
 * passes are recorded: the first fills a per-tile elements buffer from the depth and material
 * targets, the second traces with that buffer bound, so their order is fixed. Both programs live
 * in one shared static state, are built on first use and are dropped by a device reset hook. The
 * elements buffer is borrowed from the buffer cache and handed back once the trace is recorded.
 */
#include "engine/renderer/raytrace/passes/rt_shadowbuffers/rt_shadowbuffers_pass.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/cached_buffers.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/frame/pass_textures.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "system/app_state.h"

namespace {

using pass_textures::put;
using pass_textures::storage;

// The same tile size also stands in the literal 63 of rtshadowSizing and in the TILE_SIZE define
// of both programs, so all of them have to change together.
constexpr uint32_t kTileShift = 6;           // 64 x 64-pixel tiles
constexpr uint32_t kTraceGroupShift = 3;     // trace groups are 8 pixels wide
constexpr uint32_t kTraceGroupsPerTileRow = 16;

// The light's rays: range towards a directional light, bounce range, offset off the
// surface, and the materials whose faces let them through (transparency materials).
constexpr float kTraceRange = 1000.0f;
constexpr float kSecondaryRange = 1000.0f;
constexpr float kStartDistance = 0.01f;
constexpr int32_t kPassThroughMask = 32;

struct ProgramState {
  std::unique_ptr<ShaderProgram> trace;
  std::unique_ptr<ShaderProgram> elements;
};

ProgramState& programs() {
  static ProgramState s;
  return s;
}

// A program can exist and still be marked failed. Setup builds only where the pointer is null, so
// a failed program is kept, not rebuilt on each call, and setup goes on returning false until a
// release clears it.
bool usable(const std::unique_ptr<ShaderProgram>& program) { return program && !program->failed; }

// Matches by address, not by content, in a linear search. The result is the index the shaders
// receive; -1 means the light is not in this frame's list, and rtShadowbuffersRecord drops it.
int32_t light_index_of(const Light* light) {
  for (size_t i = 0; i < FrameLightList.size(); ++i)
    if (FrameLightList[i] == light) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

// Tile counts round up so that a partly covered edge tile still counts. For 1920 x 1080: (1920 +
// 63) >> 6 = 30 columns and (1080 + 63) >> 6 = 17 rows. The elements take one 4-byte word per
// pixel plus one per tile, 4 * (2073600 + 510) = 8296440 bytes. The trace gets 1920 >> 3 = 240
// groups across and 17 * 16 = 272 down. The products are 32-bit.
RtShadowSizing rtshadowSizing(uint32_t width, uint32_t height) {
  RtShadowSizing s;
  s.tile_columns = (width + 63) >> kTileShift;
  s.tile_rows = (height + 63) >> kTileShift;
  s.element_bytes = 4 * (width * height + s.tile_columns * s.tile_rows);
  s.trace_groups[0] = width >> kTraceGroupShift;
  s.trace_groups[1] = s.tile_rows * kTraceGroupsPerTileRow;
  return s;
}

// Resetting the pointers to null is what lets the next rtShadowbuffersSetup build the programs
// again.
void rtShadowbuffersRelease() {
  programs().trace.reset();
  programs().elements.reset();
}

// Called for every light, so it has to be cheap once the programs exist: each is built only while
// its pointer is null. True only when both can be used, since neither pass is of use without the
// other.
bool rtShadowbuffersSetup() {
  ProgramState& s = programs();
  if (!s.trace)
    s.trace = shaderBuildCompute(kRtShadowbufferTraceFile, {{"SYS_WAVE_SIZE_32", "1"},
                                              {"TILE_SIZE", "64"},
                                              {"MATERIAL_PROPERTIES_BINDING", "1"},
                                              {"LIGHT_PROPERTIES_BINDING", "1"},
                                              {"RAYTRACE_PASS", "1"},
                                              {"PROXY_PASS_STENCIL_PRIMID", "1"},
                                              {"MAX_BOUNCES", "1"}});
  if (!s.elements)
    s.elements = shaderBuildCompute(kRtShadowbufferElementsFile, {{"TILE_SIZE", "64"},
                                                    {"LIGHT_PROPERTIES_BINDING", "1"},
                                                    {"BUILD_RT_SHADOWBUFFER_DISPATCH_ELEMENTS_MAIN", "main"}});
  if (s.trace || s.elements) GFXAPI::AddDeviceResetHook(rtShadowbuffersRelease);
  return usable(s.trace) && usable(s.elements);
}

// Fills the whole block from zero, so fields not set here stay at their defaults. camera.fov is in
// degrees and t is the tangent of half of it: at 90 degrees t is 1 and frustum becomes 3.5555556,
// 2, 1.7777778, 1, the full extents at unit distance followed by the half extents.
void rtshadowFillSetup(RTSetup& out, const RaytraceScene& scene, const Camera& camera, int32_t light_index) {
  out = RTSetup{};
  out.projection = camera.projection;
  out.camera_world = camera.world;
  std::memcpy(out.camera_position, camera.position, sizeof(out.camera_position));
  out.camera_valid = 1;
  // The aspect is fixed at 16:9 here, as the render size is.
  const float t = std::tan(camera.fov / 180.0f * 3.14159265358979f / 2.0f);
  constexpr float kAspect = 1.7777778f;
  out.frustum[0] = 2.0f * t * kAspect;
  out.frustum[1] = 2.0f * t;
  out.frustum[2] = t * kAspect;
  out.frustum[3] = t;
  out.near_far[0] = 0.0f;
  out.near_far[1] = camera.far_plane;
  out.near_far[2] = camera.near_plane * camera.far_plane;
  out.near_far[3] = camera.far_plane - camera.near_plane;
  out.jitter[0] = camera.projection[2];
  out.jitter[1] = camera.projection[6];
  out.render_size[0] = static_cast<float>(RenderSize.width);
  out.render_size[1] = static_cast<float>(RenderSize.height);
  // Address 0 stands for a scene without grid markers.
  out.grid_marker_address = scene.grid_marker_buffer ? gpubufferGetDeviceAddress(scene.grid_marker_buffer) : 0;
  out.trace_range = kTraceRange;
  out.secondary_range = kSecondaryRange;
  // The cast would turn -1 into 0xFFFFFFFF; RenderRTShadowbuffer checks the index against the
  // light list before it gets here.
  out.pass_word = static_cast<uint32_t>(light_index);
  out.envmap_intensity = 0.0f;
  out.light_count = static_cast<uint32_t>(FrameLightList.size());
  out.start_distance = kStartDistance;
  // All bits set, a neutral default that RenderRTShadowbuffer replaces with its own mask.
  out.select_mask = -1;
  out.reflection_pass = 0;
  out.gradient_row = -1;
}

// The pass works on the whole screen and not on an object, so the model matrix is the identity and
// the model-view matrix is just the view.
void rtshadowFillTransform(RtShadowTransformParams& out, const Camera& camera) {
  out = RtShadowTransformParams{};
  matIdentity4x4(out.model);
  out.view = camera.view;
  matIdentity4x4(out.model_inverse);
  out.model_view = camera.view;
  matIdentity4x4(out.model_view_inverse);
  out.projection = camera.projection;
  out.camera_world = camera.world;
  std::memcpy(out.camera_position, camera.position, sizeof(out.camera_position));
}

// Dispatches one group per tile, 30 x 17 for a 1920 x 1080 target. The buffer comes from the cache
// and is returned even if the pass could not begin, so the caller can still hand it back; the
// caller owns that step.
GpuBuffer* rtshadowBuildDispatchElements(GFXAPI::CommandContext& frame, uint32_t width, uint32_t height,
                                         GFXAPI::Texture* tags, GFXAPI::Texture* depth, int32_t light_index) {
  const RtShadowSizing sizing = rtshadowSizing(width, height);
  GpuBuffer* elements = gpubufferGetCached(sizing.element_bytes);
  RenderTargets* targets = CurrentRenderTargets;
  // The program's own compute context, nested in frame: a context runs one program.
  GFXAPI::CommandContext ctx;
  ctx.InitFromParent(frame);
  if (elements && targets && programs().elements && ctx.BeginRenderCompute(programs().elements.get())) {
    TextureBindingMap textures;
    storage(textures, kRtShadowbufferMaterialTags, tags);
    storage(textures, kRtShadowbufferNormalMaterial, targets->Texture(RT_NORMAL_ATTRIBUTE));
    put(textures, kRtShadowbufferDepth, depth, TextureBinding::SampledMip0(depth, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0));

    BuildRTShadowbufferDispatchElementsParams params;
    params.light = light_index;
    params.tile_columns = static_cast<int32_t>(sizing.tile_columns);
    BufferBindingMap chain;
    BufferBindingMap buffers =
        buffer_bindings_build(buffer_bindings_add_global_variables(buffer_bindings_create(chain), Timestep{}));
    buffers[kRtShadowbufferElements] = BufferBinding::Whole(elements);
    buffers[kRtShadowbufferElementsParams] = BufferBinding::CpuData(&params, sizeof(params));

    BindMaterialTextures(ctx, FrameMaterialTextures);
    // A cached buffer may still hold the words of an earlier use, so it is zeroed before the
    // program writes to it.
    gpubufferFillRange(ctx, elements, 0, elements->size, 0, false);
    deferredDispatch(ctx, width, height, sizing.tile_columns, sizing.tile_rows, &targets->camera, textures, buffers);
  }
  ctx.EndRender();
  return elements;
}

// Expects elements to have been filled for the same light and size. The group counts come from
// RenderSize while the elements were laid out from the output texture's size, so the two sizes
// have to agree.
void rtshadowTrace(GFXAPI::CommandContext& frame, const RaytraceScene& scene, GpuBuffer* elements,
                   GFXAPI::Texture* out, GFXAPI::Texture* tags, const RTSetup& setup,
                   const RtShadowTransformParams& transform, const Timestep& globals) {
  RenderTargets* targets = CurrentRenderTargets;
  // The program's own compute context, nested in frame: a context runs one program.
  GFXAPI::CommandContext ctx;
  ctx.InitFromParent(frame);
  if (elements && out && targets && programs().trace && ctx.BeginRenderCompute(programs().trace.get())) {
    GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "RTShadowbuffer");
    GpuQueryScope scope;
    scope.Begin(&ctx, "RTShadowbuffer", false);

    GFXAPI::Texture* depth = targets->Current(RT_DEPTH0);
    TextureBindingMap textures;
    put(textures, kRtShadowbufferGridMarkerTexture, scene.grid_marker_texture,
        TextureBinding::SampledAllMips(scene.grid_marker_texture, GFXAPI::SAMPLER_NEAREST_BORDER));
    storage(textures, kRtShadowbufferOutput, out);
    storage(textures, kRtShadowbufferNormalMaterial, targets->Texture(RT_NORMAL_ATTRIBUTE));
    storage(textures, kRtShadowbufferMaterialTags, tags);
    storage(textures, kRtShadowbufferAlbedo, targets->Current(RT_COLOR0));
    put(textures, kRtShadowbufferDepth, depth, TextureBinding::SampledMip0(depth, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0));

    BufferBindingMap chain;
    buffer_bindings_create(chain);
    buffer_bindings_add_raytrace_scene(chain, &scene);
    buffer_bindings_add_global_variables(chain, globals);
    BufferBindingMap buffers = buffer_bindings_build(chain);
    // The pass's own bindings are assigned after the chain is built, so they replace any entry of
    // the same name that the scene or the globals supplied.
    buffers[kRtShadowbufferSetup] = BufferBinding::CpuData(&setup, sizeof(setup));
    // The shader also has this buffer's address through setup, but an address alone does not show
    // the context that the buffer is in use; the binding does.
    if (scene.grid_marker_buffer) buffers[kRtShadowbufferGridMarkerBuffer] = BufferBinding::Whole(scene.grid_marker_buffer);
    buffers[kRtShadowbufferElements] = BufferBinding::Whole(elements);
    buffers[kRtShadowbufferTransform] = BufferBinding::CpuData(&transform, sizeof(transform));

    const uint32_t width = static_cast<uint32_t>(RenderSize.width);
    const uint32_t height = static_cast<uint32_t>(RenderSize.height);
    const RtShadowSizing sizing = rtshadowSizing(width, height);
    deferredDispatch(ctx, width, height, sizing.trace_groups[0], sizing.trace_groups[1], &targets->camera, textures,
                     buffers);
    // The timing scope was begun on ctx, so it has to end before ctx does.
    scope.End();
  }
  ctx.EndRender();
}

// Returns false when the programs, the render targets, a valid index or the light's target texture
// are missing, before any work is recorded. True means the passes were handed over, not that both
// of them ran.
bool RenderRTShadowbuffer(GFXAPI::CommandContext& ctx, const RaytraceScene& scene, const Camera& camera,
                          int32_t light_index) {
  if (!rtShadowbuffersSetup()) return false;
  RenderTargets* targets = CurrentRenderTargets;
  if (!targets || light_index < 0 || static_cast<size_t>(light_index) >= FrameLightList.size()) return false;
  const Light* light = FrameLightList[light_index];
  // The scene player hands the target out at render begin; without one there is
  // nothing to write.
  GFXAPI::Texture* out = light ? light->raytraced_shadow_buffer : nullptr;
  if (!out) return false;
  GFXAPI::Texture* tags = targets->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS);
  GFXAPI::Texture* depth = targets->Current(RT_DEPTH0);

  RTSetup setup;
  rtshadowFillSetup(setup, scene, camera, light_index);
  // Overrides the all-ones mask from rtshadowFillSetup with the single bit 32.
  setup.select_mask = kPassThroughMask;
  setup.reflection_pass = 0;
  RtShadowTransformParams transform;
  rtshadowFillTransform(transform, camera);

  GpuBuffer* elements = rtshadowBuildDispatchElements(ctx, out->width, out->height, tags, depth, light_index);

  GpuQueryScope scope;
  scope.BeginStandalone(fmt::format("RTShadowbuffer:{0}", light_index));
  rtshadowTrace(ctx, scene, elements, out, tags, setup, transform, Timestep{});
  scope.End();
  // Marks the cache entry as free again. This has to follow rtshadowTrace, which still binds the
  // buffer.
  if (CachedBufferEntry* entry = gpubufferFindCached(elements)) entry->in_use = false;
  return true;
}

// Lights outside the frame's list are left out, and a light listed twice is traced twice. The
// result for each light is ignored, so one without a target texture does not stop the rest.
void rtShadowbuffersRecord(GFXAPI::CommandContext& ctx, const RtShadowbuffersInputs& in) {
  if (!in.lights) return;
  std::vector<int32_t> indices;
  for (const Light* light : *in.lights) {
    const int32_t index = light_index_of(light);
    if (index >= 0) indices.push_back(index);
  }
  // The loop below dereferences the shared scene and the render targets, so they are checked once
  // here.
  if (indices.empty() || !CurrentRaytracer || !SharedRaytraceScene || !CurrentRenderTargets) return;
  for (int32_t index : indices) RenderRTShadowbuffer(ctx, *SharedRaytraceScene, CurrentRenderTargets->camera, index);
}
