#pragma once
// C++ twins of the modifier factor GLSL (shaders/modifier_factor/*, commons_curves.glsl):
// the same steps in the same float operations, so the device's results are compared
// exactly where the GLSL marks its arithmetic precise, and within a stated tolerance
// elsewhere.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace reference {

inline float mul_add(float f, float multiply, float add) { return f * multiply + add; }

inline float clamp_factor(float f, float lower, float upper, int32_t lower_on, int32_t upper_on) {
  if (lower_on == 1) f = f < lower ? lower : f;
  if (upper_on == 1) f = f > upper ? upper : f;
  return f;
}

inline float wrap(float f, float lo, float hi) {
  if (!(hi > lo)) return lo;
  const float range = hi - lo;
  const float x = f - lo;
  const float r = x - range * std::floor(x / range);
  return lo + r;
}

struct RangeRemap {
  float input_min = 0, input_max = 1, output_min = 0, output_max = 1;
  int32_t min_mode = 0, max_mode = 0;
};

inline float range_remap(const RangeRemap& p, float f) {
  if (!(p.input_max > p.input_min)) return f < p.input_min ? p.output_min : p.output_max;
  float t = (f - p.input_min) / (p.input_max - p.input_min);
  int32_t mode = 2;
  float bound = p.output_min;
  if (f < p.input_min) {
    mode = p.min_mode;
  } else if (f > p.input_max) {
    mode = p.max_mode;
    bound = p.output_max;
  }
  if (mode == 3) return 0.0f;
  if (mode == 4) return 1.0f;
  if (mode == 1)
    t = t - std::floor(t);
  else if (mode != 2)
    return bound;
  return p.output_min + t * (p.output_max - p.output_min);
}

inline float combine(int32_t mode, float incoming, float value) {
  switch (mode) {
    case 1: return value;
    case 2: return incoming + value;
    case 3: return incoming - value;
    case 4: return incoming * value;
    default: return incoming;
  }
}

// The row's value at u: linear between texels j / 127; row < 0 gives u. texels holds
// the 128 values of the row.
inline float curve_sample(int32_t row, float u, const float* texels) {
  if (row < 0) return u;
  const float x = std::clamp(u, 0.0f, 1.0f) * 127.0f;
  const int j = std::min(static_cast<int>(std::floor(x)), 126);
  const float w = x - static_cast<float>(j);
  return texels[j] + (texels[j + 1] - texels[j]) * w;
}

}  // namespace reference
