#pragma once
// The value components: six small generators that drive other components' variables.
// Each computes three floats on the CPU (a ramp over time, a wave, a constant, a noise
// sample, a multiply-add, a quantized vector) and publishes them on its one output
// "value" (pin type 8) as a ValueOutput, with a mask of the axes its "OutputX",
// "OutputY" and "OutputZ" switches let through. An exposed variable linked to that
// output takes the value before its owner's Process (graph_process.h).
// - On demand: a value component runs only when a component consuming it runs, after
//   its own inputs. Until its first Process a consumer sees (0, 0, 0) with mask 7.
//   Process publishes without telling anyone; consumers read when they run.
// - Its inputs are the pins of its own exposed variables (it declares none). A link
//   made on the first of them tells the consumers of "value" (InputChanged); a ring of
//   value components passes such news round once, not for ever.
// - "Values" (all but the manual one) shows the last value as text; it is rewritten by
//   every Process and never saved.
// - Each component owns its variable branch (a top branch named after it) and its
//   output record; both live as long as the component.
// - value_components_init installs the six factories in the type table; start-up calls
//   it before any project loads.
// Main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/value_output.h"

// Installs the factories of the six value component types (rows 35 to 40 of the type
// table). Calling it again changes nothing.
void value_components_init();

// What the six share: the variable branch, the output switches, the "Values" text, the
// output record and pin, and the publishing in Process.
class ValueComponent : public EngineComponent {
 public:
  ~ValueComponent() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void InputChanged(int32_t input_pin_id) override;

  const ValueOutput& output() const { return *output_; }

  Cvar output_x, output_y, output_z;
  Cvar values;  // "Values"; not registered by valuemanualfx, which shows no text

 protected:
  enum class ValuesText { None, Plain, Noise };

  ValueComponent(int32_t type_index, const std::string& name, ValuesText text);
  // Registers the output switches and, unless the component shows no text, "Values",
  // into the current branch: called after the class's own variables.
  void RegisterOutputVariables();
  // The last step of creation: the branch's owner, the output record and its pin.
  void Publish();
  // This frame's x, y, z.
  virtual std::array<float, 3> Compute(Timestep timestep) = 0;

  CvarTreeNode node_;

 private:
  ValuesText text_;
  std::unique_ptr<ValueOutput> output_;
};

// s = frequency × t, wrapped to [0, "wrap ar") when that is above 0; base + s × scale.
class valuelinearfx : public ValueComponent {
 public:
  static constexpr int32_t kTypeIndex = 36;
  static EngineComponent* Create(const std::string& name);
  explicit valuelinearfx(const std::string& name);

  Cvar base, frequency, scale, wrap;

 protected:
  std::array<float, 3> Compute(Timestep timestep) override;
};

// "value 3" + "value 1" on every axis; time plays no part.
class valuemanualfx : public ValueComponent {
 public:
  static constexpr int32_t kTypeIndex = 37;
  static EngineComponent* Create(const std::string& name);
  explicit valuemanualfx(const std::string& name);

  Cvar value1, value3;

 protected:
  std::array<float, 3> Compute(Timestep timestep) override;
};

// (noise at Frequency × Phase + Base) × Scale on all three axes, made positive when
// "Absolute Value" is on. Phase is the sampling position: animate it to move.
class valuenoisefx : public ValueComponent {
 public:
  static constexpr int32_t kTypeIndex = 38;
  static EngineComponent* Create(const std::string& name);
  explicit valuenoisefx(const std::string& name);

  Cvar frequency, scale, phase, base, absolute;

 protected:
  std::array<float, 3> Compute(Timestep timestep) override;
};

// base + scale × a sine, triangle or sawtooth of frequency × t. A "type" beyond the
// three choices (a file or a linked pin can hold any number) gives the sine.
class valuewavefx : public ValueComponent {
 public:
  static constexpr int32_t kTypeIndex = 35;
  static EngineComponent* Create(const std::string& name);
  explicit valuewavefx(const std::string& name);

  Cvar frequency, scale, base, type;

 protected:
  std::array<float, 3> Compute(Timestep timestep) override;
};

// "Multiply A" × "Multiply B" + "Add", axis by axis.
class valuemultiplyaddfx : public ValueComponent {
 public:
  static constexpr int32_t kTypeIndex = 39;
  static EngineComponent* Create(const std::string& name);
  explicit valuemultiplyaddfx(const std::string& name);

  Cvar multiply_a, multiply_b, add;

 protected:
  std::array<float, 3> Compute(Timestep timestep) override;
};

// "Input" snapped down to the grid of "Step" shifted by "Offset", axis by axis. A zero
// Step passes the input through: on every axis when the whole vector is zero, else on
// the axes whose step is zero.
class valuequantizefx : public ValueComponent {
 public:
  static constexpr int32_t kTypeIndex = 40;
  static EngineComponent* Create(const std::string& name);
  explicit valuequantizefx(const std::string& name);

  Cvar input, step, offset;

 protected:
  std::array<float, 3> Compute(Timestep timestep) override;
};
