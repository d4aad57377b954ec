/*
 * Computes on the CPU where emitted particles are born and how long they live, and how a point is
 * drawn toward a target. Emitter settings come as raw bytes read at named offsets, and randomness
 * comes from hashing the seed, particle id and generation, so equal inputs give equal births. The
 * primitive and instances emitters turn their draws straight into a position, while the particles
 * and ribbon emitters try a limited number of hashed sources and ask the caller's callbacks about
 * each. No state is kept between calls.
 */
#include "support/particle_twins.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/particles/geometry_bound_emitters.h"
#include "components/particles/particle_source_emitters.h"
#include "components/particles/primitive_emitters.h"

namespace {

// Copies the bytes rather than casting the pointer, so the offset needs no alignment and aliasing
// rules hold. The caller must supply a block reaching at least four bytes past the offset.
float block_float(const uint8_t* block, uint32_t at) {
  float v;
  std::memcpy(&v, block + at, 4);
  return v;
}

int32_t block_int(const uint8_t* block, uint32_t at) {
  int32_t v;
  std::memcpy(&v, block + at, 4);
  return v;
}

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The random chain both emission functions walk (the include files hold the same).
uint32_t source_chain_start(float seed, uint32_t id, uint32_t generation) {
  // The seed enters by its bit pattern, not its value, so 0.0 and -0.0 start different chains.
  uint32_t seed_bits;
  std::memcpy(&seed_bits, &seed, 4);
  uint32_t h = particle_hash(seed_bits ^ 0x2545f491u);
  h = particle_hash(h ^ id);
  return particle_hash(h ^ (generation * 0x85ebca6bu));
}
// Only this step advances the chain. The two helpers below hash the current state with their own
// constants, so reading a place or a lifetime leaves the sequence of tried sources unchanged.
uint32_t source_chain_next(uint32_t h) { return particle_hash(h + 0x27d4eb2fu); }
float source_place_unit(uint32_t h) { return particle_unit(particle_hash(h ^ 0x5bd1e995u)); }
float source_life_unit(uint32_t h) { return particle_unit(particle_hash(h ^ 0x1b873593u)); }

}  // namespace

// --- Primitive and screen emitters ---------------------------------------------------------


uint32_t particle_hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1) and cannot
// round up to 1.
float particle_unit(uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }

ParticleBirth primitive_emitter_birth(const uint8_t* block, uint32_t id, uint32_t generation, bool screen) {
  using namespace primitive_block;
  auto f = [block](uint32_t at) {
    float v;
    std::memcpy(&v, block + at, 4);
    return v;
  };
  auto i = [block](uint32_t at) {
    int32_t v;
    std::memcpy(&v, block + at, 4);
    return v;
  };
  const float seed = f(kSeed);
  uint32_t seed_bits;
  std::memcpy(&seed_bits, &seed, 4);
  uint32_t h = particle_hash(seed_bits ^ 0x9e3779b9u);
  h = particle_hash(h ^ id);
  h = particle_hash(h ^ (generation * 0x85ebca6bu));
  float u[4];
  for (uint32_t k = 0; k < 4; ++k) {
    // Each draw feeds the next, so the order is fixed: the first three draws place the particle
    // and the fourth shortens its lifetime.
    h = particle_hash(h + k * 0x27d4eb2fu);
    u[k] = particle_unit(h);
  }
  float q[3];
  const bool perimeter = i(kPerimeterOnly) != 0;
  if (!screen && i(kPrimitive) == 0) {
    // A uniform z with a uniform angle spreads directions evenly over the sphere, as equal slices
    // of z have equal surface area.
    const float z = 1.0f - 2.0f * u[0];
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float phi = 6.28318530718f * u[1];
    // Volume grows with the cube of the distance, so the cube root keeps the filling even: a draw
    // of 0.125 gives distance 0.5.
    const float d = perimeter ? 1.0f : std::pow(u[2], 1.0f / 3.0f);
    q[0] = r * std::cos(phi) * d;
    q[1] = r * std::sin(phi) * d;
    q[2] = z * d;
  } else {
    for (int a = 0; a < 3; ++a) q[a] = 2.0f * u[a] - 1.0f;
    if (!screen && perimeter) {
      // Pushes the point onto a face of the cube. A third draw of 0.5 gives axis 1, whose side
      // follows the sign of q[2], here 0, so q[1] becomes 1. The min keeps the index inside q.
      const int axis = std::min(static_cast<int>(u[2] * 3.0f), 2);
      q[axis] = q[(axis + 1) % 3] >= 0.0f ? 1.0f : -1.0f;
    }
  }
  ParticleBirth birth;
  float local[3];
  for (int a = 0; a < 3; ++a) local[a] = q[a] * f(kHalfSize + 4 * a);
  for (int row = 0; row < 3; ++row) {
    // The matrix is stored by rows of four floats with the translation last, so row 1 takes its
    // translation from byte 28.
    float sum = f(kMatrix + 4 * (row * 4 + 3));
    for (int col = 0; col < 3; ++col) sum += f(kMatrix + 4 * (row * 4 + col)) * local[col];
    birth.position[row] = sum;
  }
  // Randomness can only shorten the life when it is between 0 and 1: lifetime 2, randomness 0.5
  // and a draw of 0.5 give 1.5.
  birth.lifetime = f(kLifetime) * (1.0f - f(kLifetimeRandomness) * u[3]);
  return birth;
}

// --- Geometry and instances emitters -------------------------------------------------------


std::array<float, 4> geometry_emitter_randoms(float seed, uint32_t id, uint32_t generation, uint32_t k) {
  uint32_t seed_bits;
  std::memcpy(&seed_bits, &seed, 4);
  uint32_t h = particle_hash(seed_bits ^ 0x6a09e667u);
  h = particle_hash(h ^ id);
  h = particle_hash(h ^ (generation * 0x85ebca6bu));
  // Mixing in k gives one particle several independent sets of four draws within the same
  // generation.
  h = particle_hash(h ^ (k * 0xc2b2ae35u));
  std::array<float, 4> u{};
  for (uint32_t i = 0; i < 4; ++i) {
    h = particle_hash(h + i * 0x27d4eb2fu);
    u[i] = particle_unit(h);
  }
  return u;
}

std::array<float, 3> geometry_emitter_surface_point(const float a[3], const float b[3], const float c[3], float u1,
                                                    float u2, float distance) {
  // The square root spreads points evenly over the triangle's area. With u1 = 0.25 and u2 = 0.5
  // the weights are 0.5, 0.25 and 0.25; they sum to 1.
  const float r = std::sqrt(u1);
  const float wa = 1.0f - r, wb = r * (1.0f - u2), wc = r * u2;
  float e1[3], e2[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = b[k] - a[k];
    e2[k] = c[k] - a[k];
  }
  const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  std::array<float, 3> p{};
  for (int k = 0; k < 3; ++k) {
    p[k] = a[k] * wa + b[k] * wb + c[k] * wc;
    // The offset follows the winding's normal. A triangle without area has no normal, so its point
    // stays unshifted instead of being divided by zero.
    if (len > 0.0f) p[k] += n[k] / len * distance;
  }
  return p;
}

bool geometry_emitter_area_accepts(const uint8_t* block, const float point[3], float u) {
  namespace gb = geometry_emitter_block;
  float q[3];
  for (int k = 0; k < 3; ++k) {
    const float r = block_float(block, gb::kRadius + 4 * k);
    // Written as a negation so that NaN is refused along with zero and negative radii, before the
    // division.
    if (!(r > 0.0f)) return false;
    q[k] = (point[k] - block_float(block, gb::kPosition + 4 * k)) / r;
  }
  const float d = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  if (!(d < 1.0f)) return false;
  const float t = std::clamp(1.0f - d, 0.0f, 1.0f);
  float w = t;
  // At t = 0.25 the weight is 0.0625 in mode 1, 0.15625 in mode 2 and 0.25 in any other mode.
  const int32_t mode = block_int(block, gb::kFalloffMode);
  if (mode == 1) w = t * t;
  else if (mode == 2) w = t * t * (3.0f - 2.0f * t);
  // Inversion comes after the radius test, so points outside the ellipsoid stay refused even when
  // inverted.
  if (block_int(block, gb::kFalloffInverse) != 0) w = 1.0f - w;
  return u < w;
}

std::array<float, 3> instances_emitter_birth(const uint8_t* block, const float row0[4], const float row1[4],
                                             const float row2[4], uint32_t id, uint32_t generation) {
  namespace ib = instances_emitter_block;
  const float seed = block_float(block, ib::kSeed);
  uint32_t seed_bits;
  std::memcpy(&seed_bits, &seed, 4);
  uint32_t h = particle_hash(seed_bits ^ 0xbb67ae85u);
  h = particle_hash(h ^ id);
  h = particle_hash(h ^ (generation * 0x85ebca6bu));
  float local[3];
  for (uint32_t k = 0; k < 3; ++k) {
    h = particle_hash(h + k * 0x27d4eb2fu);
    const float u = particle_unit(h);
    // Centres the draw on zero, so a randomness of 0 on an axis puts the particle at the
    // instance's origin along it.
    local[k] = (2.0f * u - 1.0f) * block_float(block, ib::kHalfSize + 4 * k) *
               block_float(block, ib::kPositionRandomness + 4 * k);
  }
  const float* rows[3] = {row0, row1, row2};
  std::array<float, 3> p{};
  for (int r = 0; r < 3; ++r) p[r] = rows[r][0] * local[0] + rows[r][1] * local[1] + rows[r][2] * local[2] + rows[r][3];
  return p;
}

// --- Particles and ribbon emitters ---------------------------------------------------------

bool source_life_qualifies(const SourceLife& life, float min_elapsed, float min_remaining) {
  // Both limits are inclusive: age 3 of lifetime 5 passes a minimum remaining of 2.
  return life.alive && life.age >= min_elapsed && life.lifetime - life.age >= min_remaining;
}

SourceBirth particles_emitter_pick(const uint8_t* block, uint32_t id, uint32_t generation, uint32_t max_particles,
                                   const std::function<SourceLife(uint32_t)>& life_of,
                                   const std::function<float(uint32_t)>& factor_at) {
  using namespace particles_source_block;
  SourceBirth birth;
  // Returns an unborn result before the modulo below could divide by zero.
  if (max_particles == 0) return birth;
  uint32_t h = source_chain_start(block_float(block, kSeed), id, generation);
  for (uint32_t t = 0; t < kSourceTries; ++t) {
    h = source_chain_next(h);
    const uint32_t source = h % max_particles;
    // A particle cannot be its own source, yet the try is spent. With a single particle, id 0
    // therefore never finds a source.
    if (source == id) continue;
    if (!source_life_qualifies(life_of(source), block_float(block, kMinElapsed), block_float(block, kMinRemaining)))
      continue;
    if (factor_at(source) < block_float(block, kThreshold)) continue;
    birth.born = true;
    birth.source = source;
    birth.lifetime = block_float(block, kLifetime) * (1.0f - block_float(block, kLifetimeRandomness) * source_life_unit(h));
    return birth;
  }
  return birth;
}

SourceBirth ribbon_emitter_pick(const uint8_t* block, uint32_t id, uint32_t generation, uint32_t sources,
                                const std::function<SourceLife(uint32_t)>& life_of,
                                const std::function<bool(uint32_t, float, float*)>& point_of,
                                const std::function<float(const float*)>& factor_at) {
  using namespace ribbon_source_block;
  SourceBirth birth;
  if (sources == 0) return birth;
  uint32_t h = source_chain_start(block_float(block, kSeed), id, generation);
  for (uint32_t t = 0; t < kSourceTries; ++t) {
    h = source_chain_next(h);
    const uint32_t ring = h % sources;
    if (!source_life_qualifies(life_of(ring), block_float(block, kMinElapsed), block_float(block, kMinRemaining)))
      continue;
    float point[3];
    // The point must be filled before the factor is asked for, since the factor is evaluated
    // there; a refused point moves on to the next try.
    if (!point_of(ring, source_place_unit(h), point)) continue;
    if (factor_at(point) < block_float(block, kThreshold)) continue;
    birth.born = true;
    birth.source = ring;
    std::memcpy(birth.position, point, sizeof(point));
    birth.lifetime = block_float(block, kLifetime) * (1.0f - block_float(block, kLifetimeRandomness) * source_life_unit(h));
    return birth;
  }
  return birth;
}

// --- Geometry attractor ---------------------------------------------------------------------


std::array<float, 3> geometry_attractor_closest_point(const float p[3], const float a[3], const float b[3],
                                                      const float c[3]) {
  float ab[3], ac[3], ap[3];
  for (int k = 0; k < 3; ++k) {
    ab[k] = b[k] - a[k];
    ac[k] = c[k] - a[k];
    ap[k] = p[k] - a[k];
  }
  // Maps the weights of b and c to a point, the weight of a being the rest.
  auto at = [&](float v, float w) {
    return std::array<float, 3>{a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w,
                                a[2] + ab[2] * v + ac[2] * w};
  };
  const float d1 = dot3(ab, ap), d2 = dot3(ac, ap);
  // Corners and edges are ruled out in turn, and the interior formula at the end relies on that
  // order.
  if (d1 <= 0.0f && d2 <= 0.0f) return at(0, 0);
  float bp[3], cp[3];
  for (int k = 0; k < 3; ++k) {
    bp[k] = p[k] - b[k];
    cp[k] = p[k] - c[k];
  }
  const float d3 = dot3(ab, bp), d4 = dot3(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return at(1, 0);
  const float vc = d1 * d4 - d3 * d2;
  // The divisor is the squared length of ab. With ab = (2, 0, 0) and p at x = 0.5 from a, d1 = 1
  // and d3 = -3, so v = 0.25.
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return at(d1 / (d1 - d3), 0);
  const float d5 = dot3(ab, cp), d6 = dot3(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return at(0, 1);
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return at(0, d2 / (d2 - d6));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
    const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return at(1.0f - w, w);
  }
  const float denom = 1.0f / (va + vb + vc);
  return at(vb * denom, vc * denom);
}

std::array<float, 3> geometry_attractor_pull(const float p[3], const float target[3], float strength,
                                             float min_distance, float time_step) {
  float v[3] = {target[0] - p[0], target[1] - p[1], target[2] - p[2]};
  const float d = std::sqrt(dot3(v, v));
  std::array<float, 3> out = {p[0], p[1], p[2]};
  if (!(d > min_distance)) return out;
  // The clamp stops the point at the minimum distance instead of overshooting: distance 5, minimum
  // 1 and strength times time 0.5 move it by 2. A negative strength moves nothing.
  const float step = (d - min_distance) * std::clamp(strength * time_step, 0.0f, 1.0f);
  for (int k = 0; k < 3; ++k) out[k] += v[k] / d * step;
  return out;
}

