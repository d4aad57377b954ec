/*
 * Works out on the CPU where the noise, displace and texture displace modifiers move a vertex.
 * Each twin reads its parameters from raw block bytes by offset, forms a movement from a direction
 * or vector and a weight, and adds it to the vertex position in place, so twins run one after
 * another on the same vertex build on each other. Normals are read but never changed. The
 * functions keep no state, and the bytes, curve and texels stay the caller's.
 */
#pragma once
// C++ twins of the vertex modifier includes (shaders/vertex_modifiers/*_modifier.glsl
// and vertex_modifier_common.glsl), step for step. They read the parameter block as the
// member wrote it (the bytes its buffer uploads), so a writer whose offsets missed the
// GLSL structure shows up here too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "components/modifiers/vertex_modifiers.h"
#include "factor_reference.h"

namespace vertex_reference {

struct V3 {
  float x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator/(V3 a, V3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
inline float length(V3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// The element a twin changes, and what it reads besides the block.
struct Vertex {
  V3 pos;
  V3 normal{0, 0, 1};
};

// A view of the parameter bytes that neither owns them nor checks their length: each offset plus
// the size read must lie inside the block. Values are copied out with memcpy, so the bytes need no
// alignment.
struct Block {
  const uint8_t* bytes;
  float f(uint32_t offset) const {
    float v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  }
  int32_t i(uint32_t offset) const {
    int32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  }
  V3 v3(uint32_t offset) const { return {f(offset), f(offset + 4), f(offset + 8)}; }
  // Copies the bytes as they lie, so the block must hold the matrix in the layout of Matrix
  // itself; nothing is transposed.
  Matrix m(uint32_t offset) const {
    Matrix out;
    std::memcpy(&out, bytes + offset, sizeof(Matrix));
    return out;
  }
};

inline V3 transform_point(const Matrix& m, V3 p) {
  return {m.at(0, 0) * p.x + m.at(0, 1) * p.y + m.at(0, 2) * p.z + m.at(0, 3),
          m.at(1, 0) * p.x + m.at(1, 1) * p.y + m.at(1, 2) * p.z + m.at(1, 3),
          m.at(2, 0) * p.x + m.at(2, 1) * p.y + m.at(2, 2) * p.z + m.at(2, 3)};
}
// Leaves out the translation column, since a direction or an offset must not shift with the
// object's place.
inline V3 transform_vector(const Matrix& m, V3 v) {
  return {m.at(0, 0) * v.x + m.at(0, 1) * v.y + m.at(0, 2) * v.z,
          m.at(1, 0) * v.x + m.at(1, 1) * v.y + m.at(1, 2) * v.z,
          m.at(2, 0) * v.x + m.at(2, 1) * v.y + m.at(2, 2) * v.z};
}

// A vertex at the centre gets a zero direction and stays where it is, instead of a division by
// zero.
inline V3 safe_normalize(V3 v) {
  const float len = length(v);
  return len > 1e-8f ? V3{v.x / len, v.y / len, v.z / len} : V3{};
}

// curve: the 128 texel values of the row (null when the row is -1).
inline float falloff(V3 g, V3 radius, int32_t row, int32_t inverse, const float* curve) {
  // A radius component near zero skips the curve, so the weight is 0, or 1 when inverted.
  // Otherwise g (1, 0, 0) with radius 2 on each axis gives t = 0.5 and samples the curve at 0.5;
  // from the ellipsoid's surface outwards the sample position stays 0.
  float weight = 0.0f;
  if (std::fabs(radius.x) >= 1e-6f && std::fabs(radius.y) >= 1e-6f && std::fabs(radius.z) >= 1e-6f) {
    const float t = length(g / radius);
    weight = reference::curve_sample(curve ? row : -1, std::clamp(1.0f - t, 0.0f, 1.0f), curve);
  }
  return inverse == 1 ? 1.0f - weight : weight;
}

inline V3 direction(int32_t mode, V3 normal, V3 position, V3 centre) {
  return mode == 1 ? safe_normalize(position - centre) : normal;
}

// instance x model, and its inverse, as the includes build them.
struct Transforms {
  Matrix local_to_model = matIdentity();
  Matrix local_to_instance = matIdentity();
  Matrix local_to_world() const {
    Matrix out;
    matMul4x4(local_to_model, out, local_to_instance);
    return out;
  }
};

inline void noise(const uint8_t* bytes, const float* curve, float factor, const Transforms& t, Vertex& v) {
  using namespace noise_block;
  const Block b{bytes};
  const int32_t scope = b.i(kScope);
  const V3 p = scope == 1 ? transform_point(t.local_to_world(), v.pos) : v.pos;
  const V3 g = transform_point(b.m(0), p);
  const V3 q = b.i(kRelative) != 0 ? g : p;
  const float phase_time = b.f(kPhase + 12);
  const V3 s = q * b.v3(kScale) + b.v3(kPhase) + V3{phase_time, phase_time, phase_time};
  // Brings noise of -1 to 1 into 0 to 1 before the base is taken off: with base 0.5, noise 0.2
  // gives 0.1 and noise -0.2 gives -0.1, a push the other way.
  float value = 0.5f * reference::simplex_noise_3d(s.x, s.y, s.z) + 0.5f - b.f(kBase);
  if (b.i(kAbsolute) == 1) value = std::fabs(value);
  const float weight = falloff(g, b.v3(kRadius), b.i(kFalloffRow), b.i(kInverseFalloff), curve) * factor;
  const V3 centre = transform_point(b.m(64), V3{});
  const int32_t mode = b.i(kMode);
  V3 dir = direction(mode, v.normal, p, centre);
  // The outward direction was found in world space, but pos is local, so it is turned back first;
  // normalizing again removes the scale of the inverse. The normal needs no such step here.
  if (mode == 1 && scope == 1) {
    Matrix world_to_local;
    matInverseAffine(t.local_to_world(), world_to_local);
    dir = safe_normalize(transform_vector(world_to_local, dir));
  }
  v.pos = v.pos + dir * b.v3(kStrength) * (value * weight);
}

inline void displace(const uint8_t* bytes, float factor, const Transforms& t, Vertex& v) {
  using namespace displace_block;
  const Block b{bytes};
  V3 offset = b.v3(kDisplacement) * b.f(kDisplacementFactor);
  if (b.i(kScope) == 1) {
    Matrix world_to_local;
    matInverseAffine(t.local_to_world(), world_to_local);
    offset = transform_vector(world_to_local, offset);
  }
  const V3 along_normal = v.normal * b.v3(kNormal) * b.f(kNormalFactor);
  v.pos = v.pos + (offset + along_normal) * factor;
}

// A texture as the twin samples it: width x height texels, each the mean of its red,
// green and blue, row 0 first.
struct Texels {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> values;
  float at(int32_t x, int32_t y) const {
    // The remainder keeps its sign in C++, so the width is added and the remainder taken again: x
    // = -1 with width 4 gives -1, then 3. Both sizes must be above 0.
    x = ((x % width) + width) % width;
    y = ((y % height) + height) % height;
    return values[static_cast<size_t>(y * width + x)];
  }
};

inline float texture_sample(const Texels& tex, float u, float v, int32_t smooth) {
  const float x = u * static_cast<float>(tex.width);
  const float y = v * static_cast<float>(tex.height);
  if (smooth != 1) return tex.at(static_cast<int32_t>(std::floor(x)), static_cast<int32_t>(std::floor(y)));
  // Texel centres lie at half steps: width 4 and u = 0.5 give xs = 1.5, an even mix of texels 1
  // and 2.
  const float xs = x - 0.5f, ys = y - 0.5f;
  const float bx = std::floor(xs), by = std::floor(ys);
  const float fx = xs - bx, fy = ys - by;
  const int32_t ix = static_cast<int32_t>(bx), iy = static_cast<int32_t>(by);
  const float a = tex.at(ix, iy), b = tex.at(ix + 1, iy), c = tex.at(ix, iy + 1), d = tex.at(ix + 1, iy + 1);
  const float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
  return top + (bottom - top) * fy;
}

// tex: the albedo of the block's material entry, null when the entry has none.
inline void texture_displace(const uint8_t* bytes, const float* curve, const Texels* tex, float factor, Vertex& v) {
  using namespace texture_displace_block;
  const Block b{bytes};
  if (!tex || b.i(kMaterialIndex) < 0) return;
  const V3 g = transform_point(b.m(0), v.pos);
  V3 abc = g;
  const int32_t plane = b.i(kPlane);
  if (plane == 0) abc = {g.y, g.z, g.x};
  else if (plane == 1) abc = {g.x, g.z, g.y};
  float u, w;
  if (b.i(kRadialMapping) == 1) {
    const float pi = 3.14159265358979f;
    const float len = length(abc);
    u = (abc.x != 0.0f || abc.y != 0.0f) ? std::atan2(abc.y, abc.x) / (2.0f * pi) + 0.5f : 0.5f;
    w = len > 1e-8f ? std::acos(std::clamp(abc.z / len, -1.0f, 1.0f)) / pi : 0.5f;
  } else {
    u = abc.x * 0.5f + 0.5f;
    w = abc.y * 0.5f + 0.5f;
  }
  u *= b.f(kScale);
  w *= b.f(kScale + 4);
  // The flip follows the scale: w = 0.5 with scale 1.5 becomes 0.75, then 0.25.
  if (b.i(kTextureFlag) == 1) w = 1.0f - w;
  float value = texture_sample(*tex, u, w, b.i(kSmooth)) - b.f(kBase);
  if (b.i(kAbsolute) == 1) value = std::fabs(value);
  const float weight = falloff(g, b.v3(kRadius), b.i(kFalloffRow), b.i(kInverseFalloff), curve) * factor;
  const V3 centre = transform_point(b.m(64), V3{});
  const V3 dir = direction(b.i(kMode), v.normal, v.pos, centre);
  v.pos = v.pos + dir * b.v3(kStrength) * (value * weight);
}

}  // namespace vertex_reference
