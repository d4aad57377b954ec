#pragma once
// The multiply-add operator component: three float parameters and, on its output "val"
// (pin type 23), a description of the GLSL function they belong to, for consumers that
// build shader code from it.
// - The description names the function, its input and output structures and its
//   parameter lists; the inputs match the component's variables by name. A consumer
//   reads the values from those variables, never from the description.
// - The published record holds a copy of the description made at creation; neither
//   changes afterwards, whatever happens to the variables.
// - The operator does no work per frame and declares no inputs (exposed variables add
//   their own pins).
// - The component owns its variable branch and its output record; both live as long as
//   the component. operator_component_init installs the factory; start-up calls it
//   before any project loads.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/resource.h"

// Installs the factory of the operator type (row 132 of the type table). Calling it
// again changes nothing.
void operator_component_init();

// One parameter of an operator function: a value-type code (2, a float, is the only one
// in use) and the name of the variable it stands for (the single output has none).
struct OperatorParam {
  int32_t type = 0;
  std::string name;
};

struct OperatorDescription {
  std::string function_name;
  std::string input_struct;
  std::string output_struct;
  std::vector<OperatorParam> inputs;
  std::vector<OperatorParam> outputs;
};

// The value of "val": a resource head (type 23, "operatormuladdfx/<component name>")
// followed by the description.
struct OperatorOutput : Resource {
  OperatorOutput(std::string name, OperatorDescription description)
      : Resource(PinTypeOperatorValue, std::move(name)), description(std::move(description)) {}

  OperatorDescription description;
};

class operatormuladdfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 132;
  static EngineComponent* Create(const std::string& name);
  explicit operatormuladdfx(const std::string& name);
  ~operatormuladdfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}

  const OperatorDescription& description() const { return description_; }
  const OperatorOutput& output() const { return *output_; }

  Cvar mul_a;  // "mulA"
  Cvar mul_b;  // "mulB"
  Cvar add;    // "add"

 private:
  CvarTreeNode node_;
  OperatorDescription description_;
  std::unique_ptr<OperatorOutput> output_;
};
