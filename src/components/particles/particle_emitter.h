#pragma once
// What every particle emitter shares: a component that runs no pass of its own and
// publishes on "modifier" (pin type 11) a ParticleModifierResource whose texts revive
// dead particles in its container's lifecycle program, a budget of births at a time
// ("pending", taken atomically on the GPU) in a parameter block of its own.
// - The publisher core (snippet_publisher.h) owns the branch, buffer, resource and
//   output and runs the build order (kParticleProducerFamily: "modifier", class name
//   first); the emitter's input pins come between the resource and the output. The
//   texts stay empty until ApplyVariables or Process copy them in.
// - ApplyVariables copies the class's two texts in, with the buffer or (the geometry
//   emitter, whose block reaches the program as an extra buffer) without it.
// - A member states a constant shape, its variables and its fields (WriteFields, the
//   offsets its *_block namespace names); UpdateParams writes them all and uploads the
//   block whole, at the moment the member's Process or render item chooses.
// - An input change is announced on "modifier", so the container rebuilds its program.
// - The emitter owns its publisher. Main thread only.
#include <cstdint>
#include <string>

#include "components/framework/snippet_publisher.h"
#include "components/modifiers/modifier_block.h"
#include "components/particles/particle_modifier_resource.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"

class ComponentGroup;
class InputPin;

// The birth budget of one frame, from its delta and an emission rate. Fractions carry
// over: total = delta x rate + carry; pending = trunc(total) under the emitter's rule and
// carry = total - trunc(total). A total at or below 0, or a frame whose rule forces 0 (a
// missing input), drops the carry.
enum class PendingRule {
  Truncated,   // trunc(total)
  AtLeastOne,  // max(1, trunc(total)): one birth a frame even at rate 0
};
struct EmissionBudget {
  double carry = 0.0;        // in [0, 1)
  int32_t pending = 0;       // the frame's budget
  float emission_count = 0;  // delta x rate, unrounded, without the carry
};
// Advances the budget by one frame and returns its pending count.
int32_t emission_budget_advance(EmissionBudget& budget, float delta, float rate, PendingRule rule,
                                bool input_missing = false);

// Scale by radius, then translate by position; no rotation (row-major, translation in
// the fourth column).
Matrix particle_volume_matrix(const float position[3], const float radius[3]);

// The modifier factors on an emitter's "mf" input, for the emitters that evaluate them
// at the emission point: clears the resource's extra buffers and blocks, binds params
// under "{Name}", then for each link i of mf (every link counts, skipped ones too) whose
// component and value exist and whose value is a factor with a parameter buffer: its
// texts under the sub-name "{Name}_i" into the two blocks, its buffer under that name.
// Both keys are always set (empty texts when no factor qualifies).
void particle_emitter_inject_factors(ParticleModifierResource& resource, GpuBuffer* params, ComponentGroup* root,
                                     const InputPin& mf, const std::string& params_key,
                                     const std::string& transform_key);

class particleemitterfx : public EngineComponent {
 public:
  // What an emitter states besides its variables and its fields.
  struct Shape {
    const char* class_name;  // also the catalogue's publisher name
    uint32_t block_size;
    PublishBuffer buffer;  // whether ApplyVariables hands the buffer over with the texts
    // Claims of its call text whose try can fail (prt_birth_claim_try): the ribbon and
    // instances emitters make one.
    uint32_t birth_try_calls = 0;
  };

  // The rest of construction, run once by publisher_create: the publisher's build
  // order with the emitter's input pins; the texts wait for ApplyVariables or Process.
  void Build();

  CvarTreeNode* GetVariablesNode() override { return publisher_.node(); }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}
  void InputChanged(int32_t input_pin_id) override;
  void ApplyVariables() override;

  const char* class_name() const { return shape_.class_name; }
  const ParticleModifierResource& resource() const;
  GpuBuffer* params_buffer() const { return publisher_.buffer(); }
  OutputPin* output() const { return publisher_.output(); }

 protected:
  particleemitterfx(int32_t type_index, const std::string& name, const Shape& shape);

  virtual void RegisterVariables() = 0;
  virtual void AddInputPins() {}
  // The emitter's fields; item_world is the render item's matrix for the emitters that
  // write from their item, the identity for the others.
  virtual void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world) = 0;
  // Writes the fields into the buffer's CPU copy and uploads it whole; nothing without a
  // buffer.
  void UpdateParams(const Matrix& item_world = matIdentity());
  // Copies two texts into the resource and attaches (or detaches) the buffer; the
  // resource's try calls are the shape's, none with an empty call text.
  void PublishTexts(const std::string& call, const std::string& params, PublishBuffer buffer);

  ParticleModifierResource& resource_mut();

 private:
  Shape shape_;
  SnippetPublisher publisher_;
};
