#pragma once
// The ray tracer's GPU passes and their parameter blocks: the list of pixels to trace
// (dispatch elements), the trace of the first hit as a compute pass over that list or as
// a stencil-masked full-screen fragment pass, the marking of pixels a subsampled trace
// must refine, the shading of the traced hits, the draw path's material passes and
// merge, and the temporal resolve into the layer's "Raytrace" target.
// - Every pass opens its own command context (nested into the one open at that moment)
//   and records nothing when its program is missing or cannot begin.
// - The trace and shade passes bind the run's RaytraceScene, the layer's G-buffer (this
//   frame's member of each pair) and the caller's RTSetup and transform blocks as CPU
//   data; the G-buffer depth is bound sampled (mip 0, nearest) as "sTextureDepth": depth
//   formats have no storage use. In the stencil-masked fragment passes the depth is
//   also the stencil attachment; depth writes are off there, so it stays in a read-only
//   depth layout for both uses.
// - The pass owns the programs of its shared steps (raytraceProgram): raytraceSetup builds
//   them, raytraceRelease frees them. The trace programs belong to each ray tracer.
// - Framebuffers the passes own ("fbTracePrimitiveID", the ray tracer's "temp_fb") are
//   made at the first use and kept until the device goes away.
// - Dispatch-element buffers come from the cached-buffer pool and stay in use until
//   rt_release_dispatch_elements gives them back.
// Main thread only, inside the frame's stages, with CurrentRenderTargets set.
#include <cstddef>
#include <cstdint>

#include "engine/core/timestep.h"
#include "engine/renderer/raytrace/rt_setup.h"
#include "system/vulkan/device_traits.h"

struct GpuBuffer;
struct Material;
struct RaytraceScene;
struct ShaderProgram;
namespace GFXAPI {
class CommandContext;
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

// What the shaders read and write, by the names they declare.
inline constexpr const char* kRaytraceSetup = "RTSetupBuffer";
inline constexpr const char* kRaytraceTransform = "TransformParamsBuffer";
inline constexpr const char* kRaytraceGridMarkerBuffer = "buff_grid_marker";
inline constexpr const char* kRaytraceGridMarkerTexture = "s_grid_marker";
inline constexpr const char* kRaytraceDispatchElements = "buff_dispatch_elements";
inline constexpr const char* kRaytraceBuildParams = "BuildRTDispatchElementsParamsBuffer";
inline constexpr const char* kRaytraceRefinementParams = "RaytraceRefinementToStencilParamsBuffer";
inline constexpr const char* kRaytraceReflection = "s_reflection";
inline constexpr const char* kRaytraceNormalMaterial = "imNormalMaterial";
inline constexpr const char* kRaytraceMaterialTags = "imMetalnessRoughnessMaterialTags";
inline constexpr const char* kRaytraceAlbedo = "imAlbedo";
inline constexpr const char* kRaytraceDepth = "sTextureDepth";
inline constexpr const char* kRaytraceComputeHit = "imOutHitDirectionPrimitiveID";
inline constexpr const char* kRaytraceComputeDebug = "imOutDebug";
inline constexpr const char* kRaytraceFragmentHit = "imOutputHitDirectionPrimitiveID";
inline constexpr const char* kRaytraceFragmentDebug = "imDebug";
inline constexpr const char* kRaytraceShadeHit = "imHitDirectionPrimitiveID";
inline constexpr const char* kRaytraceTarget = "imTarget";
inline constexpr const char* kRaytraceRefineReflection = "imHitDirectionPrimitiveIDReflection";
inline constexpr const char* kRaytraceRefineTransparency = "imHitDirectionPrimitiveIDTransparency";
inline constexpr const char* kRaytraceMergeRaytrace = "imRaytrace";
inline constexpr const char* kRaytraceMergeGlass = "imRaytraceGlassReflection";

inline constexpr int32_t kRTSetupModePlain = -1;
inline constexpr int32_t kRTSetupModeReflection = 33;    // also the stencil mask of reflections
inline constexpr int32_t kRTSetupModeTransparency = 32;  // also the stencil mask of transparency
// The aspect the setup's projection terms assume, whatever the camera's.
inline constexpr float kRTSetupAspect = 16.0f / 9.0f;

// The setup's camera part: projection, world matrix and position, planes, the four
// projection terms (fov in degrees, the aspect kRTSetupAspect) and the off-centre terms;
// the rest is untouched.
void rt_setup_fill_camera(RTSetup& out, const Matrix& projection, const Matrix& camera_world, float fov_degrees,
                          float near_plane, float far_plane);

// "BuildRTDispatchElementsParamsBuffer".
struct BuildRTDispatchElementsParams {
  int32_t mode = 0;
  uint32_t tiles_x = 0;
  int32_t subsampling_a = 0;
  int32_t subsampling_b = 0;
};
static_assert(sizeof(BuildRTDispatchElementsParams) == 16);

inline constexpr uint32_t kRTDispatchTileSize = 64;
// Tiles of 64 x 64 pixels along a side, rounded up.
inline uint32_t rt_dispatch_tiles(uint32_t size) { return (size + kRTDispatchTileSize - 1) / kRTDispatchTileSize; }
// Bytes of the dispatch-element buffer of a w x h texture: one word per tile, then one
// per pixel.
inline uint32_t rt_dispatch_elements_bytes(uint32_t width, uint32_t height) {
  return 4u * (rt_dispatch_tiles(width) * rt_dispatch_tiles(height) + width * height);
}
// Invocations of a compute-trace work group on a device of these traits (the define
// "RT_TRACE_GROUP_SIZE" of its program): 8 on a CPU device, 64 elsewhere. The trace
// dispatches W / that (at least 1) by ceil(H / 64) x 16 groups of the program's own size.
inline constexpr const char* kRtTraceGroupSizeDefine = "RT_TRACE_GROUP_SIZE";
uint32_t rt_trace_compute_group_size(const DeviceTraits& traits);

// The fragment size of a subsampling kind: 1 -> 2 x 1, 2 -> 1 x 2, 3 -> 2 x 2, else 1 x 1.
struct ShadingRate {
  uint32_t width = 1;
  uint32_t height = 1;
};
ShadingRate rt_subsampling_shading_rate(int32_t kind);

// What the trace and shade passes share.
struct RaytraceTraceInputs {
  const RaytraceScene* scene = nullptr;
  GFXAPI::Texture* material_tags = nullptr;  // the copy T, or the G-buffer's
  const RTSetup* setup = nullptr;
  const void* transform = nullptr;  // "TransformParamsBuffer", 544 bytes
  Timestep timestep;
};
inline constexpr uint32_t kRaytraceTransformBytes = 544;

// A pooled buffer (zero-filled, then built) listing the pixels of T whose material the
// mode selects; null when no buffer could be had. The build program's missing or failed
// build leaves the zeros.
GpuBuffer* rt_build_dispatch_elements(GFXAPI::Texture* material_tags, int32_t mode, int32_t subsampling_a,
                                      int32_t subsampling_b);
// Gives the buffer back to the pool; one not from the pool is ignored.
void rt_release_dispatch_elements(GpuBuffer* buffer);

// The compute trace over the listed pixels into the hit target R and debug target G. It
// writes hits only: R and G must already hold no hit and 0 (the frame's clears).
void rt_trace_primitive_id_compute(ShaderProgram* program, const RaytraceTraceInputs& in, GpuBuffer* elements,
                                   GFXAPI::Texture* hit, GFXAPI::Texture* debug);
// The fragment trace over the pixels whose stencil is 1, at the kind's fragment size.
void rt_trace_primitive_id_fragment(ShaderProgram* program, const RaytraceTraceInputs& in, GFXAPI::Texture* hit,
                                    GFXAPI::Texture* debug, int32_t subsampling_kind);
// Shades the hit records R into O, the environment E where nothing was hit.
void rt_shade_hit(const RaytraceTraceInputs& in, GFXAPI::Texture* target, GFXAPI::Texture* hit,
                  GFXAPI::Texture* environment);
// Stencil 1 where the program keeps the pixel (those a full-rate trace refines), 0
// elsewhere.
void rt_refinement_to_stencil(GFXAPI::Texture* material_tags, GFXAPI::Texture* hit_reflection,
                              GFXAPI::Texture* hit_transparency);

// One draw-path iteration: the material's deferred program drawn full screen on the
// current framebuffer (stencil-masked), labelled "Raytracer:Deferred {suffix}".
// draw false: begun and bound, nothing drawn.
struct RaytraceMaterialPass {
  Material* material = nullptr;
  const char* suffix = "";
  bool draw = true;
  int32_t subsampling_kind = 0;
  GFXAPI::Texture* environment = nullptr;
};
void rt_trace_material_pass(const RaytraceMaterialPass& pass, const RaytraceTraceInputs& in);
// "Merge Glass Reflections": "raytrace" and "raytrace_glass_reflection" into
// "raytrace_composite".
void rt_merge_glass_reflections(GFXAPI::Texture* target, GFXAPI::Texture* raytrace,
                                GFXAPI::Texture* glass_reflection);
// The "TAAResolveParamsBuffer" the ray tracer's resolve binds.
inline constexpr float kRTResolveNewFrameBlend = 1.0f;
inline constexpr float kRTResolveClampGamma = 0.87f;

// The pass's shape: the steps above are its parts; its record is the last of them, "RT
// TAA Resolve": "raytrace_composite" against the previous frame's "Raytrace" into this
// frame's, through the temporal resolve pass (passes/taa) and its plain program.
struct RaytraceInputs {
  GFXAPI::Texture* composite = nullptr;  // "raytrace_composite"
};
// Builds the programs that are not built yet (the framebuffers are made at their first
// use) and registers the release for the device going away; true when all four exist.
// The ray tracer's factory calls it; a step whose program is missing records nothing.
bool raytraceSetup();
// The resolve inside ctx, an open context.
void raytraceRecord(GFXAPI::CommandContext& ctx, const RaytraceInputs& in);
// Frees the programs and forgets the framebuffers the passes own (the device is going
// away, or the ray tracer's shared state is let go); raytraceSetup builds them again.
void raytraceRelease();

// The programs of the shared steps, in build order: the shading of hits, the refinement
// stencil, the glass-reflection merge and the dispatch-element build (its tiles 64 pixels).
enum class RaytraceProgram : int32_t {
  ShadeHit,
  RefinementToStencil,
  MergeGlassReflections,
  BuildDispatchElements,
};
// The program, or null before raytraceSetup (or when its file was missing).
ShaderProgram* raytraceProgram(RaytraceProgram program);
