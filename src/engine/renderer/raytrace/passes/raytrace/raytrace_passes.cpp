/*
 * Records the ray tracer's screen passes: tracing, shading the hits, merging glass reflections and
 * resolving the result over time. Two kinds of mask limit the tracing: a list of dispatch elements
 * built from the material tags serves the compute trace, and a stencil mark serves the full-screen
 * fragment and material traces, so the matching mask has to be recorded before its trace. Inputs
 * come largely from CurrentRenderTargets, which must be set to the right layer beforehand.
 * Programs and framebuffers share one state that is dropped on device reset; programs come from
 * raytraceSetup, framebuffers appear at first use.
 */
#include "engine/renderer/raytrace/passes/raytrace/raytrace_passes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/cached_buffers.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/frame/fullscreen_quad.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/light_samplers.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/frame/pass_textures.h"
#include "engine/renderer/passes/taa/taa_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/render_targets.h"

namespace {

using pass_textures::sampled;
using pass_textures::storage;

// Work groups of the compute trace for a W x H image and groups of `group` invocations in
// a row: W / group (at least one) by ceil(H / 64) x 16. The subgroups take the list's runs
// as they come, so any count traces every listed pixel; this one gives every thread of a
// CPU device a share.
uint32_t trace_compute_groups_x(uint32_t width, uint32_t group) { return std::max(width / group, 1u); }
// For a 1920 x 1080 image and groups of 8 this gives 1920 / 8 = 240 by 17 x 16 = 272 groups.
uint32_t trace_compute_groups_y(uint32_t height) { return rt_dispatch_tiles(height) * 16; }

constexpr int32_t kSlotRaytrace = 2;  // "Raytrace" in "deferred_raytrace"

// BuildDispatchElements has to remain the last enumerator: its value sizes the program array, and
// raytraceSetup casts each index below this count back to a RaytraceProgram.
constexpr int32_t kProgramCount = static_cast<int32_t>(RaytraceProgram::BuildDispatchElements) + 1;

struct PassState {
  std::unique_ptr<GFXAPI::Framebuffer> trace_framebuffer;  // "fbTracePrimitiveID"
  std::unique_ptr<GFXAPI::Framebuffer> temp_framebuffer;   // the ray tracer's "temp_fb"
  std::unique_ptr<ShaderProgram> programs[kProgramCount];  // by RaytraceProgram
};

PassState& state() {
  static PassState s;
  return s;
}

// Creates the framebuffer on first use and registers the release hook with it, so one made without
// raytraceSetup is dropped on device reset too. The slot keeps ownership, and the returned pointer
// is good until raytraceRelease.
GFXAPI::Framebuffer* owned_framebuffer(std::unique_ptr<GFXAPI::Framebuffer>& slot, const char* name) {
  if (!slot) {
    slot = fbCreate(name);
    GFXAPI::AddDeviceResetHook(raytraceRelease);
  }
  return slot.get();
}

// The switch covers the programs by name without a default; a value outside it falls through to
// null, which raytraceSetup reports as failure.
std::unique_ptr<ShaderProgram> build_program(RaytraceProgram program) {
  switch (program) {
    case RaytraceProgram::ShadeHit: return shaderBuildCompute("shaders/materials/raytrace_shade_hit.comp", {});
    case RaytraceProgram::RefinementToStencil:
      return shaderBuildProgramVF("shaders/basic_composite.vsh", "shaders/materials/raytrace_refinement_to_stencil.fsh",
                                  {});
    case RaytraceProgram::MergeGlassReflections:
      return shaderBuildCompute("shaders/materials/raytrace_merge_glass_reflections.comp", {});
    case RaytraceProgram::BuildDispatchElements:
      // The tile size is handed to the shader as a define, so that it cannot drift from the
      // constant used on this side. The second define turns the wanted entry function into main.
      return shaderBuildCompute("shaders/materials/raytrace_build_rt_dispatch_elements.comp",
                                {{"TILE_SIZE", std::to_string(kRTDispatchTileSize)},
                                 {"BUILD_RT_DISPATCH_ELEMENTS_MAIN", "main"}});
  }
  return nullptr;
}

// The "Raytracer:{0}" label and "Raytracer:Render:{0}" scope around a trace or shade pass.
struct TracePassLabel {
  // A pass named "RTShadeHit" gets the label "Raytracer:RTShadeHit" and the timing scope
  // "Raytracer:Render:RTShadeHit". Create the object inside the block that ends before EndRender,
  // so that it is destroyed while the context is still open.
  TracePassLabel(GFXAPI::CommandContext& ctx, const char* pass)
      : label(ctx.CommandBuffer(), (std::string("Raytracer:") + pass).c_str()) {
    scope.Begin(&ctx, std::string("Raytracer:Render:") + pass, false);
  }
  // Members are destroyed in reverse order, so the timing scope goes before the label that
  // encloses it.
  GFXAPI::ScopedDebugLabel label;
  GpuQueryScope scope;
};

// The buffers every trace and shade pass binds.
BufferBindingMap trace_buffers(const RaytraceTraceInputs& in) {
  BufferBindingMap chain;
  buffer_bindings_create(chain);
  buffer_bindings_add_raytrace_scene(chain, in.scene);
  buffer_bindings_add_global_variables(chain, in.timestep);
  BufferBindingMap buffers = buffer_bindings_build(chain);
  // Setup, transform and grid markers are each optional; a null one leaves its name out of the
  // map.
  if (in.setup) buffers[kRaytraceSetup] = BufferBinding::CpuData(in.setup, sizeof(RTSetup));
  if (in.transform) buffers[kRaytraceTransform] = BufferBinding::CpuData(in.transform, kRaytraceTransformBytes);
  if (in.scene && in.scene->grid_marker_buffer)
    buffers[kRaytraceGridMarkerBuffer] = BufferBinding::Whole(in.scene->grid_marker_buffer);
  return buffers;
}

// The G-buffer images every trace pass reads, and the grid markers.
TextureBindingMap trace_textures(const RaytraceTraceInputs& in) {
  TextureBindingMap map;
  const RenderTargets* layer = CurrentRenderTargets;
  // The id is tested as well as the pointer, so a texture object that has no image yet is left
  // out.
  if (in.scene && in.scene->grid_marker_texture && in.scene->grid_marker_texture->id)
    map[kRaytraceGridMarkerTexture] = TextureBinding::SampledAllMips(in.scene->grid_marker_texture, GFXAPI::SAMPLER_NEAREST_BORDER);
  if (layer) {
    storage(map, kRaytraceNormalMaterial, layer->Texture(RT_NORMAL_ATTRIBUTE));
    storage(map, kRaytraceAlbedo, layer->Current(RT_COLOR0));
    // Nearest filtering returns stored depths; a linear filter would blend the two sides of an
    // edge into a depth that belongs to neither surface.
    sampled(map, kRaytraceDepth, layer->Current(RT_DEPTH0), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  }
  storage(map, kRaytraceMaterialTags, in.material_tags);
  return map;
}

// Without a layer the size is 0, which turns into an empty dispatch: rt_shade_hit, for example,
// computes (0 + 7) / 8 = 0 groups.
uint32_t render_width() { return CurrentRenderTargets ? static_cast<uint32_t>(CurrentRenderTargets->width) : 0; }
uint32_t render_height() { return CurrentRenderTargets ? static_cast<uint32_t>(CurrentRenderTargets->height) : 0; }

// The stencil-masked full-screen state of the trace passes: pixels whose stencil is 1.
GFXAPI::RenderState stencil_masked_state(bool shading_rate) {
  GFXAPI::RenderState s = GFXAPI::kFullScreenRenderState;
  s.stencil_test = true;
  s.stencil_compare = GFXAPI::CompareOp::Equal;
  // The same value and mask that rt_refinement_to_stencil writes, so the two places have to change
  // together.
  s.stencil_ref = 1;
  s.stencil_mask = 1;
  // Has to agree with the set_rate argument of draw_at_rate; both callers pass the same choice to
  // the two functions.
  s.variable_shading_rate = shading_rate;
  return s;
}

void draw_at_rate(GFXAPI::CommandContext& ctx, int32_t kind, bool set_rate) {
  if (set_rate) {
    const ShadingRate rate = rt_subsampling_shading_rate(kind);
    ctx.SetFragmentShadingRate(rate.width, rate.height);
  }
  DrawFullscreenQuad(ctx, nullptr);
  // Put back to full rate so that a later draw in this context is not shaded coarsely by accident.
  if (set_rate) ctx.SetFragmentShadingRate(1, 1);
}

}  // namespace

// Fills only the camera part of the record; the other members keep what the caller put there. The
// field of view is the vertical one, in degrees.
void rt_setup_fill_camera(RTSetup& out, const Matrix& projection, const Matrix& camera_world, float fov_degrees,
                          float near_plane, float far_plane) {
  out.projection = projection;
  out.camera_world = camera_world;
  // The translation is read from elements 3, 7 and 11, the last column of a matrix stored row by
  // row.
  out.camera_position[0] = camera_world[3];
  out.camera_position[1] = camera_world[7];
  out.camera_position[2] = camera_world[11];
  out.camera_valid = 1;
  // Dividing by 360 rather than 180 converts to radians and halves the angle in one step. A field
  // of view of 90 gives t = tan(45 degrees) = 1, so the frustum is 2 high at distance 1 and its
  // half height is 1.
  const float t = std::tan(fov_degrees * 3.14159265358979f / 360.0f);
  out.frustum[0] = 2.0f * t * kRTSetupAspect;
  out.frustum[1] = 2.0f * t;
  out.frustum[2] = out.frustum[0] * 0.5f;
  out.frustum[3] = out.frustum[1] * 0.5f;
  out.near_far[0] = 0.0f;
  out.near_far[1] = far_plane;
  // far, near * far and far - near are the terms of the usual conversion from a depth d in 0 to 1
  // to a distance, near * far / (far - d * (far - near)): d = 0 gives near and d = 1 gives far.
  out.near_far[2] = near_plane * far_plane;
  out.near_far[3] = far_plane - near_plane;
  // A perspective matrix holds its off-centre shift in the third column of the first two rows, so
  // a centred projection yields a jitter of 0, 0.
  out.jitter[0] = projection.at(0, 2);
  out.jitter[1] = projection.at(1, 2);
}

// The result is the size in pixels of the block that shares one shading result: kind 3 shades once
// per 2 x 2 block, a quarter of the work. Kind 0 and unknown kinds give full rate.
ShadingRate rt_subsampling_shading_rate(int32_t kind) {
  switch (kind) {
    case 1: return {2, 1};
    case 2: return {1, 2};
    case 3: return {2, 2};
    default: return {1, 1};
  }
}

// The returned buffer comes from the buffer cache and stays marked in use until
// rt_release_dispatch_elements gets it back. Null means there were no material tags or no buffer;
// a missing program still yields a buffer, filled with zeros.
GpuBuffer* rt_build_dispatch_elements(GFXAPI::Texture* material_tags, int32_t mode, int32_t subsampling_a,
                                      int32_t subsampling_b) {
  if (!material_tags) return nullptr;
  ShaderProgram* program = raytraceProgram(RaytraceProgram::BuildDispatchElements);
  const uint32_t width = material_tags->width;
  const uint32_t height = material_tags->height;
  GpuBuffer* buffer = gpubufferGetCached(rt_dispatch_elements_bytes(width, height));
  if (!buffer) return nullptr;
  GFXAPI::CommandContext ctx;
  if (program && ctx.BeginRenderCompute(program)) {
    BuildRTDispatchElementsParams params;
    params.mode = mode;
    // Only the tile count of a row is passed on; the dispatch below covers the rows.
    params.tiles_x = rt_dispatch_tiles(width);
    params.subsampling_a = subsampling_a;
    params.subsampling_b = subsampling_b;
    BufferBindingMap chain;
    buffer_bindings_create(chain);
    buffer_bindings_add_global_variables(chain, Timestep{});
    BufferBindingMap buffers = buffer_bindings_build(chain);
    buffers[kRaytraceDispatchElements] = BufferBinding::Whole(buffer);
    buffers[kRaytraceBuildParams] = BufferBinding::CpuData(&params, sizeof(params));
    TextureBindingMap textures;
    storage(textures, kRaytraceMaterialTags, material_tags);
    if (CurrentRenderTargets) storage(textures, kRaytraceNormalMaterial, CurrentRenderTargets->Texture(RT_NORMAL_ATTRIBUTE));
    // Emptied before the bind, which then orders the dispatch after the fill.
    ctx.FillBuffer(buffer->id, 0, buffer->size, 0);
    ctx.BindBuffers(buffers);
    ctx.BindTextures(textures);
    BindMaterialTextures(ctx, FrameMaterialTextures);
    // One group per tile, with partial tiles rounded up: 1920 x 1080 makes 30 x 17 groups.
    ctx.Dispatch(rt_dispatch_tiles(width), rt_dispatch_tiles(height), 1);
  } else {
    // No build: the list stays empty, so nothing is traced.
    GFXAPI::CommandContext plain;
    // ctx did not begin on this path, so the fill needs a context of its own.
    plain.BeginRender();
    plain.FillBuffer(buffer->id, 0, buffer->size, 0);
    plain.EndRender();
  }
  ctx.EndRender();
  return buffer;
}

// Nothing is destroyed: the cache may hand the buffer out again from here on, so call this only
// after the trace that reads the list has been recorded. A buffer the cache does not know is
// ignored.
void rt_release_dispatch_elements(GpuBuffer* buffer) {
  if (CachedBufferEntry* entry = gpubufferFindCached(buffer)) entry->in_use = false;
}

uint32_t rt_trace_compute_group_size(const DeviceTraits& traits) { return deviceGroupInvocations(traits, 8); }

// The caller chooses the program and supplies the list from rt_build_dispatch_elements. A null
// list returns before a context is opened, leaving hit and debug untouched.
void rt_trace_primitive_id_compute(ShaderProgram* program, const RaytraceTraceInputs& in, GpuBuffer* elements,
                                   GFXAPI::Texture* hit, GFXAPI::Texture* debug) {
  if (!elements) return;
  GFXAPI::CommandContext ctx;
  if (program && ctx.BeginRenderCompute(program)) {
    TracePassLabel label(ctx, "RTPrimitiveID");
    TextureBindingMap textures = trace_textures(in);
    storage(textures, kRaytraceComputeHit, hit);
    storage(textures, kRaytraceComputeDebug, debug);
    BufferBindingMap buffers = trace_buffers(in);
    buffers[kRaytraceDispatchElements] = BufferBinding::Whole(elements);
    const uint32_t w = render_width();
    const uint32_t h = render_height();
    // The fallback also covers a reported size of 0, by which trace_compute_groups_x would
    // otherwise divide.
    const uint32_t group = program->compute && program->compute->local_size_x ? program->compute->local_size_x : 8;
    // The two maps are handed to deferredDispatch along with the group counts, so this function
    // makes no bind calls itself, unlike the other passes.
    deferredDispatch(ctx, w, h, trace_compute_groups_x(w, group), trace_compute_groups_y(h), nullptr, textures,
                     buffers);
  }
  ctx.EndRender();
}

// The counterpart of the compute trace for a full-screen draw: the stencil picks the pixels
// instead of the element list, so rt_refinement_to_stencil has to have marked them first.
void rt_trace_primitive_id_fragment(ShaderProgram* program, const RaytraceTraceInputs& in, GFXAPI::Texture* hit,
                                    GFXAPI::Texture* debug, int32_t subsampling_kind) {
  RenderTargets* layer = CurrentRenderTargets;
  if (!layer) return;
  GFXAPI::Framebuffer* fb = owned_framebuffer(state().trace_framebuffer, "fbTracePrimitiveID");
  GFXAPI::Texture* depth = layer->Current(RT_DEPTH0);
  // The framebuffer is kept between calls but its attachments are not: hit and debug belong to the
  // caller, and the layer's current depth can be another image by the next call. fbUpdate follows
  // once all of them are set.
  fbAttach(fb, GFXAPI::FB_SLOT_COLOR0, hit);
  fbAttach(fb, GFXAPI::FB_SLOT_COLOR0 + 1, debug);
  fbAttach(fb, GFXAPI::FB_SLOT_DEPTH, depth);
  fbAttach(fb, GFXAPI::FB_SLOT_STENCIL, depth);
  fbUpdate(fb);
  // Kind 0 leaves variable rate out of the state as well as out of the draw.
  const bool subsampled = subsampling_kind != 0;
  GFXAPI::CommandContext ctx;
  if (program && ctx.BeginRenderGfx(program, fb, stencil_masked_state(subsampled))) {
    TracePassLabel label(ctx, "RTPrimitiveID");
    TextureBindingMap textures = trace_textures(in);
    // The hit and debug targets are the pass's colour attachments; the shader writes
    // them through its outputs, so they are named here only for a shader that reads them.
    storage(textures, kRaytraceFragmentHit, hit);
    storage(textures, kRaytraceFragmentDebug, debug);
    ctx.BindBuffers(trace_buffers(in));
    ctx.BindTextures(textures);
    draw_at_rate(ctx, subsampling_kind, subsampled);
  }
  ctx.EndRender();
}

// Runs after a primitive trace, whose hit image it reads, and writes the shaded result to target.
// It covers the whole render size, with neither the element list nor the stencil to narrow it.
void rt_shade_hit(const RaytraceTraceInputs& in, GFXAPI::Texture* target, GFXAPI::Texture* hit,
                  GFXAPI::Texture* environment) {
  ShaderProgram* program = raytraceProgram(RaytraceProgram::ShadeHit);
  GFXAPI::CommandContext ctx;
  if (program && ctx.BeginRenderCompute(program)) {
    TracePassLabel label(ctx, "RTShadeHit");
    TextureBindingMap textures = trace_textures(in);
    // The shared set binds the layer's colour image under this name; this pass does without it.
    textures.erase(kRaytraceAlbedo);
    if (environment && environment->id)
      textures[kRaytraceReflection] = TextureBinding::SampledAllMips(environment, GFXAPI::SAMPLER_LINEAR_CLAMP);
    storage(textures, kRaytraceShadeHit, hit);
    storage(textures, kRaytraceTarget, target);
    ctx.BindBuffers(trace_buffers(in));
    ctx.BindTextures(textures);
    BindMaterialTextures(ctx, FrameMaterialTextures);
    BindLightSamplers(ctx, FrameLightList, FrameLightRecords);
    const uint32_t lx = program->compute && program->compute->local_size_x ? program->compute->local_size_x : 8;
    const uint32_t ly = program->compute && program->compute->local_size_y ? program->compute->local_size_y : 8;
    // Rounded up, so a partial group at the edge is still shaded: a width of 1921 with groups of 8
    // gives (1921 + 7) / 8 = 241 groups.
    ctx.Dispatch((render_width() + lx - 1) / lx, (render_height() + ly - 1) / ly, 1);
  }
  ctx.EndRender();
}

// Produces the mask that stencil_masked_state tests. The stencil is cleared inside the pass and
// then a full-screen draw writes 1, so the pixels the shader discards are the ones left unmarked.
void rt_refinement_to_stencil(GFXAPI::Texture* material_tags, GFXAPI::Texture* hit_reflection,
                              GFXAPI::Texture* hit_transparency) {
  ShaderProgram* program = raytraceProgram(RaytraceProgram::RefinementToStencil);
  RenderTargets* layer = CurrentRenderTargets;
  if (!layer) return;
  GFXAPI::Framebuffer* fb = owned_framebuffer(state().temp_framebuffer, "temp_fb");
  GFXAPI::Texture* depth = layer->Current(RT_DEPTH0);
  fbAttach(fb, GFXAPI::FB_SLOT_DEPTH, depth);
  fbAttach(fb, GFXAPI::FB_SLOT_STENCIL, depth);
  fbUpdate(fb);
  // Starts from the state in force, so the settings that matter are overridden. The compare
  // operation is inherited, which does no harm here: failing, depth-failing and passing fragments
  // all replace the stencil with 1.
  GFXAPI::RenderState s = GFXAPI::CurrentRenderState();
  s.cull_mode = GFXAPI::CullMode::None;
  s.depth_test = false;
  s.depth_write = false;
  s.stencil_test = true;
  s.stencil_write = true;
  s.stencil_fail_op = GFXAPI::StencilOp::Replace;
  s.stencil_depth_fail_op = GFXAPI::StencilOp::Replace;
  s.stencil_pass_op = GFXAPI::StencilOp::Replace;
  s.stencil_ref = 1;
  s.stencil_mask = 1;
  GFXAPI::CommandContext ctx;
  if (program && ctx.BeginRenderGfx(program, fb, s)) {
    GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "RaytraceRefinementToStencil");
    const uint32_t zeros[4] = {0, 0, 0, 0};
    BufferBindingMap chain;
    BufferBindingMap buffers = buffer_bindings_build(buffer_bindings_create(chain));
    buffers[kRaytraceRefinementParams] = BufferBinding::CpuData(zeros, sizeof(zeros));
    TextureBindingMap textures;
    storage(textures, kRaytraceMaterialTags, material_tags);
    storage(textures, kRaytraceRefineReflection, hit_reflection);
    storage(textures, kRaytraceRefineTransparency, hit_transparency);
    storage(textures, kRaytraceNormalMaterial, layer->Texture(RT_NORMAL_ATTRIBUTE));
    ctx.BindBuffers(buffers);
    ctx.BindTextures(textures);
    // Has to come before the draw; otherwise marks from an earlier use of this depth image would
    // survive where the shader discards.
    txtClearPassStencil(ctx);
    DrawFullscreenQuad(ctx, nullptr);
  }
  ctx.EndRender();
}

// Draws into whatever framebuffer is current at the call, so the caller binds its target first.
// The stencil must already be marked, as for the fragment trace.
void rt_trace_material_pass(const RaytraceMaterialPass& pass, const RaytraceTraceInputs& in) {
  const std::string suffix = std::string(Renderer::GetPassName(Renderer::Deferred)) + " " + pass.suffix;
  GFXAPI::CommandContext ctx;
  if (BeginRenderGfxMaterial(ctx, pass.material, Renderer::Deferred, fbGetCurrent(), stencil_masked_state(true))) {
    GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), ("Raytracer:" + suffix).c_str());
    GpuQueryScope scope;
    scope.Begin(&ctx, "Raytracer:Render:" + suffix, false);
    TextureBindingMap textures = trace_textures(in);
    if (pass.environment && pass.environment->id)
      textures[kRaytraceReflection] = TextureBinding::SampledAllMips(pass.environment, GFXAPI::SAMPLER_LINEAR_CLAMP);
    ctx.BindBuffers(trace_buffers(in));
    ctx.BindTextures(textures);
    BindMaterialTextures(ctx, FrameMaterialTextures);
    BindLightSamplers(ctx, FrameLightList, FrameLightRecords);
    // With draw off, the context is still opened and everything bound, but no pixel is shaded. The
    // rate is set even for kind 0, as 1 x 1, because the state always has variable rate on.
    if (pass.draw) draw_at_rate(ctx, pass.subsampling_kind, true);
  }
  ctx.EndRender();
}

// Without a layer or a program nothing is dispatched, and target keeps its contents.
void rt_merge_glass_reflections(GFXAPI::Texture* target, GFXAPI::Texture* raytrace,
                                GFXAPI::Texture* glass_reflection) {
  ShaderProgram* program = raytraceProgram(RaytraceProgram::MergeGlassReflections);
  RenderTargets* layer = CurrentRenderTargets;
  GFXAPI::CommandContext ctx;
  if (layer && program && ctx.BeginRenderCompute(program)) {
    GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "Merge Glass Reflections");
    TextureBindingMap textures;
    storage(textures, kRaytraceTarget, target);
    storage(textures, kRaytraceMergeRaytrace, raytrace);
    storage(textures, kRaytraceMergeGlass, glass_reflection);
    storage(textures, kRaytraceMaterialTags, layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS));
    storage(textures, kRaytraceNormalMaterial, layer->Texture(RT_NORMAL_ATTRIBUTE));
    BufferBindingMap chain;
    buffer_bindings_create(chain);
    buffer_bindings_add_global_variables(chain, Timestep{});
    ctx.BindBuffers(buffer_bindings_build(chain));
    ctx.BindTextures(textures);
    // The dispatch truncates: a program of 8 x 8 covers a size that is a multiple of 8.
    const uint32_t lx = program->compute && program->compute->local_size_x ? program->compute->local_size_x : 8;
    const uint32_t ly = program->compute && program->compute->local_size_y ? program->compute->local_size_y : 8;
    ctx.Dispatch(render_width() / lx, render_height() / ly, 1);
  }
  ctx.EndRender();
}

// Blends this frame's composite with the previous frame's resolved image and writes the current
// "deferred_raytrace" image, which serves as the history once the pair swaps. Unlike the other
// passes here, it records into the caller's context.
void raytraceRecord(GFXAPI::CommandContext& ctx, const RaytraceInputs& in) {
  RenderTargets* layer = CurrentRenderTargets;
  GFXAPI::Texture* composite = in.composite;
  if (!layer || !composite) return;
  GFXAPI::Texture* current = pass_textures::attached(layer->CurrentFramebuffer(RT_FB_RAYTRACE0), kSlotRaytrace);
  GFXAPI::Texture* previous = pass_textures::attached(layer->PreviousFramebuffer(RT_FB_RAYTRACE0), kSlotRaytrace);
  TextureBindingMap textures;
  sampled(textures, kTaaDepth, layer->Current(RT_DEPTH0), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  sampled(textures, kTaaDepthPrevious, layer->Previous(RT_DEPTH0), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  // The history is filtered linearly because a reprojected position generally falls between
  // texels; the composite is bound as a storage image and read texel by texel.
  sampled(textures, kTaaTargetPrevious, previous, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  storage(textures, kTaaTargetCurrent, composite);
  storage(textures, kTaaTarget, current);
  storage(textures, kTaaDebug, layer->Current(RT_DEBUG0));
  TaaInputs resolve;
  resolve.program = TaaProgram::Plain;
  resolve.params.new_frame_blend = kRTResolveNewFrameBlend;
  resolve.params.neighborhood_clamp_gamma = kRTResolveClampGamma;
  // Only a pointer is stored, so the map has to live until taaRecord returns.
  resolve.textures = &textures;
  // The resolve takes its size from the composite, not from the layer.
  resolve.width = composite->width;
  resolve.height = composite->height;
  resolve.label = "RT TAA Resolve";
  resolve.timing = "RT TAA Resolve";
  taaRecord(ctx, resolve);
}

// Can be called again after a failure: programs that exist are kept and only the missing ones are
// tried. A false result does not disable the rest, since each pass checks its own program.
bool raytraceSetup() {
  PassState& s = state();
  for (int32_t i = 0; i < kProgramCount; ++i)
    if (!s.programs[i]) s.programs[i] = build_program(static_cast<RaytraceProgram>(i));
  GFXAPI::AddDeviceResetHook(raytraceRelease);
  for (const std::unique_ptr<ShaderProgram>& program : s.programs)
    if (!program) return false;
  return true;
}

// Leaves null pointers behind, so the next raytraceSetup rebuilds the programs and
// owned_framebuffer makes the framebuffers anew on demand.
void raytraceRelease() {
  PassState& s = state();
  s.trace_framebuffer.reset();
  s.temp_framebuffer.reset();
  for (std::unique_ptr<ShaderProgram>& program : s.programs) program.reset();
}

// Builds nothing: the result is null until raytraceSetup has succeeded for that program, and the
// passes test for it. The state keeps ownership.
ShaderProgram* raytraceProgram(RaytraceProgram program) { return state().programs[static_cast<int32_t>(program)].get(); }
