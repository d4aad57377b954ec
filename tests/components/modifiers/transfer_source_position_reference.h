#pragma once
// C++ twins of the transfer, index, property and position-source factor includes
// (shaders/modifier_factor/{curve,wave}_transfer, instance_id, hash, from_color,
// from_particle_property, {shift,quantize}_position): the same steps in the same float
// operations, so the device's results are compared exactly where the GLSL marks its
// arithmetic precise (the sine within a tolerance, the curve within half-float steps).
#include <cmath>
#include <cstdint>

#include "factor_reference.h"

namespace reference {

// Curve Transfer over the 128 texels of its baked row (row < 0: the identity).
inline float curve_transfer(float f, int32_t row, const float* texels, float input_min, float input_max,
                            float amplitude, float base) {
  float u;
  if (input_max > input_min)
    u = (f - input_min) / (input_max - input_min);
  else
    u = f < input_min ? 0.0f : 1.0f;
  return curve_sample(row, u, texels) * amplitude + base;
}

inline float fract(float x) { return x - std::floor(x); }

// The wave of type at t, in [0, 1]; types other than 1 and 2 are the sine.
inline float wave_value(int32_t type, float t) {
  if (type == 1) {
    const float tri = 4.0f * std::fabs(fract(t - 0.25f) - 0.5f) - 1.0f;
    return 0.5f + 0.5f * tri;
  }
  if (type == 2) return fract(t) < 0.5f ? 1.0f : 0.0f;
  return 0.5f + 0.5f * std::sin(6.28318530717958647692f * t);
}

inline float wave_transfer(float f, int32_t type, int32_t modulate, float frequency, float phase, float amplitude,
                           float base) {
  const float t = f * frequency + phase;
  float w = wave_value(type, t);
  if (modulate != 0) w = w * f;
  return w * amplitude + base;
}

// mod(x * multiplier, range) + base; base alone when range <= 0 or NaN.
inline float index_shaped(float x, float multiplier, float range, float base) {
  if (!(range > 0.0f)) return base;
  const float scaled = x * multiplier;
  const float wrapped = scaled - range * std::floor(scaled / range);
  return wrapped + base;
}

inline float instance_id(int32_t id, int32_t mode, float multiplier, float range, float base, float incoming) {
  return combine(mode, incoming, index_shaped(static_cast<float>(id), multiplier, range, base));
}

inline uint32_t element_hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x21f0aaadu;
  x ^= x >> 15;
  x *= 0x735a2d97u;
  x ^= x >> 15;
  return x;
}

// The hash of the element index in [0, 1), exactly as the include forms it.
inline float element_hash01(int32_t element_id) {
  return static_cast<float>(element_hash(static_cast<uint32_t>(element_id)) >> 8) * (1.0f / 16777216.0f);
}

inline float hash_factor(int32_t element_id, int32_t mode, float multiplier, float range, float base,
                         float incoming) {
  return combine(mode, incoming, index_shaped(element_hash01(element_id), multiplier, range, base));
}

inline float from_color(const float color[4], const float weights[4], int32_t mode, float incoming) {
  const float v = color[0] * weights[0] + color[1] * weights[1] + color[2] * weights[2] + color[3] * weights[3];
  return combine(mode, incoming, v);
}

inline float particle_property(int32_t property, float age, float lifetime, int32_t generation, float multiplier,
                               int32_t mode, float incoming) {
  float value = age;
  if (property == 1)
    value = lifetime - age;
  else if (property == 2)
    value = static_cast<float>(generation);
  return combine(mode, incoming, value * multiplier);
}

inline float shift_axis(int32_t on, float p, float offset) { return on != 0 ? p + offset : p; }

// One axis of Quantize Position: the nearest grid point (halfway goes up); a step of 0,
// NaN or infinite leaves p.
inline float quantize_axis(int32_t on, float p, float step, float offset) {
  if (on == 0 || !(std::fabs(step) > 0.0f) || std::isinf(step)) return p;
  const float cells = std::floor((p - offset) / step + 0.5f);
  return offset + step * cells;
}

}  // namespace reference
