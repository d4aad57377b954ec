#pragma once
// "Instancing: Particles": one instance per live particle of the container linked to
// "particles", at the particle's position, so any renderer can draw a mesh per particle.
// - Instance k reads particle "First Particle" + k x "Skip Particle" (exact 64-bit
//   arithmetic, no division: a stride of 0 makes every instance read the first). An
//   index below 0 or at the container's capacity or past it, a dead particle, or one a
//   spawn factor rejects gives no instance; the produced ones are packed from slot 0
//   in no set order, so the produced count is the live count of the window.
// - Scale grows from 0 over the first and shrinks to 0 over the last "Fade InOut
//   Lifetime" seconds of the particle's life (1 throughout when that is 0); colour is
//   the particle's; the hash is particles_instancing_hash of its index and "seed".
//   Spawn factors keep a candidate when prt_unit(hash) is below their factor.
// - Process registers a RenderTask. It waits for the source's Geometry stage when the
//   source registered a render item this frame; the container registers none (a task
//   waiting for a stage that never comes would be left out of every frame), so with a
//   container the task has no dependency.
// - A run: the block, the count
//   "Instances" (clamped to 0 .. 1,048,576, whatever the capacity), then, with a
//   container, its capacity into the block and UpdateForRendering(false) on it, so the
//   particles advance once this frame even when nothing draws them; then the program
//   with count threads. Without one: the warning every frame, no dispatch, the status
//   left as it was.
// The C++ functions below are the template's twins. Main thread only.
#include <cstdint>
#include <string>

#include "components/instancing/instancing_generator.h"

class particlecontainerfx;

// "InstancingGeneratorParamsBuffer" (20 bytes, std140).
struct ParticlesInstancingParams {
  int32_t seed = 0;
  int32_t first_particle = 0;
  int32_t skip_particle = 0;
  int32_t max_particles = 0;  // the container's capacity; 0 until one is found in the run
  float fade_lifetime = 0.0f;
};
static_assert(sizeof(ParticlesInstancingParams) == 20);

inline constexpr const char* kParticlesInstancingTemplate = "shaders/instancing/particles_instancing.comp";

// A variable's value truncated to int32, saturating at the ends (NaN gives 0), so a
// typed-in 1e30 reaches a block as the largest int rather than undefined behaviour.
int32_t instancing_truncated_int(float value);
// The element walk k of a window starting at first with the given stride reads:
// first + k x stride when that lies in 0 .. limit - 1, else -1.
int64_t instancing_window_index(uint32_t k, int32_t first, int32_t stride, int32_t limit);
// min(age / fade, (lifetime - age) / fade) clamped to 0 .. 1; 1 for a fade of 0 or less.
float particles_instancing_fade(float age, float lifetime, float fade);
// The spawn hash of particle index under seed: prt_hash(index ^ prt_hash(seed)).
uint32_t particles_instancing_hash(uint32_t index, int32_t seed);
// prt_hash (lowbias32), as particle_commons.glsl has it.
uint32_t instancing_prt_hash(uint32_t x);

class instancingparticlesfx : public InstancingGenerator {
 public:
  static constexpr int32_t kTypeIndex = 46;
  static EngineComponent* Create(const std::string& name);
  explicit instancingparticlesfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // One run, as the render task makes it.
  void Generate();
  // The container whose output is linked to "particles", or null (nothing linked, or a
  // value that is not a container's particles).
  particlecontainerfx* LinkedContainer() const;

  Cvar instances;        // "Instances"
  Cvar first_particle;   // "First Particle"
  Cvar skip_particle;    // "Skip Particle"
  Cvar fade_lifetime;    // "Fade InOut Lifetime", seconds
  Cvar seed;             // "seed"
  Cvar debug;            // "Debug": the status "Instances:{0}"
  ParticlesInstancingParams block;  // as the last run bound it
  uint32_t dispatches = 0;          // runs that reached the program (tests read it)
};

void instancing_particles_init();
