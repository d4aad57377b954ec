#pragma once
// The C++ twins of the particle emitters' and modifiers' laws: each follows its shader
// include (assets/shaders/emitters/*, assets/shaders/particles/modifiers/*) step for
// step, so the particle tests can compare what the device did against the same steps in
// float. Blocks are read at the offsets the components write them (their *_block
// namespaces). Test code only: nothing here reaches the shipped program.
// Any thread; pure functions.
#include <array>
#include <cstdint>
#include <functional>

// The hash and unit value the shaders share (particle_commons.glsl).
uint32_t particle_hash(uint32_t x);
float particle_unit(uint32_t h);

// --- Primitive and screen emitters ---------------------------------------------------------

// The C++ twin of the two emission functions: where a slot born into `generation` lands
// and how long it lives, from the block as the emitter wrote it.
struct ParticleBirth {
  std::array<float, 3> position;
  float lifetime;
};
ParticleBirth primitive_emitter_birth(const uint8_t* block, uint32_t id, uint32_t generation, bool screen);

// --- Geometry and instances emitters -------------------------------------------------------

// Four values in [0, 1) for slot id born into generation, try k (prt_hash chains).
std::array<float, 4> geometry_emitter_randoms(float seed, uint32_t id, uint32_t generation, uint32_t k);
// The point of triangle (a, b, c) at (u1, u2) (uniform over the triangle), moved by
// distance along the face normal (b - a) x (c - a); no move for a degenerate face.
std::array<float, 3> geometry_emitter_surface_point(const float a[3], const float b[3], const float c[3], float u1,
                                                    float u2, float distance);
// Whether a point is accepted by the area: inside the region (distance below 1) and u
// below the falloff weight there.
bool geometry_emitter_area_accepts(const uint8_t* block, const float point[3], float u);
// Where an instance births a particle: the rows applied to (2u - 1) x half_size x
// position_randomness.
std::array<float, 3> instances_emitter_birth(const uint8_t* block, const float row0[4], const float row1[4],
                                             const float row2[4], uint32_t id, uint32_t generation);

// --- Particles and ribbon emitters ---------------------------------------------------------
// Both walk the same random chain as the shaders: from the block's seed, the slot id and
// the generation the slot is born into, one 32-bit hash per try.

// Sources a dead slot probes before it gives up.
inline constexpr uint32_t kSourceTries = 8;

struct SourceLife {
  bool alive = false;
  float age = 0.0f;
  float lifetime = 0.0f;
};
// Whether a source's life meets both thresholds.
bool source_life_qualifies(const SourceLife& life, float min_elapsed, float min_remaining);

struct SourceBirth {
  bool born = false;
  uint32_t source = 0;         // the source slot (particles) or ring (ribbon)
  float lifetime = 0.0f;       // what the new particle lives
  float position[3] = {};      // ribbon: the point along the ring
};

// Particles emitter: the first try whose slot (hash mod max_particles; the slot itself is
// skipped) lives, meets the thresholds and whose factor (`factor_at(source)`) reaches the
// threshold.
SourceBirth particles_emitter_pick(const uint8_t* block, uint32_t id, uint32_t generation, uint32_t max_particles,
                                   const std::function<SourceLife(uint32_t)>& life_of,
                                   const std::function<float(uint32_t)>& factor_at);

// Ribbon emitter: a try picks ring (hash mod sources), a place u along its recorded points
// (age 0 newest) and takes it when the ring's particle lives, meets the thresholds, the
// ring was recorded for that particle and holds a point, and the factor at the point
// reaches the threshold. `point_of(ring, u, out)` gives the point for u in [0, 1) (false:
// no point).
SourceBirth ribbon_emitter_pick(const uint8_t* block, uint32_t id, uint32_t generation, uint32_t sources,
                                const std::function<SourceLife(uint32_t)>& life_of,
                                const std::function<bool(uint32_t, float, float*)>& point_of,
                                const std::function<float(const float*)>& factor_at);

// --- Geometry attractor ---------------------------------------------------------------------

// Closest point of triangle (a, b, c) to p.
std::array<float, 3> geometry_attractor_closest_point(const float p[3], const float a[3], const float b[3],
                                                      const float c[3]);
// One step of the pull: towards target, by clamp(strength x dt, 0, 1) of the distance
// beyond min_distance; no move within it.
std::array<float, 3> geometry_attractor_pull(const float p[3], const float target[3], float strength,
                                             float min_distance, float time_step);

