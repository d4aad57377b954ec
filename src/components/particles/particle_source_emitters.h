#pragma once
// The two emitters that revive dead slots from particles that already live:
// - particles emitter (row 18): its sources are the particles of the very container
//   whose lifecycle program it is pasted into;
// - ribbon emitter (row 19): its sources are points along the ribbons of a ribbon
//   renderer (input "ribbon renderer", the renderer's "entity" output), of which it binds
//   the history and its container's particle states; "particles" names the source
//   container, whose "max particles" bounds the probing.
// Both take a source only when its elapsed life reaches "Min Elapsed Lifetime", its
// remaining life reaches "Min Remaining Lifetime" and the factors on "mf", evaluated at
// the source point, reach "Modifier Factor Threshold". A dead slot probes at most
// kSourceTries random sources; when none qualifies the slot stays dead (the particles
// emitter spends the unit of its budget, the ribbon emitter's call text gives it back).
// - Process writes and uploads the whole block every frame, and registers one render item
//   with the identity transform that does nothing (the scene driver lists the emitter).
// - The ribbon emitter without both inputs (or with a renderer that is no ribbon
//   renderer, or a container on "particles" that is none): pending 0, no texts, and
//   "Required input not connected" (severity 2) every frame until both are there. A
//   renderer with no container of its own binds nothing: the emitter then publishes no
//   texts and pending 0 (no message), so the container never declares buffers that nobody
//   binds. Its blocks carry fixed "ribbon_emitter_" names: one ribbon emitter per
//   container; a second one makes the container's rebuild fail (the container reports it
//   and keeps its program).
// - An emitter whose "particles" comes from the container it feeds closes a loop of
//   change notices (container -> emitter -> container): a notice that comes back while
//   the emitter is sending its own is dropped.
// Main thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "components/particles/particle_emitter.h"

class particlecontainerfx;
class particlerendererribbonfx;

// Sources a dead slot probes before it gives up.
inline constexpr uint32_t kSourceTries = 8;

// ParticleEmitterParticles_Params (std140).
namespace particles_source_block {
inline constexpr uint32_t kSize = 48;
inline constexpr uint32_t kColor = 0;
inline constexpr uint32_t kLifetime = 16;
inline constexpr uint32_t kLifetimeRandomness = 20;
inline constexpr uint32_t kEmissionCount = 24;
inline constexpr uint32_t kSeed = 28;
inline constexpr uint32_t kPending = 32;
inline constexpr uint32_t kThreshold = 36;
inline constexpr uint32_t kMinElapsed = 40;
inline constexpr uint32_t kMinRemaining = 44;
}  // namespace particles_source_block

// ParticleEmitterRibbon_Params (std140): the two thresholds in the other order.
namespace ribbon_source_block {
inline constexpr uint32_t kSize = 56;
inline constexpr uint32_t kColor = 0;
inline constexpr uint32_t kLifetime = 16;
inline constexpr uint32_t kLifetimeRandomness = 20;
inline constexpr uint32_t kEmissionCount = 24;
inline constexpr uint32_t kSeed = 28;
inline constexpr uint32_t kPending = 32;
inline constexpr uint32_t kThreshold = 36;
inline constexpr uint32_t kSourceMaxParticles = 40;
inline constexpr uint32_t kMinRemaining = 48;
inline constexpr uint32_t kMinElapsed = 52;
}  // namespace ribbon_source_block

inline constexpr const char* kRequiredInputMessage = "Required input not connected";
inline constexpr const char* kRibbonEmitterBindingPattern = "ribbon_emitter_{}";

class particleemitterparticlesfx : public particleemitterfx {
 public:
  static constexpr int32_t kTypeIndex = 18;
  static constexpr const char* kClassName = "particleemitterparticlesfx";
  static EngineComponent* Create(const std::string& name);
  explicit particleemitterparticlesfx(const std::string& name);

  void OnInputDisconnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  InputPin* mf_input() const { return mf_; }
  const EmissionBudget& budget() const { return budget_; }

  Cvar emission_rate, min_elapsed_lifetime, min_remaining_lifetime, modifier_factor_threshold, lifetime,
      lifetime_randomness, color, seed, rotate_seed;

 protected:
  void RegisterVariables() override;
  void AddInputPins() override;

 private:
  InputPin* mf_ = nullptr;
  EmissionBudget budget_;
};

class particleemitterribbonfx : public particleemitterfx {
 public:
  static constexpr int32_t kTypeIndex = 19;
  static constexpr const char* kClassName = "particleemitterribbonfx";
  static EngineComponent* Create(const std::string& name);
  explicit particleemitterribbonfx(const std::string& name);

  void OnInputDisconnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void InputsChanged() override;
  void InputChanged(int32_t input_pin_id) override;
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  InputPin* mf_input() const { return mf_; }
  InputPin* particles_input() const { return particles_; }
  InputPin* renderer_input() const { return renderer_; }
  const EmissionBudget& budget() const { return budget_; }
  // The two inputs as this frame's Process found them (null: missing or of another kind).
  particlerendererribbonfx* linked_renderer() const { return renderer_found_; }
  particlecontainerfx* linked_container() const { return container_found_; }

  Cvar emission_rate, modifier_factor_threshold, min_remaining_lifetime, min_elapsed_lifetime, lifetime,
      lifetime_randomness, color, seed;

 protected:
  void RegisterVariables() override;
  void AddInputPins() override;

 private:
  InputPin* mf_ = nullptr;
  InputPin* particles_ = nullptr;
  InputPin* renderer_ = nullptr;
  EmissionBudget budget_;
  particlerendererribbonfx* renderer_found_ = nullptr;
  particlecontainerfx* container_found_ = nullptr;
  bool notifying_ = false;  // inside our own notification (see InputChanged)
};

// The ribbon renderer whose entity the output publishes (pin type 21, a component of row
// 22), or null.
particlerendererribbonfx* ribbon_renderer_of_entity_output(ComponentGroup* root, int32_t output_id);

// --- The C++ twins of the two selection rules ----------------------------------------------
// Both walk the same random chain as the shaders: from the block's seed, the slot id and
// the generation the slot is born into, one 32-bit hash per try.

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
