#pragma once
// The deferred renderer's per-frame settings that a scene player takes from its
// variables: ambient and fill light, distance and height fog, the weights of the voxel,
// screen-space and ray-traced terms, tint, temporal anti-aliasing and the camera's
// sub-pixel jitter.
// - Bound whole, as CPU data, as "DeferredCompositeSetupBuffer" by the lighting and
//   composite passes: the layout is a shader interface, mirrored by
//   assets/shaders/deferred/composite_setup.glsl.
// - The initial values are what the record holds before a scene player fills it.
// - Built afresh whenever it is needed; nothing keeps one between frames. Any thread.
#include <cstddef>
#include <cstdint>

inline constexpr const char* kSceneRenderSettingsBlock = "DeferredCompositeSetupBuffer";

struct SceneRenderSettings {
  float ambient[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float fill[4] = {0.01f, 0.01f, 0.01f, 0.0f};
  float fog_color[3] = {0.0f, 0.0f, 0.0f};
  float fog_color_blend = 1.0f;
  float fog_range = 1000.0f;
  float fog_height = 1000.0f;
  float fog_height_density = 0.2f;
  float vx_occlusion_strength = 1.0f;
  float ssao_specular_from_diffuse = 0.0f;
  float vx_illumination_strength = 1.0f;
  float vx_illumination_base_strength = 0.0f;
  float occlusion_base_strength = 0.0f;
  float ssr_strength = 1.0f;
  float ssao_intensity = 1.0f;
  float volumetric_fog_strength = 1.0f;  // 0 while the volumetric fog is off
  float volumetric_fog_intensity = 1.0f;
  float luminance_ceiling = 3.0f;
  int32_t fog_merge_function = 0;  // 0 to 2
  uint32_t unused[2] = {0, 0};     // the tint starts on a 16-byte boundary
  float tint[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float rt_strength = 1.0f;
  float envmap_intensity = 1.0f;
  int32_t transparency_blend_mode = 0;  // 0 to 2
  float taa_new_frame_blend = 0.5f;     // 1 while set up for screenshots
  float taa_neighborhood_clamp_gamma = 1.0f;
  float volumetric_light_strength = 1.0f;
  float volumetric_light_density = 0.1f;
  float volumetric_light_max_height = 10000.0f;
  float camera_jitter[2] = {0.0f, 0.0f};  // added to the active camera's projection
};

static_assert(sizeof(SceneRenderSettings) == 168, "the shaders read 168 bytes");
static_assert(offsetof(SceneRenderSettings, fog_range) == 48);
static_assert(offsetof(SceneRenderSettings, fog_merge_function) == 100);
static_assert(offsetof(SceneRenderSettings, tint) == 112, "std140 puts the tint at 112");
static_assert(offsetof(SceneRenderSettings, rt_strength) == 128);
static_assert(offsetof(SceneRenderSettings, camera_jitter) == 160);
