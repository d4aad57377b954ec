#pragma once
// Quarter-resolution copies of shadow maps, for the lights with a single shadow view.
// - GenerateDownsampledDept writes, for each light in list order, its view-0 shadow
//   map (shadow_maps[0]) reduced 4 x 4 into its reduced map (second_maps[0]), one
//   full-screen depth pass per light on the pass's own framebuffer "temp_fb", inside
//   the debug label "GenerateDownsampledDept". The scene player's shadow-downscale stage
//   calls it once per frame after the shadow maps are drawn, with the enabled, shadowed,
//   not ray-traced lights of one view.
// - A light without either map (the scene player hands both out) is skipped, as is
//   every light when the program is missing; the others go on.
// - Which depth of a block the reduced map keeps: assets/shaders/deferred/downsample_depth.fsh.
// - "temp_fb" is made at the first call and kept, with its last attachment, until the
//   device goes away.
// - Main thread only.
#include <vector>

struct Light;
namespace GFXAPI {
struct Texture;
}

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

void GenerateDownsampledDept(const std::vector<Light*>& lights);

// Forgets "temp_fb" (the device is going away).
void shadowDownsampleRelease();
