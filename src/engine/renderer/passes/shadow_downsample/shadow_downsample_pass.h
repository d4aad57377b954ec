#pragma once
// Quarter-resolution copies of shadow maps, for the lights with a single shadow view.
// - Record writes, for each light in list order, its view-0 shadow map (shadow_maps[0])
//   reduced 4 x 4 into its reduced map (second_maps[0]), one full-screen depth pass per
//   light (a graphics context of its own nested in the caller's) on the pass's own
//   framebuffer "temp_fb", inside the debug label "GenerateDownsampledDept". The scene
//   player's shadow-downscale stage calls it once per frame after the shadow maps are
//   drawn, with the enabled, shadowed, not ray-traced lights of one view.
// - A light without either map (the scene player hands both out) is skipped, as is
//   every light when the program is missing; the others go on.
// - Which depth of a block the reduced map keeps: assets/shaders/deferred/downsample_depth.fsh.
// - Setup builds the pass's program ("shaders/basic_composite.vsh" with
//   "shaders/deferred/downsample_depth.fsh") once per device; a failed build leaves it
//   null. "temp_fb" is made at the first record and kept, with its last attachment,
//   until the device goes away.
// - Main thread only.
#include <vector>

#include "engine/api/shader/shader_precompile.h"

struct Light;
struct ShaderProgram;
namespace GFXAPI {
class CommandContext;
struct Texture;
}  // namespace GFXAPI

// What the shader reads, by the names it declares.
inline constexpr const char* kShadowDownsampleSource = "sDepth";
inline constexpr const char* kShadowDownsampleParams = "DownscaleDepthParamsBuffer";
inline constexpr const char* kShadowDownsampleBasicParams = "BasicDeferredParamsBuffer";

// "DownscaleDepthParamsBuffer".
struct DownscaleDepthParams {
  float inverse_size[2] = {};  // of the source map
  float factor = 4.0f;
  float inverse_factor = 0.25f;
  float unused = 0.0f;
};
static_assert(sizeof(DownscaleDepthParams) == 20, "the shader reads a 20-byte record");

// The record for a source map; zero inverse sizes for a null map or one of no size.
DownscaleDepthParams downscaleDepthParams(const GFXAPI::Texture* source);

// The lights whose maps are reduced, in order.
struct ShadowDownsampleInputs {
  const std::vector<Light*>* lights = nullptr;
};

// Builds the program when it is not built yet; true when it compiled.
bool shadowDownsampleSetup();
// Reduces the lights' maps (see above) inside ctx, an open context.
void shadowDownsampleRecord(GFXAPI::CommandContext& ctx, const ShadowDownsampleInputs& in);
// Releases the program and forgets "temp_fb" (the device is going away).
void shadowDownsampleRelease();
// The program, or null before setup or after a failed build.
ShaderProgram* shadowDownsampleProgram();
// Appends the stages shadowDownsampleSetup builds, for compiling them ahead.
void shadowDownsampleAppendShaderRequests(std::vector<ShaderStageRequest>& requests);
