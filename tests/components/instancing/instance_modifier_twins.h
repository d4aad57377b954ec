/*
 * Recomputes in plain C++ what each modifier does to one Instance. A caller copies a member's
 * block with read_block, then passes it to the matching function, which edits the Instance in
 * place; factor_to_rotation needs only the factor. Curves and gradients come in as callables, so
 * the maths here knows nothing of textures. A chain of modifiers is modelled by calling the
 * functions on the same Instance in link order, since a later one sees the position, axes and
 * colour an earlier one left. Column 3 holds the translation; the 3x3 part travels through basis,
 * mul and set_basis.
 */
#pragma once
// C++ twins of the instance modifier includes (assets/shaders/instance_modifiers/): the
// same rules in single precision, from the same block bytes the components upload. The
// random values are integer hashes and agree bit for bit; results that pass through
// sin, cos, normalize, texture rows or fused multiply-adds agree within a small
// tolerance.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace twins {

// One instance as the includes see it: rows of the 3x4 transform, colour, hash, card.
struct Instance {
  float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  float color[4] = {1, 1, 1, 1};
  uint32_t hash = 0;
  uint32_t card = 0;
};

// [row][column]; columns are the instance's axes.
using Mat3 = std::array<std::array<float, 3>, 3>;

// The blocks as the GLSL structures lay them out (std140).
struct Randomizer {
  // In std140 a vec3 starts on a 16-byte boundary, so the scalar after each one fills its fourth
  // word; pad0 keeps position_range at byte 48.
  float position[3];
  int32_t curve_row;
  float half_extents[3];
  int32_t inverse_falloff;
  float position_base[3];
  int32_t pad0;
  float position_range[3];
  int32_t replace_rotation_scale;
  float rotation_base[3];
  int32_t replace_position;
  float rotation_range[3];
  int32_t randomization_input;
  float scale_base[3];
  int32_t gradient_row;
  float scale_range[3];
  float randomness;
};
static_assert(sizeof(Randomizer) == 128);

struct RandomizerV2 {
  int32_t replace_rotation_scale;
  int32_t pad0;
  int32_t replace_position;
  int32_t randomization_input;
  float position_base[3];
  float position_base_factor;
  float position_range[3];
  float position_range_factor;
  float rotation_base[3];
  float rotation_base_factor;
  float rotation_range[3];
  float rotation_range_factor;
  float scale_base[3];
  float scale_base_factor;
  float scale_range[3];
  float scale_range_factor;
};
static_assert(sizeof(RandomizerV2) == 112);

struct LookAt {
  float position[3];
  int32_t look_away;
  int32_t axis;
};
// The size stays 20, not rounded up to 32, so read_block copies no more than a 20-byte block
// holds.
static_assert(sizeof(LookAt) == 20);

struct FactorToColor {
  float color[3];
  int32_t use_gradient;
  int32_t gradient_row;
  int32_t mixing_mode;
};
static_assert(sizeof(FactorToColor) == 24);

struct FactorToScale {
  float scale[3];
  int32_t mixing_mode;
};
static_assert(sizeof(FactorToScale) == 16);

struct FactorToFlipbook {
  float scale;
  int32_t cards;
};
static_assert(sizeof(FactorToFlipbook) == 8);

// The caller must supply at least sizeof(Block) bytes. Copying avoids any demand on the alignment
// of the source pointer.
template <typename Block>
Block read_block(const uint8_t* bytes) {
  Block b;
  std::memcpy(&b, bytes, sizeof(b));
  return b;
}

// A curve row's value at u (row < 0: u); a gradient row's colour at t.
using CurveSampler = std::function<float(int32_t row, float u)>;
using GradientSampler = std::function<void(int32_t row, float t, float rgb[3])>;

// Zero maps to zero, which is why random_unit hashes k + 1 and not k.
inline uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}
// Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1) and can't round
// up to 1.
inline float unit(uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }
inline uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Input 1 seeds from the bits of the current translation, 2 from the stored hash, anything else
// from the id. The constants keep the axes apart: without them equal x and y would cancel in the
// xor.
inline uint32_t seed(int32_t input, const Instance& in, uint32_t id) {
  if (input == 1)
    return hash(bits(in.m[0][3])) ^ hash(bits(in.m[1][3]) ^ 0x9e3779b9u) ^ hash(bits(in.m[2][3]) ^ 0x85ebca6bu);
  if (input == 2) return in.hash;
  return id;
}
// Each k gives its own draw from one seed, so leaving out one draw doesn't shift the others.
inline float random_unit(uint32_t s, uint32_t k) { return unit(hash(s ^ hash(k + 1u))); }
inline float random_signed(uint32_t s, uint32_t k) { return random_unit(s, k) * 2.0f - 1.0f; }

inline Mat3 basis(const Instance& in) {
  Mat3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = in.m[r][c];
  return m;
}
inline void set_basis(Instance& in, const Mat3& m) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) in.m[r][c] = m[r][c];
}
inline Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
  return out;
}
inline Mat3 diag(const float s[3]) { return Mat3{{{s[0], 0, 0}, {0, s[1], 0}, {0, 0, s[2]}}}; }
inline Mat3 identity() {
  const float one[3] = {1, 1, 1};
  return diag(one);
}
// Angles are in radians. The product is Ry * Rx * Rz, so a vector is turned about Z first, then X,
// then Y.
inline Mat3 euler(const float r[3]) {
  const float cx = std::cos(r[0]), sx = std::sin(r[0]);
  const float cy = std::cos(r[1]), sy = std::sin(r[1]);
  const float cz = std::cos(r[2]), sz = std::sin(r[2]);
  return Mat3{{{cy * cz + sy * sx * sz, sy * sx * cz - cy * sz, sy * cx},
               {cx * sz, cx * cz, -sx},
               {cy * sx * sz - sy * cz, cy * sx * cz + sy * sz, cy * cx}}};
}
inline float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline std::array<float, 3> column(const Mat3& m, int c) { return {m[0][c], m[1][c], m[2][c]}; }
// [v]x, so that skew(v) x w = v cross w.
inline Mat3 skew(const float v[3]) { return Mat3{{{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}}}; }
inline Mat3 add(const Mat3& a, const Mat3& b, float k) {
  Mat3 out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = a[r][c] + b[r][c] * k;
  return out;
}
// Rodrigues' formula, I + sin K + (1 - cos) K squared; it is a pure rotation only for a unit axis.
inline Mat3 axis_angle(const float axis[3], float angle) {
  const Mat3 k = skew(axis);
  return add(add(identity(), k, std::sin(angle)), mul(k, k), 1.0f - std::cos(angle));
}
// Rotation taking unit a onto unit b. The general form divides by 1 + c, which vanishes when the
// two are opposite, so that case becomes a half turn about an axis square to a. The hint picks
// that axis: a = +X, b = -X, hint = +Y gives diag(-1, 1, -1), which leaves Y in place.
inline Mat3 turn(const float a[3], const float b[3], const float hint[3]) {
  const float c = dot3(a, b);
  if (c < -0.999999f) {
    float k[3];
    const float along = dot3(hint, a);
    for (int i = 0; i < 3; ++i) k[i] = hint[i] - a[i] * along;
    // A hint parallel to a leaves nothing after the projection, so a is crossed with X, or with Y
    // when a already lies close to X.
    if (dot3(k, k) < 1e-12f) {
      const float other[3] = {std::fabs(a[0]) < 0.9f ? 1.0f : 0.0f, std::fabs(a[0]) < 0.9f ? 0.0f : 1.0f, 0.0f};
      k[0] = a[1] * other[2] - a[2] * other[1];
      k[1] = a[2] * other[0] - a[0] * other[2];
      k[2] = a[0] * other[1] - a[1] * other[0];
    }
    const float len = std::sqrt(dot3(k, k));
    for (float& v : k) v /= len;
    Mat3 out;
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) out[r][col] = 2.0f * k[r] * k[col] - (r == col ? 1.0f : 0.0f);
    return out;
  }
  const float v[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const Mat3 k = skew(v);
  return add(add(identity(), k, 1.0f), mul(k, k), 1.0f / (1.0f + c));
}

inline void randomizer(const Randomizer& p, Instance& in, uint32_t id, const CurveSampler& curve,
                       const GradientSampler& gradient) {
  // Taken before anything is edited: the falloff, the seed and the blend all start from the
  // incoming position.
  const float t[3] = {in.m[0][3], in.m[1][3], in.m[2][3]};
  const uint32_t s = seed(p.randomization_input, in, id);
  float n = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float d = std::fabs(t[k] - p.position[k]);
    const float h = std::fabs(p.half_extents[k]);
    // n is the largest offset as a share of the half extent, so surfaces of equal weight are
    // boxes. An offset of 3 with extent 4 gives 0.75 and, without a curve, weight 0.25. A zero
    // extent counts any offset on that axis as outside.
    if (d > 0.0f) n = std::max(n, h > 0.0f ? d / h : 2.0f);
  }
  float w = n <= 1.0f ? curve(p.curve_row, 1.0f - n) : 0.0f;
  if (p.inverse_falloff != 0) w = 1.0f - w;
  if (w == 0.0f) return;

  float vp[3], vr[3], vs[3], wr[3], ws[3];
  for (int k = 0; k < 3; ++k) {
    // Draws 0-2 serve position, 3-5 rotation, 6-8 scale and 9 the gradient. Randomness shrinks
    // only the ranges; the bases stay whole.
    vp[k] = p.position_base[k] + p.position_range[k] * random_signed(s, 0u + k) * p.randomness;
    vr[k] = p.rotation_base[k] + p.rotation_range[k] * random_signed(s, 3u + k) * p.randomness;
    vs[k] = p.scale_base[k] + p.scale_range[k] * random_signed(s, 6u + k) * p.randomness;
    wr[k] = vr[k] * w;
    // Scale fades from 1, not 0: a drawn scale of 2 at weight 0.25 gives 1.25.
    ws[k] = 1.0f + (vs[k] - 1.0f) * w;
  }
  for (int k = 0; k < 3; ++k) in.m[k][3] = p.replace_position != 0 ? t[k] + (vp[k] - t[k]) * w : t[k] + vp[k] * w;
  const Mat3 m = basis(in);
  if (p.replace_rotation_scale != 0) {
    const Mat3 to = mul(euler(vr), diag(vs));
    Mat3 out;
    // Blends the matrices element by element, so a partial weight is not a pure rotation: halfway
    // to a half turn an axis shrinks to nothing. The other branch weights the angles instead.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out[r][c] = m[r][c] + (to[r][c] - m[r][c]) * w;
    set_basis(in, out);
  } else {
    // The turn multiplies from the left, about the outer axes; the scale from the right, along the
    // instance's own axes.
    set_basis(in, mul(mul(euler(wr), m), diag(ws)));
  }
  if (p.gradient_row >= 0) {
    float c[3];
    gradient(p.gradient_row, random_unit(s, 9u), c);
    for (int k = 0; k < 3; ++k) in.color[k] = in.color[k] + (c[k] - in.color[k]) * w;
  }
}

inline void randomizer_v2(const RandomizerV2& p, Instance& in, uint32_t id) {
  const uint32_t s = seed(p.randomization_input, in, id);
  // Input 3 zeroes the draws, leaving base times factor: 1.5 with factor 2 is exactly 3.
  const bool none = p.randomization_input == 3;
  float vp[3], vr[3], vs[3];
  for (int k = 0; k < 3; ++k) {
    const float rp = none ? 0.0f : random_signed(s, 0u + k);
    const float rr = none ? 0.0f : random_signed(s, 3u + k);
    const float rs = none ? 0.0f : random_signed(s, 6u + k);
    vp[k] = p.position_base[k] * p.position_base_factor + p.position_range[k] * p.position_range_factor * rp;
    vr[k] = p.rotation_base[k] * p.rotation_base_factor + p.rotation_range[k] * p.rotation_range_factor * rr;
    vs[k] = p.scale_base[k] * p.scale_base_factor + p.scale_range[k] * p.scale_range_factor * rs;
  }
  for (int k = 0; k < 3; ++k) in.m[k][3] = p.replace_position != 0 ? vp[k] : in.m[k][3] + vp[k];
  const Mat3 turn_by = euler(vr);
  set_basis(in, p.replace_rotation_scale != 0 ? mul(turn_by, diag(vs)) : mul(mul(turn_by, basis(in)), diag(vs)));
}

inline void look_at(const LookAt& p, Instance& in) {
  float d[3];
  for (int k = 0; k < 3; ++k) d[k] = (p.position[k] - in.m[k][3]) * (p.look_away != 0 ? -1.0f : 1.0f);
  // Keeps the column index valid for any stored integer.
  const int axis = std::clamp(p.axis, 0, 2);
  const Mat3 m = basis(in);
  auto a = column(m, axis);
  // No direction exists when the target sits on the instance or the axis has collapsed, so the
  // instance stays as it was.
  if (dot3(d, d) <= 1e-20f || dot3(a.data(), a.data()) <= 1e-20f) return;
  const float la = std::sqrt(dot3(a.data(), a.data())), ld = std::sqrt(dot3(d, d));
  for (float& v : a) v /= la;
  for (float& v : d) v /= ld;
  const auto hint = column(m, (axis + 1) % 3);
  set_basis(in, mul(turn(a.data(), d, hint.data()), m));
}

// Without a usable gradient the factor is the blend weight; with one it picks the colour, which
// then applies in full. The factor isn't clamped. For c = 0.5, s = 2, w = 0.5 the modes give 1.25,
// 0.75 and 1.5; another mode changes nothing, and alpha is never touched.
inline void factor_to_color(const FactorToColor& p, float f, Instance& in, const GradientSampler& gradient) {
  float s[3] = {p.color[0], p.color[1], p.color[2]};
  float w = f;
  if (p.use_gradient != 0 && p.gradient_row >= 0) {
    gradient(p.gradient_row, f, s);
    w = 1.0f;
  }
  for (int k = 0; k < 3; ++k) {
    float& c = in.color[k];
    if (p.mixing_mode == 0)
      c = c + (s[k] - c) * w;
    else if (p.mixing_mode == 1)
      c = c * (1.0f + (s[k] - 1.0f) * w);
    else if (p.mixing_mode == 2)
      c = c + s[k] * w;
  }
}

// Changes each axis's length and keeps its direction. For length 2, scale 3, factor 0.5 the modes
// give 2.5, 4 and 3.5. A collapsed axis has no direction, so the matching unit axis lets it grow
// again.
inline void factor_to_scale(const FactorToScale& p, float f, Instance& in) {
  if (p.mixing_mode < 0 || p.mixing_mode > 2) return;
  Mat3 m = basis(in);
  for (int k = 0; k < 3; ++k) {
    auto col = column(m, k);
    const float l = std::sqrt(dot3(col.data(), col.data()));
    float dir[3] = {0, 0, 0};
    dir[k] = 1.0f;
    if (l > 0.0f)
      for (int r = 0; r < 3; ++r) dir[r] = col[r] / l;
    float target;
    if (p.mixing_mode == 0)
      target = l + (p.scale[k] - l) * f;
    else if (p.mixing_mode == 1)
      target = l * (1.0f + (p.scale[k] - 1.0f) * f);
    else
      target = l + p.scale[k] * f;
    for (int r = 0; r < 3; ++r) m[r][k] = dir[r] * target;
  }
  set_basis(in, m);
}

// Turns about the instance's own Y axis, one full turn per unit of factor. The axis is given in
// outer coordinates, hence the multiplication from the left.
inline void factor_to_rotation(float f, Instance& in) {
  const Mat3 m = basis(in);
  auto axis = column(m, 1);
  const float l = std::sqrt(dot3(axis.data(), axis.data()));
  if (l > 0.0f)
    for (float& v : axis) v /= l;
  else
    axis = {0.0f, 1.0f, 0.0f};
  set_basis(in, mul(axis_angle(axis.data(), f * 6.2831853f), m));
}

inline void factor_to_flipbook(const FactorToFlipbook& p, float f, Instance& in) {
  const float n = static_cast<float>(std::max(p.cards, 1));
  const float x = std::floor(f * p.scale * n);
  if (!std::isfinite(x)) {
    in.card = 0;
    return;
  }
  // Floor-based wrapping keeps negative factors in range: -0.5 with 8 cards gives x = -4 and card
  // 4. The clamp below covers rounding when x is very large.
  const float wrapped = x - n * std::floor(x / n);
  in.card = static_cast<uint32_t>(std::clamp(wrapped, 0.0f, n - 1.0f));
}

}  // namespace twins
