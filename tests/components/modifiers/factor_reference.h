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

namespace reference {

// The twin of shaders/modifier_factor/simplex_noise_3d.glsl.
inline uint32_t simplex_noise_hash(int32_t x, int32_t y, int32_t z) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^
               static_cast<uint32_t>(z) * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

inline float simplex_noise_corner(const int32_t c[3], const float o[3]) {
  float t = 0.6f - (o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
  if (t <= 0.0f) return 0.0f;
  t *= t;
  const uint32_t k = simplex_noise_hash(c[0], c[1], c[2]) % 12u;
  const float a = (k & 1u) ? -1.0f : 1.0f;
  const float b = (k & 2u) ? -1.0f : 1.0f;
  float g[3] = {0, a, b};
  if (k < 4u) {
    g[0] = a;
    g[1] = b;
    g[2] = 0;
  } else if (k < 8u) {
    g[0] = a;
    g[1] = 0;
    g[2] = b;
  }
  return t * t * (g[0] * o[0] + g[1] * o[1] + g[2] * o[2]);
}

inline float simplex_noise_3d(float px, float py, float pz) {
  const float F3 = 1.0f / 3.0f, G3 = 1.0f / 6.0f;
  const float s = (px + py + pz) * F3;
  const int32_t i[3] = {static_cast<int32_t>(std::floor(px + s)), static_cast<int32_t>(std::floor(py + s)),
                        static_cast<int32_t>(std::floor(pz + s))};
  const float t = static_cast<float>(i[0] + i[1] + i[2]) * G3;
  const float x0[3] = {px - (static_cast<float>(i[0]) - t), py - (static_cast<float>(i[1]) - t),
                       pz - (static_cast<float>(i[2]) - t)};
  int32_t i1[3], i2[3];
  auto set = [](int32_t* v, int32_t a, int32_t b, int32_t c) { v[0] = a, v[1] = b, v[2] = c; };
  if (x0[0] >= x0[1]) {
    if (x0[1] >= x0[2]) set(i1, 1, 0, 0), set(i2, 1, 1, 0);
    else if (x0[0] >= x0[2]) set(i1, 1, 0, 0), set(i2, 1, 0, 1);
    else set(i1, 0, 0, 1), set(i2, 1, 0, 1);
  } else {
    if (x0[1] < x0[2]) set(i1, 0, 0, 1), set(i2, 0, 1, 1);
    else if (x0[0] < x0[2]) set(i1, 0, 1, 0), set(i2, 0, 1, 1);
    else set(i1, 0, 1, 0), set(i2, 1, 1, 0);
  }
  float x1[3], x2[3], x3[3];
  int32_t c1[3], c2[3], c3[3];
  for (int k = 0; k < 3; ++k) {
    x1[k] = x0[k] - static_cast<float>(i1[k]) + G3;
    x2[k] = x0[k] - static_cast<float>(i2[k]) + 2.0f * G3;
    x3[k] = x0[k] - 1.0f + 3.0f * G3;
    c1[k] = i[k] + i1[k];
    c2[k] = i[k] + i2[k];
    c3[k] = i[k] + 1;
  }
  const float n = simplex_noise_corner(i, x0) + simplex_noise_corner(c1, x1) + simplex_noise_corner(c2, x2) +
                  simplex_noise_corner(c3, x3);
  return 32.0f * n;
}

}  // namespace reference
