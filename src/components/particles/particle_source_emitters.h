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
// the source point, reach "Modifier Factor Threshold". A dead slot probes at most eight
// random sources; when none qualifies the slot stays dead (the particles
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
#include <string>

#include "components/particles/particle_emitter.h"

class particlecontainerfx;
class particlerendererribbonfx;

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
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  InputPin* mf_input() const { return mf_; }
  const EmissionBudget& budget() const { return budget_; }

  Cvar emission_rate, min_elapsed_lifetime, min_remaining_lifetime, modifier_factor_threshold, lifetime,
      lifetime_randomness, color, seed, rotate_seed;

 protected:
  void RegisterVariables() override;
  void AddInputPins() override;
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world) override;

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
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world) override;

 private:
  InputPin* mf_ = nullptr;
  InputPin* particles_ = nullptr;
  InputPin* renderer_ = nullptr;
  EmissionBudget budget_;
  int32_t sources_ = 0;  // the source container's slots this frame (0: none usable)
  particlerendererribbonfx* renderer_found_ = nullptr;
  particlecontainerfx* container_found_ = nullptr;
  bool notifying_ = false;  // inside our own notification (see InputChanged)
};

// The ribbon renderer whose entity the output publishes (pin type 21, a component of row
// 22), or null.
particlerendererribbonfx* ribbon_renderer_of_entity_output(ComponentGroup* root, int32_t output_id);
