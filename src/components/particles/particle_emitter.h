#pragma once
// What every particle emitter shares: a component that runs no pass of its own and
// publishes on "modifier" (pin type 11) a ParticleModifierResource whose texts revive
// dead particles in its container's lifecycle program, a budget of births at a time
// ("pending", taken atomically on the GPU) in a parameter block of its own.
// - Build order (particle_emitter_create): construct, open the emitter's own variable
//   branch, register its variables, return the cursor, own the branch, make the buffer
//   "{0}/{1}" (class name first) of the block size, the resource of that name (texts
//   empty until ApplyVariables or Process copy them in), the input pins, then "modifier".
// - An input change is announced on "modifier", so the container rebuilds its program.
// - The emitter owns its branch, buffer and resource. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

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
  ~particleemitterfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}
  void InputChanged(int32_t input_pin_id) override;

  const char* class_name() const { return class_name_; }
  const ParticleModifierResource& resource() const { return *resource_; }
  GpuBuffer* params_buffer() const { return buffer_; }
  OutputPin* output() const { return output_; }

 protected:
  particleemitterfx(int32_t type_index, const std::string& name, const char* class_name, uint32_t block_size);

  virtual void RegisterVariables() = 0;
  virtual void AddInputPins() {}
  // Copies the class's two texts into the resource and attaches (or detaches) the buffer.
  void PublishTexts(const std::string& call, const std::string& params, bool attach_buffer);
  void UploadBlock();

  ParticleModifierResource& resource_mut() { return *resource_; }
  static void Keyframable(Cvar& variable) { variable.keyframeable = true; }

 private:
  template <typename Emitter>
  friend EngineComponent* particle_emitter_create(const std::string& name);
  void Build();

  const char* class_name_;
  uint32_t block_size_;
  CvarTreeNode node_;
  std::unique_ptr<ParticleModifierResource> resource_;
  GpuBuffer* buffer_ = nullptr;
  OutputPin* output_ = nullptr;
};

template <typename Emitter>
EngineComponent* particle_emitter_create(const std::string& name) {
  Emitter* emitter = new Emitter(name);
  emitter->Build();
  return emitter;
}
