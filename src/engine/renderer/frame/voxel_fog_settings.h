#pragma once
// The parameters of the voxel lighting and volumetric fog passes. The scene player
// builds one per frame: the first 124 bytes are a copy of its first voxelizer's voxel
// lighting block (laid out the same way), then it writes its own fog values over the
// fields marked below. Plain data, any thread; the offsets are a shader interface.
#include <cstddef>
#include <cstdint>

struct VoxelFogSettings {
  // From the voxelizer.
  float light_smoothing_position_factor;
  float light_smoothing_normal_factor;
  float light_smoothing_color_factor;
  float light_falloff;
  float occlusion_falloff;
  float light_trace_distance_scale;
  float reprojection_tolerance;
  float temporal_accumulation_factor;  // fog
  float trace_max_range;               // voxelizer
  float scattering;                    // fog, and the three below
  float trace_step;
  float sampling_mip;
  uint8_t fog_enabled;  // fog "Enabled" on and "Strength" above 0
  uint8_t voxelizer_bytes[3];
  float noise_offset[3];  // fog, up to and with the luminance ceiling
  float tint[3];
  float noise_base;
  float noise_strength;
  float absorption_factor;
  float luminance_ceiling;
  // From the voxelizer.
  uint8_t enabled;
  uint8_t diffuse;
  uint8_t specular;
  uint8_t denoise_diffuse;
  uint8_t denoise_diffuse_occlusion;
  uint8_t denoise_specular;
  uint8_t denoise_specular_occlusion;
  uint8_t unused_byte;
  float illumination_blend;
  float illumination_gamma;
  float occlusion_blend;
  float occlusion_gamma;
  int32_t diffuse_samples;   // 1 to 16
  int32_t specular_samples;  // 1 to 16
  uint32_t unused;
};

static_assert(sizeof(VoxelFogSettings) == 128);
static_assert(offsetof(VoxelFogSettings, temporal_accumulation_factor) == 28);
static_assert(offsetof(VoxelFogSettings, trace_max_range) == 32);
static_assert(offsetof(VoxelFogSettings, scattering) == 36);
static_assert(offsetof(VoxelFogSettings, fog_enabled) == 48);
static_assert(offsetof(VoxelFogSettings, noise_offset) == 52);
static_assert(offsetof(VoxelFogSettings, tint) == 64);
static_assert(offsetof(VoxelFogSettings, noise_base) == 76);
static_assert(offsetof(VoxelFogSettings, luminance_ceiling) == 88);
static_assert(offsetof(VoxelFogSettings, enabled) == 92);
static_assert(offsetof(VoxelFogSettings, illumination_blend) == 100);
static_assert(offsetof(VoxelFogSettings, occlusion_gamma) == 112);
static_assert(offsetof(VoxelFogSettings, diffuse_samples) == 116);
static_assert(offsetof(VoxelFogSettings, specular_samples) == 120);
// The part copied from the voxelizer.
inline constexpr size_t kVoxelFogVoxelizerBlockSize = 124;
