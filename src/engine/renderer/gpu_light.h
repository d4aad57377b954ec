#pragma once
// One light as the shaders read it ("LightPropertiesBuffer", commons.glsl's GpuLight):
// 728 bytes of 4-byte little-endian fields, matrices row by row as Matrix stores them.
// - deferredBuildLightList (light_list.h) fills sixteen of them per frame, each zeroed
//   first; BindLightSamplers reads the slot fields to place the lights' textures.
// - Plain data, any thread.
#include <cstddef>
#include <cstdint>

#include "engine/core/math.h"

// Bits of GpuLight::flags.
inline constexpr uint32_t kGpuLightDirectional = 0x1;
inline constexpr uint32_t kGpuLightSpot = 0x2;
inline constexpr uint32_t kGpuLightPoint = 0x4;
inline constexpr uint32_t kGpuLightShadows = 0x8;
inline constexpr uint32_t kGpuLightProjector = 0x10;
inline constexpr uint32_t kGpuLightArea = 0x20;
inline constexpr uint32_t kGpuLightVolumetric = 0x40;
inline constexpr uint32_t kGpuLightLocal = 0x80;  // spot and point lights
inline constexpr uint32_t kGpuLightRaytraced = 0x100;

// Shadow views a light can have; a larger count is read as this many.
inline constexpr uint32_t kGpuLightMaxShadowViews = 4;

struct GpuLight {
  float colour[4] = {};
  float direction[3] = {};  // the light's local +Z in world space, normalised
  float position[3] = {};
  float up[3] = {};
  float right[3] = {};
  float dimensions[2] = {};
  uint32_t lighting_exclusion_mask = 0;
  float intensity = 0.0f;
  float range = 0.0f;
  float cone_cosine = 0.0f;
  float roughness_modifier = 0.0f;
  uint32_t area = 0;
  uint32_t flags = 0;
  int32_t projector_slot = 0;  // element of "LightProjectorSamplers" (with kGpuLightProjector)
  float projected_image_intensity = 0.0f;
  int32_t reduced_shadow_map_slot = 0;  // the quarter-resolution map's element
  int32_t shadow_view_slots[4] = {};    // elements of the shadow sampler arrays, per view
  float cascade_splits[4] = {};
  float falloff_power = 0.0f;
  int32_t falloff_gradient_row = 0;  // row of "ColorGradientTexture", -1 without a gradient
  Matrix view{};
  Matrix view_projections[4] = {};
  Matrix view_projection_products[4] = {};  // projection i x view
};

static_assert(sizeof(GpuLight) == 728, "the shaders read 728-byte light records");
static_assert(offsetof(GpuLight, projector_slot) == 100 && offsetof(GpuLight, shadow_view_slots) == 112 &&
                  offsetof(GpuLight, view) == 152 && offsetof(GpuLight, view_projection_products) == 472,
              "the light record's fields keep the offsets the shaders read");
