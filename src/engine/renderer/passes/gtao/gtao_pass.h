#pragma once
// Ground-truth ambient occlusion: a depth pyramid of the frame's depth, then the
// occlusion written into the layer's "txtDeferredHBAO".
// - gtaoSetup builds the pass's two programs once, the pyramid's shaped to the device's
//   traits; the deferred program build calls it at start-up, and gtaoRecord when they
//   are missing.
// - gtaoRecord records both passes for the current layer (each in a compute context of
//   its own nested in the caller's, inside the debug label "RenderGTAO"): the pyramid
//   "GTAO Depth Mip Pyramid" from the layer's current depth, then the visibility
//   (1 = unoccluded) into target. The scene player's ambient-occlusion stage calls it
//   with the layer's occlusion target and its radius. A pass whose program is missing
//   is skipped; the other runs.
// - The pyramid (RenderSize, r32f, full chain; mips 0 to 4 written) is one for all
//   layers, made at the first call and kept until the device goes away, like the
//   programs (a device-reset hook releases them).
// - What the shaders compute: assets/shaders/deferred/gtao_depth_mip_chain.comp and
//   gtao.comp.
// - Main thread only, inside the frame's stages (deferredRenderBegin has run).
#include <cstdint>
#include <vector>

#include "engine/api/shader/shader_precompile.h"
#include "system/vulkan/device_traits.h"

namespace GFXAPI {
class CommandContext;
struct Texture;
}  // namespace GFXAPI

// The pyramid pass, by the names its shader declares.
inline constexpr const char* kGtaoDepth = "sTextureDepth";
inline constexpr const char* const kGtaoPyramidMips[] = {"imOutputDepthMip0", "imOutputDepthMip1",
                                                        "imOutputDepthMip2", "imOutputDepthMip3",
                                                        "imOutputDepthMip4"};
inline constexpr const char* kGtaoMipsParams = "GTAOGenerateDepthMipsParamsBuffer";
// The occlusion pass.
inline constexpr const char* kGtaoPyramid = "sTextureDepthPyramid";
inline constexpr const char* kGtaoTarget = "imTarget";
inline constexpr const char* kGtaoNormalMaterial = "sNormalMaterial";
inline constexpr const char* kGtaoParams = "GTAOParamsBuffer";

inline constexpr const char* kGtaoPyramidProgram = "shaders/deferred/gtao_depth_mip_chain.comp";
inline constexpr const char* kGtaoMainProgram = "shaders/deferred/gtao.comp";

// "GTAOGenerateDepthMipsParamsBuffer": the pyramid's reduction constants.
struct GTAOGenerateDepthMipsParams {
  float effect_radius = 0.5f;
  float effect_falloff_range = 0.615f;
  float radius_multiplier = 1.457f;
};
static_assert(sizeof(GTAOGenerateDepthMipsParams) == 12, "the pyramid shader reads a 12-byte record");

// "GTAOParamsBuffer".
struct GTAOParams {
  float radius = 0.0f;  // the caller's radius, as given
  float unused[3] = {};
};
static_assert(sizeof(GTAOParams) == 16, "the occlusion shader reads a 16-byte record");

inline constexpr const char* kGtaoPyramidName = "GTAO Depth Mip Pyramid";

// Tiles of 16 x 16 pixels in one pyramid work group, across and down, on a device of
// these traits (the defines "GTAO_PYRAMID_TILES_X" and "_Y" of its program; eight
// invocations a tile): one on a CPU device, where the group's barrier costs its
// invocations one by one, 4 x 2 (64 invocations) elsewhere. The pyramid is the same
// either way.
struct GtaoPyramidTiles {
  uint32_t x = 1;
  uint32_t y = 1;
};
GtaoPyramidTiles gtaoPyramidTiles(const DeviceTraits& traits);
// The pyramid program's defines for a device of these traits.
ShaderDefines gtaoPyramidDefines(const DeviceTraits& traits);

// The occlusion target and the radius the occlusion reaches.
struct GtaoInputs {
  GFXAPI::Texture* target = nullptr;
  float radius = 0.0f;
};

// Builds the programs when they are not built yet; true when both compiled.
bool gtaoSetup();
// Both passes for the current layer (see above) inside ctx, an open context.
void gtaoRecord(GFXAPI::CommandContext& ctx, const GtaoInputs& in);
// Appends the stages gtaoSetup builds, in its order, for compiling them ahead.
void gtaoAppendShaderRequests(std::vector<ShaderStageRequest>& requests);

// The pyramid, or null before the first gtaoRecord of a device.
GFXAPI::Texture* gtaoDepthPyramid();
// Releases the programs and the pyramid (the device is going away).
void gtaoRelease();
