/*
 * Applies five vertex modifiers on the CPU, one vertex at a time. A modifier wraps the raw bytes
 * in a Block, reads fields at the offsets of that block's namespace and edits the Vertex in place,
 * so running several on one vertex chains them in call order. twist and gerstner_waves enter their
 * working space through the matrix at byte 0 and leave it through the one at byte 64; the others
 * start from the vertex values as they stand. gradient_texels prepares the row that colorize
 * samples.
 */
#pragma once
// C++ twins of the twist, Gerstner waves, quantize, UV and colorize includes
// (shaders/vertex_modifiers/*_modifier.glsl), step for step. They read the block as the
// member wrote it (the bytes its buffer uploads), so a writer whose offsets missed the
// GLSL structure shows up here too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "components/modifiers/twist_waves_modifiers.h"
#include "components/modifiers/vertex_attribute_modifiers.h"
#include "engine/api/image/image.h"
#include "engine/core/gradient.h"
#include "vertex_reference.h"

namespace rewrite_reference {

using vertex_reference::Block;
using vertex_reference::V3;

struct Vertex {
  V3 pos;
  V3 normal{0, 0, 1};
  float color[4] = {1, 1, 1, 1};
  float uv0[2] = {0, 0};
};

inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }
inline V3 mix(V3 a, V3 b, float t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t), mix(a.z, b.z, t)}; }

// Rodrigues rotation of v about k by t radians. k must have unit length, or the cross and dot
// terms distort the result.
inline V3 twist_rotate(V3 v, V3 k, float t) {
  const float c = std::cos(t), s = std::sin(t);
  return v * c + cross(k, v) * s + k * (dot(k, v) * (1.0f - c));
}

inline void twist(const uint8_t* bytes, const float* curve, Vertex& v) {
  using namespace twist_block;
  using vertex_reference::transform_point;
  using vertex_reference::transform_vector;
  const Block b{bytes};
  const V3 g = transform_point(b.m(0), v.pos);
  const V3 k = vertex_reference::safe_normalize(b.v3(kAxis));
  // The angle grows with distance along the axis: kAngle 0.5 at 2 units gives 1 radian, while the
  // plane through the origin stays unturned.
  const float theta = b.f(kAngle) * dot(g, k);
  const float weight = vertex_reference::falloff(g, b.v3(kRadius), b.i(kFalloffRow), b.i(kInverseFalloff), curve);
  const V3 n = transform_vector(b.m(0), v.normal);
  V3 turned, turned_normal;
  // Mode 1 moves straight from the unturned to the fully turned point, cutting inside the arc: a
  // half turn at weight 0.5 lands on the axis. Other modes scale the angle, which keeps the
  // distance from the axis.
  if (b.i(kBlendMode) == 1) {
    turned = mix(g, twist_rotate(g, k, theta), weight);
    turned_normal = mix(n, twist_rotate(n, k, theta), weight);
  } else {
    turned = twist_rotate(g, k, theta * weight);
    turned_normal = twist_rotate(n, k, theta * weight);
  }
  v.pos = transform_point(b.m(64), turned);
  const V3 normal = vertex_reference::safe_normalize(transform_vector(b.m(64), turned_normal));
  // A normal that collapses to zero length is dropped and the vertex keeps the one it had.
  if (dot(normal, normal) > 0.0f) v.normal = normal;
}

inline void gerstner_waves(const uint8_t* bytes, float factor, Vertex& v) {
  using namespace gerstner_block;
  const Block b{bytes};
  const V3 g = vertex_reference::transform_point(b.m(0), v.pos);
  const V3 scaled = g * b.v3(kDomainScale);
  const float qx = scaled.x, qz = scaled.z;
  V3 d;
  float wave_length = b.f(kWaveLength);
  const int32_t count = b.i(kOctaves);
  for (int32_t o = 0; o < count; ++o) {
    // Guards the division by wave_length. A skipped octave still scales the length below, so the
    // series carries on.
    if (wave_length > 1e-6f) {
      // Directions repeat after 64 octaves. One word packs two half floats, x high and z low:
      // 0x3C000000 is the direction (1, 0).
      const uint32_t word = static_cast<uint32_t>(b.i(kDirections + 4 * static_cast<uint32_t>(o % 64)));
      const float dx = imgHalfToFloat(static_cast<uint16_t>(word >> 16));
      const float dz = imgHalfToFloat(static_cast<uint16_t>(word & 0xFFFFu));
      const float k = 6.28318530718f / wave_length;
      const float f = k * (dx * qx + dz * qz) + b.f(kPhase);
      const float amplitude = 1.0f / k;
      const float horizontal = b.f(kSteepness) * amplitude * std::cos(f);
      d.x += horizontal * dx;
      d.z += horizontal * dz;
      d.y += amplitude * std::sin(f);
    }
    wave_length *= b.f(kOctaveScale);
  }
  v.pos = v.pos + vertex_reference::transform_vector(b.m(64), d * b.v3(kStrength)) * factor;
}

inline float quantize_axis(float value, float step, float offset, int32_t chosen) {
  if (chosen != 1 || step == 0.0f) return value;
  // Rounds to the nearest step counted from offset, halves going up: with step 1 and offset 0, 2.5
  // becomes 3 and -2.5 becomes -2.
  return std::floor((value - offset) / step + 0.5f) * step + offset;
}

inline void quantize(const uint8_t* bytes, float factor, Vertex& v) {
  using namespace quantize_block;
  const Block b{bytes};
  const V3 step = b.v3(kStep), offset = b.v3(kOffset);
  const V3 s{quantize_axis(v.pos.x, step.x, offset.x, b.i(kQuantizeX)),
             quantize_axis(v.pos.y, step.y, offset.y, b.i(kQuantizeY)),
             quantize_axis(v.pos.z, step.z, offset.z, b.i(kQuantizeZ))};
  v.pos = mix(v.pos, s, b.f(kFactor) * factor);
}

inline void uv(const uint8_t* bytes, Vertex& v) {
  using namespace uv_block;
  const Block b{bytes};
  const V3 p = v.pos;
  float a = p.x, c = p.y;
  const int32_t mode = b.i(kOverrideMode);
  if (mode == 1) {
    a = p.y;
    c = p.z;
  } else if (mode == 2) {
    a = p.x;
    c = p.z;
  } else if (mode == 3) {
    // Maps the angle around y from -pi..pi to 0..1, so +x gives 0.5 and +z gives 0.75. GLSL leaves
    // atan(0, 0) undefined, hence the fixed value on the axis.
    a = (p.x != 0.0f || p.z != 0.0f) ? std::atan2(p.z, p.x) / 6.28318530718f + 0.5f : 0.5f;
    c = p.y;
  }
  const Matrix u = b.m(kTransform);
  const float out[2] = {u.at(0, 0) * a + u.at(0, 1) * c + u.at(0, 3), u.at(1, 0) * a + u.at(1, 1) * c + u.at(1, 3)};
  for (int k = 0; k < 2; ++k) v.uv0[k] = b.i(kOverrideOriginal) == 1 ? out[k] : v.uv0[k] + out[k];
}

// gradient_row: the 128 texels (rgba) of the block's gradient row, null without one.
inline void colorize(const uint8_t* bytes, const float* gradient_row, float factor, Vertex& v) {
  using namespace colorize_block;
  const Block b{bytes};
  V3 base = b.v3(kColor);
  if (b.i(kUseGradient) == 1 && b.i(kGradientRow) >= 0 && gradient_row) {
    const float x = std::clamp(factor, 0.0f, 1.0f) * 127.0f;
    // Capping j at 126 keeps the right neighbour inside the row: factor 1 gives x = 127, j = 126
    // and w = 1, which is the last texel.
    const int j = std::min(static_cast<int>(std::floor(x)), 126);
    const float w = x - static_cast<float>(j);
    const float* p = gradient_row + 4 * j;
    base = {mix(p[0], p[4], w), mix(p[1], p[5], w), mix(p[2], p[6], w)};
  }
  const V3 rgb{v.color[0], v.color[1], v.color[2]};
  V3 c = base;
  float a = b.f(kAlpha);
  if (b.i(kMixingMode) == 1) {
    c = rgb * base;
    a = v.color[3] * b.f(kAlpha);
  } else if (b.i(kMixingMode) == 2) {
    c = rgb + base;
    a = v.color[3] + b.f(kAlpha);
  }
  const V3 mixed = mix(rgb, c, b.f(kColorBlend) * factor);
  v.color[0] = mixed.x;
  v.color[1] = mixed.y;
  v.color[2] = mixed.z;
  v.color[3] = mix(v.color[3], a, b.f(kAlphaBlend) * factor);
}

// A gradient's baked row as floats (rgba per texel), as the device reads it.
inline std::vector<float> gradient_texels(const GradientData& gradient) {
  uint16_t halves[kGradientTextureWidth * 4];
  // Four half floats per texel. colorize reads as far as texel 127, so the baked width must be at
  // least 128.
  gradientBakeRow(gradient, halves);
  std::vector<float> texels(kGradientTextureWidth * 4);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = imgHalfToFloat(halves[i]);
  return texels;
}

}  // namespace rewrite_reference
