#pragma once
// The deferred lighting stage: the current layer's G-buffer lit into the current
// framebuffer ("txtDeferredGlobalShadows" of "deferred_deep_shadow"), in four passes
// recorded in this order, each in a command context of its own nested in the caller's
// (a context runs one program):
//   "Evaluate IBL"            the environment map's light into a pooled rgba16f texture,
//   "Lighting : Base"         the frame's light list plus that texture and the emitted
//                             light into the current framebuffer,
//   "Lighting : Volumetrics"  the volumetric spot lights' scattering into
//                             "deferred_volumetric_lights",
//   "Lighting : Merge RT"     the ray tracer's shaded results merged in place (compute).
// What each target holds afterwards, and which render settings the passes read, is
// fixed in assets/shaders/deferred/deferred_shared.glsl.
// - Setup builds the pass's four programs once per device (rows in lighting_pass.cpp):
//   "Evaluate IBL", "Lighting : Base" and "Lighting : Volumetrics" draw the deferred
//   plane with "shaders/basic_defered.vsh"; the merge is a compute program. A program
//   whose build failed is null.
// - A pass whose program is missing or cannot begin is skipped; the others still run.
// - "EnvMapFallback" (a 1 x 1 black cube) stands in for a missing or mistyped
//   environment map; it and the framebuffer "Lighting: IBL" are made at the first call
//   and kept until the device goes away. The IBL texture goes back to the pool at the
//   end of the call.
// - The ray tracer's four output images are bound as raytrace_outputs.h gives them
//   (stand-ins without a ray tracer).
// - Main thread only, inside the frame's stages (deferredRenderBegin has run).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/shader/shader_precompile.h"
#include "engine/core/timestep.h"

struct Camera;
struct SceneRenderSettings;
struct ShaderProgram;
namespace GFXAPI {
class CommandContext;
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

// G-buffer inputs, by the names the lighting shaders declare.
inline constexpr const char* kLightingDepth = "sDepth";
inline constexpr const char* kLightingNormalMaterial = "sNormalMaterial";
inline constexpr const char* kLightingAlbedo = "sAlbedo";
inline constexpr const char* kLightingEmissive = "sEmissive";
inline constexpr const char* kLightingMaterialTags = "sMetalnessRoughnessMaterialTags";
// Other passes' results.
inline constexpr const char* kLightingIbl = "sIBL";
inline constexpr const char* kLightingEnvironment = "sEnviromentMap";
inline constexpr const char* kLightingRaytrace = "sRaytrace";
inline constexpr const char* kLightingRaytraceHitInfo = "sRaytraceHitInfo";
inline constexpr const char* kLightingOcclusion = "sScreenSpaceOcclusion";
inline constexpr const char* kLightingVoxelOcclusion = "sVoxelOcclusion";
// The ray tracer's outputs.
inline constexpr const char* kLightingRaytraceReflection = "sRaytraceReflection";
inline constexpr const char* kLightingRaytraceTransparency = "sRaytraceTransparency";
inline constexpr const char* kLightingHitDirection = "imHitDirectionPrimitiveID";
inline constexpr const char* kLightingHitReflection = "imHitDirectionPrimitiveIDReflection";
inline constexpr const char* kLightingHitTransparency = "imHitDirectionPrimitiveIDTransparency";
// The merge's storage images.
inline constexpr const char* kLightingTarget = "imTarget";
inline constexpr const char* kLightingMaterialTagsImage = "imMetalnessRoughnessMaterialTags";
// The parameter records.
inline constexpr const char* kLightingBasicParams = "BasicDeferredParamsBuffer";

// "DeferredRenderLightsParamsBuffer", read by all four passes; twin of the block in
// deferred_shared.glsl.
struct DeferredRenderLightsParams {
  float jitter[2] = {};      // the layer camera's projection elements (0, 2) and (1, 2)
  float deep_size[2] = {};   // effective size of the G-buffer framebuffer
  int32_t light_count = 0;   // FrameLightList's size
  float envmap_intensity = 0.0f;
  float raytrace_width_ratio = 0.0f;  // current ray-trace framebuffer width / G-buffer width
  float rt_strength = 0.0f;
};
static_assert(sizeof(DeferredRenderLightsParams) == 32, "the shaders read a 32-byte record");

inline constexpr const char* kDeferredRenderLightsParamsBlock = "DeferredRenderLightsParamsBuffer";
inline constexpr const char* kEnvMapFallbackName = "EnvMapFallback";

// The record for the camera, the G-buffer framebuffer, the current ray-trace framebuffer
// (null: ratio 0) and the settings. A G-buffer of no width gives ratio 0.
DeferredRenderLightsParams deferredLightsParams(const Camera& camera, const GFXAPI::Framebuffer* gbuffer,
                                                const GFXAPI::Framebuffer* raytrace, int32_t light_count,
                                                const SceneRenderSettings& settings);

// The pass's programs, in build order.
enum class LightingProgram : int32_t { Ibl = 0, MergeRaytrace, Multilight, Volumetrics, Count };

// What one lighting of the current layer reads besides the layer: the timestep (it
// feeds the shaders' global variables), the name of an environment-map resource of the
// current project, the render settings and the G-buffer framebuffer.
struct LightingInputs {
  Timestep timestep;
  std::string envmap;
  const SceneRenderSettings* settings = nullptr;
  GFXAPI::Framebuffer* gbuffer = nullptr;
};

// Builds the programs when they are not built yet; true when all four compiled.
bool lightingSetup();
// Lights the current layer (see above) inside ctx, an open context.
void lightingRecord(GFXAPI::CommandContext& ctx, const LightingInputs& in);
// Releases the programs, the fallback cube and "Lighting: IBL" (the device is going away).
void lightingRelease();
// The program, or null before setup or after a failed build.
ShaderProgram* lightingProgram(LightingProgram program);
// Appends the stages lightingSetup builds, in its order, for compiling them ahead.
void lightingAppendShaderRequests(std::vector<ShaderStageRequest>& requests);

// "EnvMapFallback", made (and cleared to black) on the first call of a device.
GFXAPI::Texture* deferredEnvMapFallback();
