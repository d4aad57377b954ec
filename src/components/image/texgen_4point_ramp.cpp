/*
 * Turns four control values into a 256-entry table and copies it into a float image that is
 * uploaded as a texture. Each frame Generate reads the variables, picks the mode, fills values_
 * and spreads each entry over the four channels of a texel. The table is filled before either
 * image is checked, so values_ is current even when nothing can be uploaded.
 */
#include "components/image/texgen_4point_ramp.h"

#include <algorithm>
#include <cstring>

#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"
#include "engine/core/cvar/cvar_tree.h"

namespace {

constexpr const char* kInterpolationTypes[] = {"Discreete", "Linear", "Bezier", nullptr};
constexpr uint32_t kLinearSegment = 85;  // texels per linear segment; three of them

}  // namespace

int32_t texgen4pointramp_mode(float interpolation_type) {
  if (!(interpolation_type > 0.0f)) return 0;  // also catches a value that is not a number
  return static_cast<int32_t>(std::min(interpolation_type, 2.0f));
}

void texgen4pointramp_table(const float v[4], int32_t mode, std::array<float, kRampTexels>& values) {
  values.fill(0.0f);
  for (uint32_t i = 0; i < kRampTexels; ++i) {
    float value = 0.0f;
    if (mode <= 0) {
      // The shift divides by 64, so i from 0 to 255 gives indices 0 to 3; texel 130 takes v[2].
      value = v[i >> 6];
    } else if (mode == 1) {
      // Texel 100 gives h = 1 and l = 15/85, between v[1] and v[2]. Texel 255 gives h = 3, and
      // clamping h + 1 keeps the read inside the four values.
      const uint32_t h = i / kLinearSegment;
      const float l = static_cast<float>(i % kLinearSegment) / 85.0f;
      value = (1.0f - l) * v[std::min(h, 3u)] + l * v[std::min(h + 1, 3u)];
    } else {
      const float t = static_cast<float>(i) / 255.0f;
      const float t2 = t * t;
      const float t3 = t2 * t;
      // Cubic Bernstein weights multiplied out. At t = 0 just v[0] has weight 1, at t = 1 just
      // v[3]; at t = 0.5 the weights of v[0] to v[3] are 0.125, 0.375, 0.375 and 0.125.
      value = v[1] * (3.0f * t3 - 6.0f * t2 + 3.0f * t);
      value += v[0] * (3.0f * t2 - t3 - 3.0f * t + 1.0f);
      value += v[2] * (3.0f * t2 - 3.0f * t3);
      value += v[3] * t3;
    }
    values[i] = value;
  }
}

EngineComponent* texgen4pointrampfx::Create(const std::string& name) { return new texgen4pointrampfx(name); }

texgen4pointrampfx::texgen4pointrampfx(const std::string& name)
    : TextureGenerator(kTypeIndex, name, "texgen4pointrampfx") {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterChoice(&interpolation_type, "Interpolation Type", kInterpolationTypes, 0);
    CvarTreeRegisterFloat(&v0, "V0", 0.0f, -1.0f, 1.0f);
    CvarTreeRegisterFloat(&v1, "V1", 0.0f, -1.0f, 1.0f);
    CvarTreeRegisterFloat(&v2, "V2", 0.0f, -1.0f, 1.0f);
    CvarTreeRegisterFloat(&v3, "V3", 0.0f, -1.0f, 1.0f);
    CvarTreeRegisterFloat(&base_value, "Base Value", 0.0f, -10.0f, 10.0f);
    CvarTreeRegisterFloat(&scale, "Scale", 1.0f, -10.0f, 10.0f);
    CvarTreeRegisterResource(&color_gradient, "Color Gradient", "", PinTypeGradient);
  }
  cpu_image_ = imgCreate(kRampTexels, 1, GFXAPI::IMG_RGBA32F);
  Publish("txt color", kRampTexels, 1, GFXAPI::IMG_RGBA32F, kTextureGeneratorPinFlags);
}

void texgen4pointrampfx::Generate(Timestep) {
  GenerateLabel label(*this);
  const float v[4] = {v0.value[0], v1.value[0], v2.value[0], v3.value[0]};
  texgen4pointramp_table(v, texgen4pointramp_mode(interpolation_type.value[0]), values_);
  if (!cpu_image_ || !cpu_image_->pixels) return;
  auto* texels = reinterpret_cast<float*>(cpu_image_->pixels);
  for (uint32_t i = 0; i < kRampTexels; ++i)
    for (uint32_t c = 0; c < 4; ++c) texels[i * 4 + c] = values_[i];
  if (image()) txtUpload(image(), cpu_image_.get(), 0);
}
