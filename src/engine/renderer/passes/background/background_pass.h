#pragma once
// The environment-map background of a deferred frame: every pixel of the current
// layer's G-buffer colour target where nothing was drawn (the depth target still holds
// its clear value) gets the environment map seen in that pixel's view direction, mixed
// toward the fog colour, so that the composite shows it behind the scene.
// - Setup builds the compute program "shaders/deferred/basic_background_defered.comp"
//   once (it rebuilds itself when its files change); a program that does not compile
//   leaves the pass recording nothing.
// - Record opens the program's compute context, nested in the caller's, labelled
//   "RenderBackground::EnvMap", dispatches 8 x 8 pixel groups over the render size
//   (integer division, as the renderer's other full-size passes) with the layer camera
//   and ends that context in every case. An environment map name that names no
//   environment-map resource with a cube binds "EnvMapFallback" (black).
// - Main thread only, inside the frame's stages (deferredRenderBegin has run).
#include <cstdint>
#include <string>

namespace GFXAPI {
class CommandContext;
}

// Bindings, by the names the shader declares.
inline constexpr const char* kBackgroundEnvironment = "sEnviromentMap";
inline constexpr const char* kBackgroundNormalMaterial = "imNormalMaterial";
inline constexpr const char* kBackgroundMaterialTags = "imMetalnessRoughnessMaterialTags";
inline constexpr const char* kBackgroundDepth = "sTextureDepth";
inline constexpr const char* kBackgroundTarget = "imTarget";

// "RenderBackgroundParamsBuffer"; twin of the block in basic_background_defered.comp.
struct RenderBackgroundParams {
  float fog_color[3] = {0.0f, 0.0f, 0.0f};
  float fog_color_blend = 0.0f;
  uint32_t reserved[4] = {0, 0, 0, 0};
};
static_assert(sizeof(RenderBackgroundParams) == 32, "the shader reads a 32-byte record");

inline constexpr const char* kRenderBackgroundParamsBlock = "RenderBackgroundParamsBuffer";
inline constexpr const char* kBackgroundProgramPath = "shaders/deferred/basic_background_defered.comp";

// Builds the program when it is not built yet; false when it failed.
bool backgroundSetup();
// The environment-map resource's name and the fog record.
struct BackgroundInputs {
  std::string envmap;
  RenderBackgroundParams params;
};
// Draws the background into the current layer (see above) inside ctx, an open context.
void backgroundRecord(GFXAPI::CommandContext& ctx, const BackgroundInputs& in);
// Releases the program (the device is going away).
void backgroundRelease();
