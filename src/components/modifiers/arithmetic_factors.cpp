#include "components/modifiers/arithmetic_factors.h"

#include "engine/core/component_registry.h"

const char* const kRangeRemapModeLabels[] = {"Clamp", "Wrap", "Keep", "Set To Zero", "Set To One", nullptr};

namespace {
using Shape = ModifierFactorComponent::Shape;
constexpr auto kAtOnce = ModifierFactorComponent::ProcessShape::UploadAtOnce;

constexpr Shape kMulAdd{"modifierfactormuladdfx", 16, true, kAtOnce};
constexpr Shape kSet{"modifierfactorsetfx", 4, true, kAtOnce};
constexpr Shape kAbsolute{"modifierfactorabsolutefx", 0, false, kAtOnce};
constexpr Shape kClamp{"modifierfactorclampfx", 16, true, kAtOnce};
constexpr Shape kWrap{"modifierfactorwrapfx", 8, false, kAtOnce};
constexpr Shape kRangeRemap{"modifierfactorrangeremapfx", 24, false, kAtOnce};
}  // namespace

// --- Multiply-Add ------------------------------------------------------------------------

EngineComponent* modifierfactormuladdfx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactormuladdfx>(name);
}
modifierfactormuladdfx::modifierfactormuladdfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kMulAdd) {}

void modifierfactormuladdfx::RegisterVariables() {
  CvarTreeRegisterFloat(&multiply, "Multiply", 1.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&add, "Add", 0.0f, -10.0f, 10.0f);
  Keyframable(multiply);
  Keyframable(add);
}

void modifierfactormuladdfx::WriteFields(ModifierBlockWriter& writer) {
  writer.Float(0, multiply);
  writer.Float(4, add);
}

// --- Set ---------------------------------------------------------------------------------

EngineComponent* modifierfactorsetfx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactorsetfx>(name);
}
modifierfactorsetfx::modifierfactorsetfx(const std::string& name) : ModifierFactorComponent(kTypeIndex, name, kSet) {}

void modifierfactorsetfx::RegisterVariables() {
  CvarTreeRegisterFloat(&value, "Value", 1.0f, 0.0f, 1.0f);
  Keyframable(value);
}

void modifierfactorsetfx::WriteFields(ModifierBlockWriter& writer) { writer.Float(0, value); }

// --- Absolute ----------------------------------------------------------------------------

EngineComponent* modifierfactorabsolutefx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactorabsolutefx>(name);
}
modifierfactorabsolutefx::modifierfactorabsolutefx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kAbsolute) {}

void modifierfactorabsolutefx::RegisterVariables() {
  CvarTreeRegisterFloat(&value, "Value", 1.0f, 0.0f, 1.0f);
  Keyframable(value);
}

// --- Clamp -------------------------------------------------------------------------------

EngineComponent* modifierfactorclampfx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactorclampfx>(name);
}
modifierfactorclampfx::modifierfactorclampfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kClamp) {}

void modifierfactorclampfx::RegisterVariables() {
  CvarTreeRegisterBool(&lower_enable, "Lower Bound Enable", 1.0f);
  CvarTreeRegisterFloat(&lower, "Lower Bound", 0.0f, -10.0f, 10.0f);
  CvarTreeRegisterBool(&upper_enable, "Upper Bound Enable", 1.0f);
  CvarTreeRegisterFloat(&upper, "Upper Bound", 1.0f, -10.0f, 10.0f);
  Keyframable(lower);
  Keyframable(upper);
}

// The bounds come first although the enables are registered first.
void modifierfactorclampfx::WriteFields(ModifierBlockWriter& writer) {
  writer.Float(0, lower);
  writer.Float(4, upper);
  writer.Checkbox(8, lower_enable);
  writer.Checkbox(12, upper_enable);
}

// --- Wrap --------------------------------------------------------------------------------

EngineComponent* modifierfactorwrapfx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactorwrapfx>(name);
}
modifierfactorwrapfx::modifierfactorwrapfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kWrap) {}

void modifierfactorwrapfx::RegisterVariables() {
  CvarTreeRegisterFloat(&min_value, "Min", 0.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&max_value, "Max", 1.0f, -10.0f, 10.0f);
  Keyframable(min_value);
  Keyframable(max_value);
}

void modifierfactorwrapfx::WriteFields(ModifierBlockWriter& writer) {
  writer.Float(0, min_value);
  writer.Float(4, max_value);
}

// --- Range Remap -------------------------------------------------------------------------

EngineComponent* modifierfactorrangeremapfx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactorrangeremapfx>(name);
}
modifierfactorrangeremapfx::modifierfactorrangeremapfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kRangeRemap) {}

void modifierfactorrangeremapfx::RegisterVariables() {
  CvarTreeRegisterFloat(&input_min, "Input Min", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&input_max, "Input Max", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&output_min, "Output Min", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&output_max, "Output Max", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterChoice(&min_mode, "Min Out Of Bounds", kRangeRemapModeLabels, 0);
  CvarTreeRegisterChoice(&max_mode, "Max Out Of Bounds", kRangeRemapModeLabels, 0);
  for (Cvar* v : {&input_min, &input_max, &output_min, &output_max}) Keyframable(*v);
}

void modifierfactorrangeremapfx::WriteFields(ModifierBlockWriter& writer) {
  writer.Float(0, input_min);
  writer.Float(4, input_max);
  writer.Float(8, output_min);
  writer.Float(12, output_max);
  writer.Choice(16, min_mode);
  writer.Choice(20, max_mode);
}

void arithmetic_factors_init() {
  ComponentTypeRegistry[modifierfactormuladdfx::kTypeIndex].factory = modifierfactormuladdfx::Create;
  ComponentTypeRegistry[modifierfactorclampfx::kTypeIndex].factory = modifierfactorclampfx::Create;
  ComponentTypeRegistry[modifierfactorwrapfx::kTypeIndex].factory = modifierfactorwrapfx::Create;
  ComponentTypeRegistry[modifierfactorrangeremapfx::kTypeIndex].factory = modifierfactorrangeremapfx::Create;
  ComponentTypeRegistry[modifierfactorsetfx::kTypeIndex].factory = modifierfactorsetfx::Create;
  ComponentTypeRegistry[modifierfactorabsolutefx::kTypeIndex].factory = modifierfactorabsolutefx::Create;
}
