#include "components/framework/operator_component.h"

#include <fmt/format.h>

#include "engine/core/component_registry.h"

namespace {
constexpr int32_t kFloatParam = 2;
}  // namespace

void operator_component_init() {
  ComponentTypeRegistry[operatormuladdfx::kTypeIndex].factory = operatormuladdfx::Create;
}

EngineComponent* operatormuladdfx::Create(const std::string& name) { return new operatormuladdfx(name); }

operatormuladdfx::operatormuladdfx(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterFloat(&mul_a, "mulA", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&mul_b, "mulB", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&add, "add", 0.0f, -10.0f, 10.0f);
  }
  node_.owner = this;

  // The shader-side declaration of this operator (the snippet templates) calls the
  // function "operator_mul_add" while the description names it
  // "operator_multiply_add"; both stay, since consumers may match either. The two agree
  // on the structures.
  description_.function_name = "operator_multiply_add";
  description_.input_struct = "OperatorMulAddInput";
  description_.output_struct = "OperatorMulAddOutput";
  description_.inputs = {{kFloatParam, "mulA"}, {kFloatParam, "mulB"}, {kFloatParam, "add"}};
  description_.outputs = {{kFloatParam, ""}};

  output_ = std::make_unique<OperatorOutput>(fmt::format("{0}/{1}", "operatormuladdfx", name), description_);
  AddOutputPin("val", PinTypeOperatorValue)->value = static_cast<Resource*>(output_.get());
}

operatormuladdfx::~operatormuladdfx() = default;
