/*
 * Plain CPU functions that recompute modifier factors for one element at a time, taking their
 * parameters as arguments and sharing no state. The normal and mesh proximity functions compute a
 * value and finish in combine, which merges it with the incoming factor, while the frustum
 * function returns 0 or 1 directly. The noise sums four simplex corners, each with a hashed
 * gradient, and mesh proximity runs every triangle through the closest-point function. Since some
 * results are compared exactly, the order and grouping of float operations matter: an
 * algebraically equal rewrite can change the last bit.
 */
#pragma once
// C++ twins of the modifier factor GLSL (shaders/modifier_factor/*, commons_curves.glsl):
// the same steps in the same float operations, so the device's results are compared
// exactly where the GLSL marks its arithmetic precise, and within a stated tolerance
// elsewhere.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace reference {

inline float mul_add(float f, float multiply, float add) { return f * multiply + add; }

// A bound applies only when its flag is exactly 1. The upper bound runs last and so wins when the
// bounds cross: f = 0, lower = 3, upper = 2 goes 0, 3, 2.
inline float clamp_factor(float f, float lower, float upper, int32_t lower_on, int32_t upper_on) {
  if (lower_on == 1) f = f < lower ? lower : f;
  if (upper_on == 1) f = f > upper ? upper : f;
  return f;
}

inline float wrap(float f, float lo, float hi) {
  // Negated so that a NaN bound also returns lo, as an empty or reversed range does, before the
  // division by range.
  if (!(hi > lo)) return lo;
  const float range = hi - lo;
  const float x = f - lo;
  // floor rounds toward negative infinity, so values below lo wrap from the top: f = -1 in 0..4
  // gives -1 - 4 * -1 = 3. f = hi lands on lo.
  const float r = x - range * std::floor(x / range);
  return lo + r;
}

struct RangeRemap {
  float input_min = 0, input_max = 1, output_min = 0, output_max = 1;
  // Modes as range_remap reads them: 1 repeats, 2 extrapolates, 3 gives 0, 4 gives 1, and other
  // values, the default 0 included, hold the output bound on that side.
  int32_t min_mode = 0, max_mode = 0;
};

inline float range_remap(const RangeRemap& p, float f) {
  // An empty or reversed input range becomes a step at input_min, which avoids dividing by zero.
  if (!(p.input_max > p.input_min)) return f < p.input_min ? p.output_min : p.output_max;
  float t = (f - p.input_min) / (p.input_max - p.input_min);
  // Inputs inside the range, both bounds included, keep mode 2 and so always reach the plain
  // interpolation at the end.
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
  // Repeats the ramp in the same direction on both sides: with input 0..1, t = 1.25 becomes 0.25
  // and t = -0.25 becomes 0.75.
  if (mode == 1)
    t = t - std::floor(t);
  else if (mode != 2)
    return bound;
  return p.output_min + t * (p.output_max - p.output_min);
}

// Mode 0 and unknown modes pass the incoming factor through and ignore value.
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
  // Capped at 126 so that j + 1 stays within the 128 texels: u = 1 gives x = 127, j = 126, w = 1,
  // which is the last texel.
  const int j = std::min(static_cast<int>(std::floor(x)), 126);
  const float w = x - static_cast<float>(j);
  return texels[j] + (texels[j + 1] - texels[j]) * w;
}

}  // namespace reference

namespace reference {

// The twin of shaders/modifier_factor/simplex_noise_3d.glsl.
inline uint32_t simplex_noise_hash(int32_t x, int32_t y, int32_t z) {
  // The casts come before the products because unsigned arithmetic wraps, while signed overflow is
  // undefined; negative lattice coordinates are therefore valid input.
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
  // Beyond a squared distance of 0.6 a corner adds nothing; without this cut the later even power
  // would turn negative t into a positive weight.
  if (t <= 0.0f) return 0.0f;
  t *= t;
  // Picks one of twelve gradients with two components of ±1 and one zero; k / 4 selects the zero
  // axis. k = 5 gives a = -1, b = 1 and so (-1, 0, 1).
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
  // Skews the point onto a cubic grid to find its cell; t below undoes the skew, so x0 is the
  // offset from the cell's first corner in the original space.
  const float s = (px + py + pz) * F3;
  const int32_t i[3] = {static_cast<int32_t>(std::floor(px + s)), static_cast<int32_t>(std::floor(py + s)),
                        static_cast<int32_t>(std::floor(pz + s))};
  const float t = static_cast<float>(i[0] + i[1] + i[2]) * G3;
  const float x0[3] = {px - (static_cast<float>(i[0]) - t), py - (static_cast<float>(i[1]) - t),
                       pz - (static_cast<float>(i[2]) - t)};
  int32_t i1[3], i2[3];
  auto set = [](int32_t* v, int32_t a, int32_t b, int32_t c) { v[0] = a, v[1] = b, v[2] = c; };
  // Ranks the offsets to choose the tetrahedron: i1 steps along the largest axis, i2 adds the
  // second largest. x0 = (0.5, 0.25, 0) gives (1, 0, 0), then (1, 1, 0).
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
    // Each lattice step moves a corner by 1 on its axis and back by G3 on all three through the
    // unskew, hence one, two and three times G3.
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

namespace reference {

struct V3 {
  float x = 0, y = 0, z = 0;
};
inline V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 scale(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(V3 a) { return std::sqrt(dot(a, a)); }

// The twin of shaders/modifier_factor/normal_factor_inl.comp for the Per Instance scope
// (the normal as the element has it).
inline float normal_factor(V3 normal, V3 direction, int32_t wrap_around, int32_t mode, float incoming) {
  const float ln = length(normal), ld = length(direction);
  // A zero-length normal or direction counts as perpendicular (d = 0) instead of dividing by zero;
  // with wrap_around that still yields 0.5.
  const float d = (ln > 0.0f && ld > 0.0f) ? dot(scale(normal, 1.0f / ln), scale(direction, 1.0f / ld)) : 0.0f;
  const float value = wrap_around != 0 ? (d + 1.0f) * 0.5f : std::max(d, 0.0f);
  return combine(mode, incoming, value);
}

// The twin of shaders/modifier_factor/frustum_cull_factor_inl.comp. Matrices are
// row-major 16 floats (translation in the fourth column), as the block holds them.
inline float frustum_cull_factor(const float element_to_world[16], const float view[16], const float projection[16],
                                 float radius, V3 position) {
  auto apply = [](const float* m, V3 p) {
    return V3{m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
              m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
  };
  const V3 center = apply(element_to_world, position);
  float c[16];  // projection x view
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) {
      c[r * 4 + k] = 0.0f;
      for (int j = 0; j < 4; ++j) c[r * 4 + k] += projection[r * 4 + j] * view[j * 4 + k];
    }
  auto row = [&c](int r) { return std::array<float, 4>{c[r * 4], c[r * 4 + 1], c[r * 4 + 2], c[r * 4 + 3]}; };
  auto plus = [](std::array<float, 4> a, std::array<float, 4> b, float s) {
    return std::array<float, 4>{a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2], a[3] + s * b[3]};
  };
  // Adding or subtracting rows of projection x view gives the world-space planes, positive inside.
  // The near plane is row 2 alone, which matches clip depth from 0 to w.
  const std::array<float, 4> planes[6] = {plus(row(3), row(0), 1), plus(row(3), row(0), -1), plus(row(3), row(1), 1),
                                          plus(row(3), row(1), -1), row(2),                   plus(row(3), row(2), -1)};
  for (const auto& plane : planes) {
    const float len = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    // A plane without a normal cannot reject anything and has no length to divide by; with
    // all-zero matrices every plane is skipped and the result is 1.
    if (len == 0.0f) continue;
    const float distance = (plane[0] * center.x + plane[1] * center.y + plane[2] * center.z + plane[3]) / len;
    // Dividing by len made distance a world length comparable with radius. A sphere that just
    // touches a plane from outside is kept.
    if (distance < -radius) return 0.0f;
  }
  return 1.0f;
}

// The point of triangle (a, b, c) nearest to p (the twin of mesh_proximity_closest_point).
inline V3 closest_point_on_triangle(V3 p, V3 a, V3 b, V3 c) {
  const V3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const float d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return a;
  const V3 bp = sub(p, b);
  const float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return b;
  const float vc = d1 * d4 - d3 * d2;
  // Edge ab: the fraction is how far p projects along it. a = (0,0,0), b = (4,0,0), c = (0,4,0), p
  // = (1,-2,0) gives d1 = 4, d3 = -12, so 4 / 16 and the point (1,0,0).
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return add(a, scale(ab, d1 / (d1 - d3)));
  const V3 cp = sub(p, c);
  const float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return add(a, scale(ac, d2 / (d2 - d6)));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
    return add(b, scale(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  // Reached when no corner or edge region matched; va, vb and vc divided by their sum are the
  // barycentric weights of a, b and c.
  const float denom = va + vb + vc;
  if (denom == 0.0f) return a;
  return add(a, add(scale(ab, vb / denom), scale(ac, vc / denom)));
}

struct MeshProximity {
  int32_t mode = 0;
  float multiplier = 1.0f;
  int32_t normalize = 0;
  int32_t inverse = 0;
  // Divisor used only with normalize, and not a limit: a distance of 150 over 100 gives 1.5.
  float max_range = 100.0f;
};

// The twin of modifier_factor_mesh_proximity over a triangle list (world corners);
// no triangle leaves the computed value 0.
inline float mesh_proximity_factor(const MeshProximity& p, const std::vector<std::array<V3, 3>>& triangles, V3 position,
                                   float incoming) {
  // Negative means no triangle seen yet, since a distance cannot be below 0.
  float best = -1.0f;
  for (const auto& t : triangles) {
    const float d = length(sub(position, closest_point_on_triangle(position, t[0], t[1], t[2])));
    if (best < 0.0f || d < best) best = d;
  }
  float value = 0.0f;
  if (best >= 0.0f) {
    value = p.normalize != 0 ? best / p.max_range : best;
    // Runs after normalizing and before the multiplier: distance 50, range 100, multiplier 3 gives
    // 0.5, then 1 / 1.5, then 2.
    if (p.inverse != 0) value = 1.0f / (1.0f + value);
    value *= p.multiplier;
  }
  // Also runs when there was no triangle, so mode 4 then turns the incoming factor into 0 rather
  // than leaving it alone.
  return combine(p.mode, incoming, value);
}

}  // namespace reference
