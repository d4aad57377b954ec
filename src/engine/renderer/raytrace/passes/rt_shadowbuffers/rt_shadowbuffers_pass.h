#pragma once
// Ray-traced shadow buffers: for every listed light (shadow casting, with ray-traced
// shadows) the light's r8 shadow target of this frame (shadow amount, 0 lit, 1 shadowed)
// filled by tracing one ray per pixel from the G-buffer towards the light through the
// ray tracer's partitioned scene. The scene player's RTShadowbuffer stage calls it.
// - Per light two compute passes: the classification lists the pixels that need a ray
//   per 64 x 64 tile into a pooled, zero-filled dispatch-element buffer
//   (shaders/materials/raytrace_build_rt_dispatch_elements.comp, shadow entry); the
//   trace (shaders/materials/raytrace_shadowbuffer_from_dispatch_buffer.comp) shoots
//   the rays and writes the listed pixels. The buffer goes back to the pool after each
//   light, so lights of one size share it.
// - Lights not in the frame's light list are left out; a light listed twice is traced
//   twice. No ray tracer, or none with its scene: nothing is traced and the targets keep
//   the frame's clear (lit). A light without its shadow target this frame is skipped.
// - Each pass runs its program in a compute context of its own nested in the caller's
//   (a context runs one program).
// - A missing program makes that light's RenderRTShadowbuffer return false.
// Main thread only, inside the frame's stages (deferredRenderBegin and the light list
// have run).
#include <cstdint>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/timestep.h"
#include "engine/renderer/raytrace/rt_setup.h"

struct Camera;
struct GpuBuffer;
struct Light;
struct RaytraceScene;
namespace GFXAPI {
class CommandContext;
struct Texture;
}  // namespace GFXAPI

// What the two programs read and write, by the names they declare.
inline constexpr const char* kRtShadowbufferMaterialTags = "imMetalnessRoughnessMaterialTags";
inline constexpr const char* kRtShadowbufferNormalMaterial = "imNormalMaterial";
inline constexpr const char* kRtShadowbufferDepth = "sTextureDepth";
inline constexpr const char* kRtShadowbufferAlbedo = "imAlbedo";
inline constexpr const char* kRtShadowbufferOutput = "imOutShadowbuffer";
inline constexpr const char* kRtShadowbufferGridMarkerTexture = "s_grid_marker";
inline constexpr const char* kRtShadowbufferGridMarkerBuffer = "buff_grid_marker";
inline constexpr const char* kRtShadowbufferElements = "buff_dispatch_elements";
inline constexpr const char* kRtShadowbufferElementsParams = "BuildRTShadowbufferDispatchElementsParamsBuffer";
inline constexpr const char* kRtShadowbufferSetup = "RTSetupBuffer";
inline constexpr const char* kRtShadowbufferTransform = "TransformParamsBuffer";

inline constexpr const char* kRtShadowbufferTraceFile = "shaders/materials/raytrace_shadowbuffer_from_dispatch_buffer.comp";
inline constexpr const char* kRtShadowbufferElementsFile = "shaders/materials/raytrace_build_rt_dispatch_elements.comp";

// "BuildRTShadowbufferDispatchElementsParamsBuffer" (20 bytes); twin of the block in the
// dispatch-elements shader.
struct BuildRTShadowbufferDispatchElementsParams {
  int32_t light = 0;
  int32_t receive_mask = 512;  // material flag "shadow receive": only such surfaces are listed
  int32_t tile_columns = 0;
  int32_t reserved = 0;
  int32_t tests = 3;  // list a pixel only when it faces the light and the light reaches it
};
static_assert(sizeof(BuildRTShadowbufferDispatchElementsParams) == 20, "the shader reads 20 bytes");

// "TransformParamsBuffer" as the trace fills it (544 bytes, the renderers' record).
struct RtShadowTransformParams {
  Matrix model{};                // 0: identity
  Matrix view{};                 // 64
  Matrix model_inverse{};        // 128: identity
  Matrix model_view{};           // 192: the view
  Matrix model_view_inverse{};   // 256: identity
  Matrix projection{};           // 320
  uint8_t unwritten384[64] = {};
  Matrix camera_world{};         // 448
  uint8_t unwritten512[16] = {};
  float camera_position[3] = {};  // 528
  uint32_t unwritten540 = 0;
};
static_assert(sizeof(RtShadowTransformParams) == 544, "TransformParamsBuffer is 544 bytes");

// The sizes of one light's passes for a shadow target of width x height.
struct RtShadowSizing {
  uint32_t tile_columns = 0;   // (width + 63) >> 6
  uint32_t tile_rows = 0;      // (height + 63) >> 6
  uint32_t element_bytes = 0;  // 4 (width height + tiles)
  uint32_t trace_groups[2] = {};  // width >> 3, tile rows x 16
};
RtShadowSizing rtshadowSizing(uint32_t width, uint32_t height);

// The lights whose shadow buffers are traced.
struct RtShadowbuffersInputs {
  const std::vector<Light*>* lights = nullptr;
};

// Builds the two programs on the first call (kept, with hot reload); true when both exist.
bool rtShadowbuffersSetup();
// Renders the shadow buffer of each listed light that is in the frame's light list,
// inside ctx, an open context.
void rtShadowbuffersRecord(GFXAPI::CommandContext& ctx, const RtShadowbuffersInputs& in);
// Releases the programs (the device is going away).
void rtShadowbuffersRelease();

// The camera block for the light at index: camera, the scene's grid-marker address, the
// frame's light count; offsets 224 and 228 get -1 and 0 (RenderRTShadowbuffer sets 32).
void rtshadowFillSetup(RTSetup& out, const RaytraceScene& scene, const Camera& camera, int32_t light_index);

// The transform block of the trace for the camera.
void rtshadowFillTransform(RtShadowTransformParams& out, const Camera& camera);

// Classification of a width x height target into a pooled element buffer (marked in
// use; null when it cannot be made), inside ctx, an open context. The buffer is returned
// also when the pass could not begin (then it holds no elements).
GpuBuffer* rtshadowBuildDispatchElements(GFXAPI::CommandContext& ctx, uint32_t width, uint32_t height,
                                         GFXAPI::Texture* tags, GFXAPI::Texture* depth, int32_t light_index);

// The trace of the listed pixels into out, inside ctx, an open context.
void rtshadowTrace(GFXAPI::CommandContext& ctx, const RaytraceScene& scene, GpuBuffer* elements,
                   GFXAPI::Texture* out, GFXAPI::Texture* tags, const RTSetup& setup,
                   const RtShadowTransformParams& transform, const Timestep& globals);

// One light's two passes inside ctx, an open context; false when a program is missing
// or the light has no target.
bool RenderRTShadowbuffer(GFXAPI::CommandContext& ctx, const RaytraceScene& scene, const Camera& camera,
                          int32_t light_index);
