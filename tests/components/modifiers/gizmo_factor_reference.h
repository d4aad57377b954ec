/*
 * Evaluates each factor on the CPU from the raw bytes of a parameter block. The noise, plane and
 * radial paths bring the position into the chosen scope, carry it through the block's matrix into
 * gizmo space, reduce it to one scalar and pass that with the incoming factor to
 * reference::combine. From-position skips the scope step. No state is kept between calls, so the
 * caller must supply the texels of the curve the block was uploaded with.
 */
#pragma once
// C++ twins of the noise, distance plane, distance radial and from-position factor
// includes (shaders/modifier_factor/*_factor_inl.comp), step for step in float, reading
// the block bytes the components upload. The device may fuse multiply-adds, so results
// agree within a small tolerance rather than bit for bit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "components/modifiers/gizmo_factors.h"
#include "factor_reference.h"

namespace gizmo_reference {

using reference::V3;

// A block's fields, by offset.
inline float f32(const uint8_t* block, uint32_t offset) {
  float v;
  // Copying the bytes avoids the alignment and aliasing rules that a cast from a byte pointer to
  // float would break.
  std::memcpy(&v, block + offset, 4);
  return v;
}
inline int32_t i32(const uint8_t* block, uint32_t offset) {
  int32_t v;
  std::memcpy(&v, block + offset, 4);
  return v;
}
inline V3 v3(const uint8_t* block, uint32_t offset) {
  return {f32(block, offset), f32(block, offset + 4), f32(block, offset + 8)};
}

// p through the 4x4 row-major matrix at offset (translation in the fourth column).
inline V3 transform(const uint8_t* block, uint32_t offset, V3 p) {
  float m[16];
  // All 16 floats are copied but the last row goes unused: the transform is affine, with no divide
  // by w.
  std::memcpy(m, block + offset, 64);
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}
inline V3 transform(const Matrix& m, V3 p) {
  // Relies on Matrix beginning with its 16 floats in the same row-major order as the block.
  return transform(reinterpret_cast<const uint8_t*>(&m), 0, p);
}

// modifier_factor_scope_position: Global carries p by local_to_world (instance x model).
inline V3 scope_position(int32_t scope, V3 p, const Matrix& local_to_world) {
  return scope == 1 ? transform(local_to_world, p) : p;
}

// --- Noise kinds, each in [0, 1] -------------------------------------------------------------

inline float simplex(V3 q) { return 0.5f + 0.5f * std::clamp(reference::simplex_noise_3d(q.x, q.y, q.z), -1.0f, 1.0f); }

inline float simplex2(V3 q) {
  const float n = reference::simplex_noise_3d(q.x, q.y, q.z) +
                  0.5f * reference::simplex_noise_3d(2.0f * q.x + 17.31f, 2.0f * q.y - 9.27f, 2.0f * q.z + 5.13f);
  // The octave weights 1 and 0.5 sum to 1.5, so the division restores [-1, 1]: n = 0.75 gives 0.5,
  // then 0.75.
  return 0.5f + 0.5f * std::clamp(n / 1.5f, -1.0f, 1.0f);
}

inline float voronoi(V3 q) {
  // Floor, because a bare cast truncates towards zero: -0.25 belongs to cell -1, not 0.
  const int32_t bx = static_cast<int32_t>(std::floor(q.x)), by = static_cast<int32_t>(std::floor(q.y)),
                bz = static_cast<int32_t>(std::floor(q.z));
  float nearest = 1.0e30f;
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        const int32_t c[3] = {bx + x, by + y, bz + z};
        // One hash supplies three 10-bit fractions, at most 1023/1024 each, so a feature point
        // stays within its own cell.
        const uint32_t h = reference::simplex_noise_hash(c[0], c[1], c[2]);
        const V3 feature{static_cast<float>(c[0]) + static_cast<float>(h & 1023u) * (1.0f / 1024.0f),
                         static_cast<float>(c[1]) + static_cast<float>((h >> 10) & 1023u) * (1.0f / 1024.0f),
                         static_cast<float>(c[2]) + static_cast<float>((h >> 20) & 1023u) * (1.0f / 1024.0f)};
        const V3 d = reference::sub(feature, q);
        nearest = std::min(nearest, reference::dot(d, d));
      }
  // Squared distances order the same way, so one root at the end is enough. The nearest feature
  // can lie further than 1 away, hence the cap.
  return std::min(std::sqrt(nearest), 1.0f);
}

// The kind a published variant computes (0 Simplex, 1 Simplex2, 2 Voronoi).
inline float noise_kind(int variant, V3 q) { return variant == 1 ? simplex2(q) : variant == 2 ? voronoi(q) : simplex(q); }

// --- The four factors over their uploaded blocks ------------------------------------------------

inline V3 noise_domain(const uint8_t* block, V3 position, const Matrix& local_to_world = matIdentity()) {
  using namespace noise_factor_block;
  const V3 g = transform(block, kMatrix, scope_position(i32(block, kInfluenceScope), position, local_to_world));
  const V3 scale = v3(block, kDomainScale), offset = v3(block, kDomainOffset);
  // Scale and offset act along the gizmo's axes, after its matrix.
  return {g.x * scale.x + offset.x, g.y * scale.y + offset.y, g.z * scale.z + offset.z};
}

inline float noise_factor(int variant, const uint8_t* block, V3 position, float incoming,
                          const Matrix& local_to_world = matIdentity()) {
  using namespace noise_factor_block;
  const float value =
      noise_kind(variant, noise_domain(block, position, local_to_world)) * f32(block, kValueScale) +
      f32(block, kValueOffset);
  return reference::combine(i32(block, kModifierFunction), incoming, value);
}

// curve: the 128 texels of the falloff row.
inline float falloff_value(float t, int32_t row, int32_t inverse, const float* curve) {
  // The curve is read backwards: t = 0 samples its end and t >= 1 its start. Negative t clamps to
  // 0, so points behind an unmirrored, unrepeated plane get the same value as points on it.
  const float value = reference::curve_sample(row, 1.0f - std::clamp(t, 0.0f, 1.0f), curve);
  return inverse == 1 ? 1.0f - value : value;
}

inline float distance_plane(const uint8_t* block, const float* curve, V3 position, float incoming,
                            const Matrix& local_to_world = matIdentity()) {
  using namespace distance_plane_block;
  float d = transform(block, kMatrix, scope_position(i32(block, kInfluenceScope), position, local_to_world)).z;
  // Mirroring must precede repetition: -0.25 becomes 0.25 and stays there, while repetition alone
  // gives 0.75. In the other order mirroring would do nothing, as the fraction is never negative.
  if (i32(block, kMirrorDomain) == 1) d = std::fabs(d);
  if (i32(block, kRepeatDomain) == 1) d = d - std::floor(d);
  const float value = falloff_value(d, i32(block, kFalloffRow), i32(block, kInverseFalloff), curve);
  return reference::combine(i32(block, kModifierFunction), incoming, value);
}

inline float radial_repeat(float c, int32_t repeat) { return repeat == 1 ? c - 2.0f * std::floor((c + 1.0f) * 0.5f) : c; }

inline float distance_radial(const uint8_t* block, const float* curve, V3 position, float incoming,
                             const Matrix& local_to_world = matIdentity()) {
  using namespace distance_radial_block;
  V3 g = transform(block, kMatrix, scope_position(i32(block, kInfluenceScope), position, local_to_world));
  // Axes wrap before the length is taken, so each repeated cell measures from its own centre.
  g = {radial_repeat(g.x, i32(block, kRepeatX)), radial_repeat(g.y, i32(block, kRepeatY)),
       radial_repeat(g.z, i32(block, kRepeatZ))};
  const float value = falloff_value(reference::length(g), i32(block, kFalloffRow), i32(block, kInverseFalloff), curve);
  return reference::combine(i32(block, kModifierFunction), incoming, value);
}

inline float from_position(const uint8_t* block, V3 position, float incoming) {
  using namespace from_position_block;
  // The x coordinate goes in unclamped, and no influence scope is read.
  return reference::combine(i32(block, kModifierFunction), incoming, transform(block, kMatrix, position).x);
}

}  // namespace gizmo_reference
