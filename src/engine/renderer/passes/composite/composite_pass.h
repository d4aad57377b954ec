#pragma once
// The last stage of a deferred frame: every intermediate image of the current layer
// combined into its final image "FinalComposite" at the ping-pong index, and, when the
// new frame's blend factor is below 1, resolved against the previous frame's final
// image for temporal anti-aliasing.
// - Composite: a compute pass of the simple program in player mode, the full one with
//   "-ui" (view modes, wireframe and debug overlays). Without anti-aliasing it writes
//   the final image; with it, "txtTempRGBA16F", which the luminance-weighted resolve
//   then blends with "FinalComposite" at 1 - i (reprojected, clamped to the current
//   neighbourhood) into "FinalComposite" at i.
// - The view mode (MainViewMode) reaches the shader only in editor mode and only for the
//   project the timeline presents; every other layer gets 0.
// - While screen-space reflections are off "SSRDest" is cleared to 0 first, so the
//   composite adds nothing for them.
// - The ray tracer's four output images are bound as raytrace_outputs.h gives them
//   (1 x 1 stand-ins without a ray tracer).
// - Groups of 8 x 8 pixels over the final image: (w + 7) / 8 by (h + 7) / 8.
// - A pass whose program is missing or cannot begin records nothing; the rest still runs.
// - Main thread only, inside the frame's stages (deferredRenderBegin has run).
#include <cstdint>

class ProjectContext;
struct SceneEntityLists;
struct SceneRenderSettings;
struct Timestep;

// "CompositeParamsBuffer"; twin of the block in shaders/deferred/composite_inputs.glsl.
struct CompositeParams {
  float one = 1.0f;
  int32_t view_mode = 0;
  float raytrace_width_ratio = 0.0f;  // current ray-trace framebuffer width / "deferred_deep" width
  uint32_t unused = 0;
};
static_assert(sizeof(CompositeParams) == 16, "the shader reads a 16-byte record");

// "TAAResolveParamsBuffer"; twin of the block in shaders/deferred/taa_resolve.comp. Every
// temporal resolve of the renderer binds it.
struct TAAResolveParams {
  float new_frame_blend = 1.0f;
  float neighborhood_clamp_gamma = 1.0f;
  uint32_t unused[2] = {0, 0};
};
static_assert(sizeof(TAAResolveParams) == 16, "the shader reads a 16-byte record");

inline constexpr const char* kCompositeParamsBlock = "CompositeParamsBuffer";
inline constexpr const char* kTAAResolveParamsBlock = "TAAResolveParamsBuffer";

// Whether the scene player's "Screen Space Reflections" is on this frame; its voxel
// lighting stage stores it, the composite reads it. Off at start.
extern bool DeferredScreenSpaceReflections;

// The project the timeline presents. The renderer sits below the timeline, so the
// program installs the timeline's answer at start-up; until then there is none.
extern ProjectContext* (*deferred_timeline_current_project)();

// The view mode the composite hands its shader for the project being rendered.
int32_t deferredCompositeViewMode(const ProjectContext* rendered);

// Work groups along one side of the final image: 8 pixels a group, rounded up.
inline uint32_t deferredCompositeGroups(uint32_t size) { return (size + 7) / 8; }

// Composites the current layer (see above). The scene and the int are not read; the
// timestep feeds the shaders' global variables.
void DeferredComposite(SceneEntityLists* scene, int32_t unused, const SceneRenderSettings& settings,
                       const Timestep& timestep);
