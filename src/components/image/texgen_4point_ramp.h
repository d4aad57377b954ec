#pragma once
// "TextureGenerator4PointRamp" (texgen4pointrampfx): a 256 x 1 rgba32f ramp made on the
// CPU from four control values "V0".."V3" and uploaded every frame, whether or not a
// value changed; every channel of a texel, alpha included, holds the same value.
// - "Interpolation Type" 0 "Discreete" (four steps of 64 texels), 1 "Linear" (three
//   segments of 85 texels; texel 255 holds V3), 2 "Bezier" (a cubic with the four values
//   as control points: through V0 and V3). The value is clamped to 0..2 and truncated.
// - "Base Value", "Scale" and "Color Gradient" are registered and stored; the ramp does
//   not read them.
// - The table is single precision in a fixed order of operations, so the uploaded
//   texels equal texgen4pointramp_table bit for bit.
// - The CPU image is made by the factory and reused: a frame allocates nothing here.
// Main thread only (see texture_generator.h).
#include <array>
#include <cstdint>
#include <string>

#include "components/image/texture_generator.h"
#include "engine/api/image/image.h"
#include "engine/core/cvar/cvar.h"

inline constexpr uint32_t kRampTexels = 256;

// The ramp mode of an "Interpolation Type" value: clamped to 0..2, truncated (a value
// that is not a number gives 0).
int32_t texgen4pointramp_mode(float interpolation_type);
// The ramp of the four control values in the mode (0, 1 or 2).
void texgen4pointramp_table(const float v[4], int32_t mode, std::array<float, kRampTexels>& values);

class texgen4pointrampfx : public TextureGenerator {
 public:
  static constexpr int32_t kTypeIndex = 79;

  static EngineComponent* Create(const std::string& name);

  explicit texgen4pointrampfx(const std::string& name);

  // Computes the ramp into the CPU image and uploads it.
  void Generate(Timestep timestep) override;

  // What the last Generate uploaded (also kept without a device).
  const std::array<float, kRampTexels>& values() const { return values_; }
  const GFXAPI::Image* cpu_image() const { return cpu_image_.get(); }

  Cvar interpolation_type, v0, v1, v2, v3, base_value, scale, color_gradient;

 private:
  std::array<float, kRampTexels> values_{};
  GFXAPI::ImagePtr cpu_image_;
};
