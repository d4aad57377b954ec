/*
 * Each modifier law is a free function over one Particle. The forces move pos in place, while
 * kill, noise_kill and colorize only report a result that the caller has to store. None of them
 * looks at alive(), so the caller tests it first. The curl laws weight their step by
 * region_distance and falloff_weight and sample curl_at, which sums hashed gradients over the four
 * corners found by simplex_cell. Nothing is kept between calls: random draws depend only on slot
 * id, generation and salt, so the order in which particles are processed does not matter.
 */
#pragma once
// C++ twins of the particle modifiers' laws (assets/shaders/particles/modifiers/*): the
// same steps in float, so the device's particles are compared against them within a
// small tolerance (the device may fuse and reorder float operations).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "components/modifiers/factor_reference.h"
#include "support/particle_twins.h"

namespace twin {

using Vec3 = std::array<float, 3>;

struct Particle {
  Vec3 pos{};
  uint32_t word = 0;  // alive bit 31, generation below
  float age = 0.0f;
  float lifetime = 0.0f;
  // Eight bits a channel with the first channel in the low byte, the order unpack reads.
  uint32_t color = 0;
  bool alive() const { return (word & 0x80000000u) != 0; }
  uint32_t generation() const { return word & 0x7fffffffu; }
};

inline Vec3 sub(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline float dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Distance in units of the ellipsoid's radii: 1 on its surface, and 0.5 for offset (1, 0, 0) with
// radius (2, 1, 1). A radius that is zero, negative or NaN gives 2, which counts as outside and
// avoids the division.
inline float region_distance(Vec3 offset, Vec3 radius) {
  if (!(radius[0] > 0.0f) || !(radius[1] > 0.0f) || !(radius[2] > 0.0f)) return 2.0f;
  return length({offset[0] / radius[0], offset[1] / radius[1], offset[2] / radius[2]});
}

// Distance 0.75 gives t = 0.25, hence 0.25 in the linear mode, 0.0625 in mode 1 and 0.15625 in
// mode 2. Inverse flips the result, so everything outside the region then gets the full weight of
// 1.
inline float falloff_weight(float distance, int mode, int inverse) {
  const float t = std::clamp(1.0f - distance, 0.0f, 1.0f);
  float w = t;
  if (mode == 1) w = t * t;
  else if (mode == 2) w = t * t * (3.0f - 2.0f * t);
  return inverse ? 1.0f - w : w;
}

// The multiplication wraps modulo 2^32 by design of unsigned arithmetic. Each use has its own salt
// (swirl 1 to 4, kill 5, colorize 6), so one law's draw is not reused by another, and a new
// generation in the same slot draws afresh.
inline float random(uint32_t id, uint32_t generation, uint32_t salt) {
  uint32_t h = particle_hash(id * 0x9e3779b9u ^ salt);
  h = particle_hash(h ^ generation);
  return particle_unit(h);
}

inline void attractor(Vec3 position, float radius, float velocity, float factor, float time_step, Particle& p) {
  const Vec3 to = sub(position, p.pos);
  const float d = length(to);
  // The strict d > 0 keeps a particle sitting on the centre from dividing by zero below.
  if (!(radius > 0.0f) || !(d > 0.0f) || !(d < radius)) return;
  float step = velocity * factor * time_step;
  // Stops at the centre instead of overshooting: with d = 0.1, velocity 2 and a time step of 0.1
  // the step of 0.2 becomes 0.1. A negative velocity pushes outward and never meets this cap.
  if (step > d) step = d;
  for (int a = 0; a < 3; ++a) p.pos[a] += to[a] / d * step;
}

// angular_velocity is in radians per unit of time, and axis must already have unit length because
// swirl uses it unchanged when angle_randomness is 0.
struct Swirl {
  Vec3 position{}, radius{1, 1, 1};
  int inverse = 0;
  float angular_velocity = 0, velocity_randomness = 0, angle_randomness = 0;
  Vec3 axis{0, 0, 1}, scale{1, 1, 1};
};
// The falloff curve as the identity (the default curve, and a row of -1).
inline void swirl(const Swirl& s, float factor, float time_step, uint32_t id, Particle& p) {
  const Vec3 offset = sub(p.pos, s.position);
  float w = std::clamp(1.0f - region_distance(offset, s.radius), 0.0f, 1.0f);
  if (s.inverse) w = 1.0f - w;
  const uint32_t g = p.generation();
  // Randomness only scales the rate down: 0.5 with a draw of 0.4 leaves 80 percent of it.
  const float rate = s.angular_velocity * (1.0f - s.velocity_randomness * random(id, g, 1));
  const Vec3 jitter = {random(id, g, 2) * 2.0f - 1.0f, random(id, g, 3) * 2.0f - 1.0f, random(id, g, 4) * 2.0f - 1.0f};
  // The block's axis is a unit vector; only a jittered one is normalised.
  Vec3 axis = s.axis;
  if (s.angle_randomness != 0.0f) {
    const Vec3 jittered = {s.axis[0] + s.angle_randomness * jitter[0], s.axis[1] + s.angle_randomness * jitter[1],
                           s.axis[2] + s.angle_randomness * jitter[2]};
    const float len = length(jittered);
    // Jitter can nearly cancel the axis; the unjittered one is then kept rather than dividing by
    // almost zero.
    if (len > 1e-6f) axis = {jittered[0] / len, jittered[1] / len, jittered[2] / len};
  }
  const float angle = rate * w * factor * time_step;
  const float c = std::cos(angle), sn = std::sin(angle);
  // Rodrigues' rotation about the axis: offset cos + (axis x offset) sin + axis (axis . offset)(1
  // - cos).
  const Vec3 k = cross(axis, offset);
  const float along = dot(axis, offset) * (1.0f - c);
  for (int a = 0; a < 3; ++a) {
    const float turned = offset[a] * c + k[a] * sn + axis[a] * along;
    // Only the displacement is scaled, so a scale of 1 is a pure rotation and 0 freezes that
    // coordinate.
    p.pos[a] += (turned - offset[a]) * s.scale[a];
  }
}

// The simplex holding q (simplex_noise_3d_cell): corners and offsets.
inline void simplex_cell(Vec3 p, int32_t corners[4][3], Vec3 offsets[4]) {
  // Skewing by F3 turns the simplex lattice into unit cubes, so a floor finds the cell; G3 undoes
  // the skew. For p = (0.5, 0.2, 0.1), s is about 0.267, the cell is (0, 0, 0) and x0 equals p.
  const float F3 = 1.0f / 3.0f, G3 = 1.0f / 6.0f;
  const float s = (p[0] + p[1] + p[2]) * F3;
  int32_t i[3];
  // The floor must come before the cast, which alone would round -0.3 to 0 instead of -1.
  for (int a = 0; a < 3; ++a) i[a] = static_cast<int32_t>(std::floor(p[a] + s));
  const float t = static_cast<float>(i[0] + i[1] + i[2]) * G3;
  Vec3 x0;
  for (int a = 0; a < 3; ++a) x0[a] = p[a] - (static_cast<float>(i[a]) - t);
  int32_t i1[3], i2[3];
  auto set = [](int32_t* v, int32_t a, int32_t b, int32_t c) { v[0] = a, v[1] = b, v[2] = c; };
  // The middle corners are reached by stepping along the axis of the largest offset first, then
  // the second largest. x0 = (0.5, 0.2, 0.1) gives i1 = (1, 0, 0) and i2 = (1, 1, 0).
  if (x0[0] >= x0[1]) {
    if (x0[1] >= x0[2]) set(i1, 1, 0, 0), set(i2, 1, 1, 0);
    else if (x0[0] >= x0[2]) set(i1, 1, 0, 0), set(i2, 1, 0, 1);
    else set(i1, 0, 0, 1), set(i2, 1, 0, 1);
  } else {
    if (x0[1] < x0[2]) set(i1, 0, 0, 1), set(i2, 0, 1, 1);
    else if (x0[0] < x0[2]) set(i1, 0, 1, 0), set(i2, 0, 1, 1);
    else set(i1, 0, 1, 0), set(i2, 1, 1, 0);
  }
  // Corners stay in skewed integer coordinates for hashing, while offsets are in real space, so
  // each unit step taken adds another G3 back.
  for (int a = 0; a < 3; ++a) {
    corners[0][a] = i[a];
    corners[1][a] = i[a] + i1[a];
    corners[2][a] = i[a] + i2[a];
    corners[3][a] = i[a] + 1;
    offsets[0][a] = x0[a];
    offsets[1][a] = x0[a] - static_cast<float>(i1[a]) + G3;
    offsets[2][a] = x0[a] - static_cast<float>(i2[a]) + 2.0f * G3;
    offsets[3][a] = x0[a] - 1.0f + 3.0f * G3;
  }
}

// simplex_noise_gradient, and the direction of potential component k at a corner.
inline Vec3 gradient_direction(uint32_t h) {
  // Twelve directions, four in each coordinate plane, with the low two bits of k as signs. h = 17
  // gives k = 5 and so (-1, 0, 1).
  const uint32_t k = h % 12u;
  const float a = (k & 1u) ? -1.0f : 1.0f;
  const float b = (k & 2u) ? -1.0f : 1.0f;
  if (k < 4u) return {a, b, 0.0f};
  if (k < 8u) return {a, 0.0f, b};
  return {0.0f, a, b};
}
// The direction of the curl's second noise at a corner (the first noise is the simplex
// noise itself).
inline Vec3 curl_second_direction(uint32_t corner_hash, bool sliced) {
  // Both noises share one corner hash but need different directions: equal ones would make their
  // gradients parallel and the curl's cross product zero.
  return gradient_direction(sliced ? corner_hash >> 8 : particle_hash(corner_hash ^ 0x9e3779b9u));
}

// The curl's two noises at q: n[0] the simplex noise, n[1] the second one.
inline std::array<float, 2> curl_noises(Vec3 q, bool sliced) {
  int32_t c[4][3];
  Vec3 x[4];
  simplex_cell(q, c, x);
  std::array<float, 2> n{};
  for (int i = 0; i < 4; ++i) {
    float t = 0.6f - dot(x[i], x[i]);
    // Has to precede the squaring, which would turn a negative t into a positive contribution from
    // a corner out of reach.
    if (t <= 0.0f) continue;
    t *= t;
    const uint32_t h = reference::simplex_noise_hash(c[i][0], c[i][1], c[i][2]);
    n[0] += t * t * dot(gradient_direction(h), x[i]);
    n[1] += t * t * dot(curl_second_direction(h, sliced), x[i]);
  }
  return {32.0f * n[0], 32.0f * n[1]};
}

constexpr float kCurlScale = 0.58f;

// The gradients of the curl's two noises at q, exact (the fast call's second noise with
// sliced directions).
inline std::array<Vec3, 2> curl_gradients(Vec3 q, bool sliced) {
  int32_t c[4][3];
  Vec3 x[4];
  simplex_cell(q, c, x);
  std::array<Vec3, 2> g{};
  for (int n = 0; n < 4; ++n) {
    const float t = 0.6f - dot(x[n], x[n]);
    if (t <= 0.0f) continue;
    const float t2 = t * t, t4 = t2 * t2, t3x8 = 8.0f * t2 * t;
    const uint32_t h = reference::simplex_noise_hash(c[n][0], c[n][1], c[n][2]);
    for (int k = 0; k < 2; ++k) {
      const Vec3 d = k == 0 ? gradient_direction(h) : curl_second_direction(h, sliced);
      const float along = dot(d, x[n]);
      // The product rule on t^4 (d . x) with t = 0.6 - x . x, whose gradient is -2x, gives t^4 d -
      // 8 t^3 (d . x) x.
      for (int a = 0; a < 3; ++a) g[k][a] += t4 * d[a] - t3x8 * along * x[n][a];
    }
  }
  for (Vec3& v : g)
    for (float& a : v) a *= 32.0f;
  return g;
}

// The curl's field at q: kCurlScale (grad n1 x grad n2).
inline Vec3 curl_at(Vec3 q, bool fast) {
  const std::array<Vec3, 2> g = curl_gradients(q, fast);
  // The curl of n1 grad n2 reduces to this product because a gradient has no curl of its own.
  const Vec3 v = cross(g[0], g[1]);
  return {kCurlScale * v[0], kCurlScale * v[1], kCurlScale * v[2]};
}

// The curl, by central differences (step e), of the vector potential
// kCurlScale n1 grad n2: what the field must agree with.
inline Vec3 curl_by_differences(Vec3 q, bool sliced, float e) {
  auto potential = [&](int axis, float by) {
    Vec3 s = q;
    s[axis] += by;
    const float n1 = curl_noises(s, sliced)[0];
    const Vec3 g2 = curl_gradients(s, sliced)[1];
    return Vec3{kCurlScale * n1 * g2[0], kCurlScale * n1 * g2[1], kCurlScale * n1 * g2[2]};
  };
  Vec3 d[3];
  // d[axis][c] is the change of potential component c along axis, so the x component of the curl
  // is d[1][2] - d[2][1].
  for (int axis = 0; axis < 3; ++axis) d[axis] = sub(potential(axis, e), potential(axis, -e));
  const float scale = 1.0f / (2.0f * e);
  return {(d[1][2] - d[2][1]) * scale, (d[2][0] - d[0][2]) * scale, (d[0][1] - d[1][0]) * scale};
}

struct Curl {
  Vec3 position{}, radius{1, 1, 1};
  int mode = 0, inverse = 0;
  Vec3 strength{1, 1, 1};
  float noise_speed = 0;
  Vec3 noise_scale{1, 1, 1};
};
inline void curl(const Curl& k, bool fast, float time, float factor, float time_step, Particle& p) {
  const float w = falloff_weight(region_distance(sub(p.pos, k.position), k.radius), k.mode, k.inverse);
  if (w <= 0.0f) return;
  // Uses absolute time, not the step, so the noise slides along the diagonal at noise_speed.
  const Vec3 q = {p.pos[0] * k.noise_scale[0] + time * k.noise_speed, p.pos[1] * k.noise_scale[1] + time * k.noise_speed,
                  p.pos[2] * k.noise_scale[2] + time * k.noise_speed};
  const Vec3 v = curl_at(q, fast);
  for (int a = 0; a < 3; ++a) p.pos[a] += v[a] * k.strength[a] * (w * factor * time_step);
}

// VoxelCurl's occupancy: size voxels (x fastest, values 0..1) over the box from box_min
// spanning box_size; voxels outside read 0.
struct Occupancy {
  std::array<int, 3> size{};
  Vec3 box_min{}, box_size{1, 1, 1};
  // Must hold size[0] * size[1] * size[2] values, since texel checks only the coordinates. With
  // size (4, 3, 2), texel(1, 2, 1) reads index 21.
  std::vector<float> voxels;
  float texel(int x, int y, int z) const {
    if (x < 0 || y < 0 || z < 0 || x >= size[0] || y >= size[1] || z >= size[2]) return 0.0f;
    return voxels[(static_cast<size_t>(z) * size[1] + y) * size[0] + x];
  }
  // At x in voxel units, interpolated trilinearly between voxel centres.
  float at(Vec3 x) const {
    // Written as a negation so that NaN also reads as empty, and so that far positions never reach
    // the cast to int.
    for (int a = 0; a < 3; ++a)
      if (!(x[a] > -1.0f && x[a] < static_cast<float>(size[a]) + 1.0f)) return 0.0f;
    Vec3 t;
    int i[3];
    for (int a = 0; a < 3; ++a) {
      // Centres lie at half units: x = 2.25 gives b = 1 and t = 0.75, a quarter of voxel 1 and
      // three quarters of voxel 2.
      const float c = x[a] - 0.5f;
      const float b = std::floor(c);
      t[a] = c - b;
      i[a] = static_cast<int>(b);
    }
    auto o = [&](int dx, int dy, int dz) { return texel(i[0] + dx, i[1] + dy, i[2] + dz); };
    const float o00 = o(0, 0, 0) + (o(1, 0, 0) - o(0, 0, 0)) * t[0];
    const float o10 = o(0, 1, 0) + (o(1, 1, 0) - o(0, 1, 0)) * t[0];
    const float o01 = o(0, 0, 1) + (o(1, 0, 1) - o(0, 0, 1)) * t[0];
    const float o11 = o(0, 1, 1) + (o(1, 1, 1) - o(0, 1, 1)) * t[0];
    const float o0 = o00 + (o10 - o00) * t[1];
    const float o1 = o01 + (o11 - o01) * t[1];
    return o0 + (o1 - o0) * t[2];
  }
  Vec3 to_voxels(Vec3 world) const {
    Vec3 x;
    for (int a = 0; a < 3; ++a) x[a] = (world[a] - box_min[a]) / box_size[a] * static_cast<float>(size[a]);
    return x;
  }
  bool solid(Vec3 world) const { return at(to_voxels(world)) > kSolid; }
  static constexpr float kSolid = 0.2f;
};

// Curl's step, then out of the occupied voxels: the step without its part into the
// surface and pushes of half a voxel along the occupancy's falling slope.
inline void voxel_curl(const Curl& k, const Occupancy& volume, float time, float factor, float time_step,
                       Particle& p) {
  // q starts at the current position, so a particle with zero weight is still tested and pushed
  // out of occupied voxels.
  Vec3 d{}, q = p.pos;
  const float w = falloff_weight(region_distance(sub(p.pos, k.position), k.radius), k.mode, k.inverse);
  if (w > 0.0f) {
    const Vec3 at = {p.pos[0] * k.noise_scale[0] + time * k.noise_speed,
                     p.pos[1] * k.noise_scale[1] + time * k.noise_speed,
                     p.pos[2] * k.noise_scale[2] + time * k.noise_speed};
    const Vec3 v = curl_at(at, false);
    for (int a = 0; a < 3; ++a) {
      d[a] = v[a] * k.strength[a] * (w * factor * time_step);
      q[a] = p.pos[a] + d[a];
    }
  }
  const Vec3 x = volume.to_voxels(q);
  if (!(volume.at(x) > Occupancy::kSolid)) {
    p.pos = q;
    return;
  }
  Vec3 g;
  for (int a = 0; a < 3; ++a) {
    Vec3 up = x, down = x;
    up[a] += 1.0f;
    down[a] -= 1.0f;
    // The voxels per world unit turn the difference into a world-space slope when voxels are not
    // cubes. The factor of one half is left out, as g is normalised.
    g[a] = (volume.at(up) - volume.at(down)) * (static_cast<float>(volume.size[a]) / volume.box_size[a]);
  }
  const float slope = length(g);
  // With no slope there is no way out to choose, so the particle keeps its old position and the
  // step is dropped.
  if (!(slope > 0.0f)) return;
  const Vec3 n = {-g[0] / slope, -g[1] / slope, -g[2] / slope};
  // At most 0, so motion away from the surface is kept. For d = (0.1, 0, 0) and n = (-1, 0, 0) it
  // is -0.1, and the whole step is removed.
  const float into = std::min(dot(d, n), 0.0f);
  for (int a = 0; a < 3; ++a) q[a] = p.pos[a] + (d[a] - into * n[a]);
  float h = 1e30f;
  for (int a = 0; a < 3; ++a) h = std::min(h, volume.box_size[a] / static_cast<float>(volume.size[a]));
  h *= 0.5f;
  // At most four pushes of half the smallest voxel edge, all along the same n; the last q is
  // stored either way.
  for (int push = 0; push < 4 && volume.solid(q); ++push)
    for (int a = 0; a < 3; ++a) q[a] += n[a] * h;
  p.pos = q;
}

// True when Kill ends the particle.
inline bool kill(float base, float range, float min_lifetime, float max_lifetime, float factor, uint32_t id,
                 const Particle& p) {
  // Base 1, range 0.01 and a draw of 0.5 give a threshold of 0.995. Passing max_lifetime ends the
  // particle whatever the factor.
  const float threshold = base - range * random(id, p.generation(), 5);
  return p.age > max_lifetime || (p.age >= min_lifetime && factor < threshold);
}

struct NoiseKill {
  Vec3 position{}, radius{1, 1, 1};
  int mode = 0, inverse = 0;
  Vec3 noise_scale{1, 1, 1};
  float range = 0.5f;
};
inline bool noise_kill(const NoiseKill& k, const Particle& p) {
  const float w = falloff_weight(region_distance(sub(p.pos, k.position), k.radius), k.mode, k.inverse);
  if (!(w > 0.0f)) return false;
  const float n =
      0.5f + 0.5f * reference::simplex_noise_3d(p.pos[0] * k.noise_scale[0], p.pos[1] * k.noise_scale[1],
                                                 p.pos[2] * k.noise_scale[2]);
  // The noise is remapped around 0.5 and its threshold shrinks with the weight: range 0.5 at w =
  // 0.4 kills below 0.2.
  return n < k.range * w;
}

using Vec4 = std::array<float, 4>;
inline Vec4 unpack(uint32_t c) {
  return {(c & 255u) / 255.0f, ((c >> 8) & 255u) / 255.0f, ((c >> 16) & 255u) / 255.0f, (c >> 24) / 255.0f};
}

// operation picks what drives v: 0 the particle's own draw, 3 its average with the noise,
// otherwise the noise. blend picks the starting colour: 1 black, 2 white, 3 the mean of current,
// black and white, otherwise the current colour.
struct Colorize {
  Vec4 color{1, 1, 1, 1};
  int operation = 0, blend = 0;
  float randomness = 0.1f, blend_from_previous = 1.0f;
};
// The colour the particle leaves with (rgba in [0, 1]), or false when the modifier
// leaves it alone. gradient: the gradient's colour at v, or null for "Color".
inline bool colorize(const Colorize& k, float factor, uint32_t id, const Particle& p,
                     const std::function<Vec4(float)>& gradient, Vec4& out) {
  // Operation 2 colours a particle only while its age is exactly 0; out is left untouched on this
  // path.
  if (k.operation == 2 && p.age != 0.0f) return false;
  const float instance = random(id, p.generation(), 6);
  const float noise = std::clamp(0.5f + 0.5f * reference::simplex_noise_3d(p.pos[0], p.pos[1], p.pos[2]), 0.0f, 1.0f);
  const float v = k.operation == 0 ? instance : (k.operation == 3 ? 0.5f * (instance + noise) : noise);
  Vec4 base = k.color;
  if (gradient) {
    const Vec4 g = gradient(v);
    // The gradient replaces only rgb; alpha still comes from the block's colour.
    base = {g[0], g[1], g[2], k.color[3]};
  }
  for (int c = 0; c < 3; ++c) base[c] *= 1.0f - k.randomness * v;
  const Vec4 current = unpack(p.color);
  Vec4 from = current;
  if (k.blend == 1) from = {0, 0, 0, 1};
  else if (k.blend == 2) from = {1, 1, 1, 1};
  else if (k.blend == 3)
    for (int c = 0; c < 4; ++c) from[c] = (current[c] + (c == 3 ? 1.0f : 0.0f) + 1.0f) / 3.0f;
  const float f = std::clamp(factor, 0.0f, 1.0f);
  for (int c = 0; c < 4; ++c) {
    const float blended = from[c] + (base[c] - from[c]) * f;
    // A second blend, from the current colour towards the first result: current 0.2, blended 0.8
    // and a share of 0.75 give 0.65.
    out[c] = std::clamp(current[c] + (blended - current[c]) * k.blend_from_previous, 0.0f, 1.0f);
  }
  return true;
}

}  // namespace twin
