#pragma once
// The emitters that take their birth places from other components' output:
// - the geometry emitter births on the surfaces of the sub-items (transformed-geometry
//   entries of the ray-traced scene) of the component whose output is linked to
//   "fx_ent", optionally only inside its area (position, radius, falloff). Its 100-byte
//   block reaches the lifecycle program through the extra buffer "{Name}" only (the
//   resource carries no buffer pointer); modifier factors on "mf" are evaluated at the
//   birth point. Only while "Area Constrained" is on does it offer a gizmo and register
//   the render item that pushes the area's frame item.
// - the instances emitter births at the instances of the set linked to "inst"; its call
//   text picks the source instance itself. Its 64-byte block carries a seed that moves
//   on every Process of any instances emitter (one counter for the class). The set's
//   three buffers are bound under names of its own; the shared default set stands in
//   whenever the frame's budget is 0, so the texts always find their blocks bound.
// Both follow the emitter frame (particle_emitter.h), its budget with carried fractions
// included: a frame without a source drops the carry. Main thread only.
#include <cstdint>
#include <string>

#include "components/particles/particle_emitter.h"

struct Camera;
struct InstancingBuffers;

// ParticleEmitterGeometry_Params (std140), shaders/emitters/geometry_emitter_inl.comp.
namespace geometry_emitter_block {
inline constexpr uint32_t kSize = 100;
inline constexpr uint32_t kAreaConstrained = 0;
inline constexpr uint32_t kReserved = 4;  // three int32, 0 every frame
inline constexpr uint32_t kPosition = 16;
inline constexpr uint32_t kFalloffMode = 28;
inline constexpr uint32_t kRadius = 32;
inline constexpr uint32_t kFalloffInverse = 44;
inline constexpr uint32_t kColor = 48;
inline constexpr uint32_t kLifetime = 64;
inline constexpr uint32_t kLifetimeRandomness = 68;
inline constexpr uint32_t kEmissionCount = 72;
inline constexpr uint32_t kSeed = 76;
inline constexpr uint32_t kSurfaceDistance = 80;
inline constexpr uint32_t kPending = 84;
inline constexpr uint32_t kFirstSubItem = 88;
inline constexpr uint32_t kSubItemCount = 92;
inline constexpr uint32_t kTransferAlpha = 96;
}  // namespace geometry_emitter_block

// ParticleEmitterInstances_Params (std140), shaders/emitters/instances_emitter_inl.comp.
namespace instances_emitter_block {
inline constexpr uint32_t kSize = 64;
inline constexpr uint32_t kColor = 0;
inline constexpr uint32_t kHalfSize = 16;
inline constexpr uint32_t kLifetime = 28;
inline constexpr uint32_t kPositionRandomness = 32;
inline constexpr uint32_t kLifetimeRandomness = 44;
inline constexpr uint32_t kEmissionCount = 48;
inline constexpr uint32_t kSeed = 52;
inline constexpr uint32_t kPending = 56;
inline constexpr uint32_t kRandomSourceInstance = 60;
}  // namespace instances_emitter_block

class particleemittergeometryfx : public particleemitterfx {
 public:
  static constexpr int32_t kTypeIndex = 15;
  static constexpr const char* kClassName = "particleemittergeometryfx";
  static EngineComponent* Create(const std::string& name);
  explicit particleemittergeometryfx(const std::string& name);

  // "Position", no rotation, "Radius"; true only while "Area Constrained" is on.
  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The render item's call: the area's frame item, whatever the pass.
  void PushAreaItem(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);
  Matrix VolumeMatrix() const;
  const EmissionBudget& budget() const { return budget_; }
  InputPin* mf_input() const { return mf_; }
  InputPin* entity_input() const { return entity_; }

  Cvar area_constrained, position, radius, falloff, inverse_falloff, emission_rate, lifetime, lifetime_randomness,
      color, seed, surface_distance, transfer_alpha;

 protected:
  void RegisterVariables() override;
  void AddInputPins() override;
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world) override;

 private:
  EmissionBudget budget_;
  int32_t first_sub_item_ = 0;  // kept from the last frame that had sub-items
  int32_t sub_item_count_ = 0;
  InputPin* mf_ = nullptr;
  InputPin* entity_ = nullptr;
};

class particleemitterinstancesfx : public particleemitterfx {
 public:
  static constexpr int32_t kTypeIndex = 16;
  static constexpr const char* kClassName = "particleemitterinstancesfx";
  static EngineComponent* Create(const std::string& name);
  explicit particleemitterinstancesfx(const std::string& name);

  // Announces nothing: the texts do not depend on the link, the bindings are refreshed
  // every frame.
  void InputChanged(int32_t input_pin_id) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The set linked to "inst" (an instances output's record), null without one.
  InstancingBuffers* LinkedSet() const;
  const EmissionBudget& budget() const { return budget_; }
  InputPin* instances_input() const { return inst_; }
  // The class's seed counter: 1 at start, +1 after every Process of any instances
  // emitter.
  static uint32_t seed_counter();
  static void reset_seed_counter();

  Cvar emission_rate, size, lifetime, lifetime_randomness, position_randomness, color, seed, random_source_instance;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world) override;

 private:
  EmissionBudget budget_;
  float frame_seed_ = 0.0f;   // the seed this frame's Process took from the counter
  InputPin* inst_ = nullptr;  // added by Create, after the output
};
