/*
 * Defines six small components that each describe one arithmetic step on a modifier factor; the
 * arithmetic itself is done in GLSL. Each class passes its type index, name and a Shape to
 * ModifierFactorComponent, registers its variables, and writes them into a parameter block at the
 * offsets declared in the header. Shape size, offsets and the GLSL block must agree, so a change
 * to one needs the others changed with it. The init function at the end makes the types available
 * through the component registry.
 */
#include "components/modifiers/arithmetic_factors.h"

#include "engine/core/component_registry.h"

// The position in this table is the value of the choice, so reordering entries would change the
// meaning of stored settings. Both the minimum and the maximum side use it, and the null ends the
// list.
const char* const kRangeRemapModeLabels[] = {"Clamp", "Wrap", "Keep", "Set To Zero", "Set To One", nullptr};

namespace {
using Shape = ModifierFactorComponent::Shape;
constexpr auto kAtOnce = ModifierFactorComponent::ProcessShape::UploadAtOnce;

// Each Shape ties a factor's name to its block size and upload mode. This block reserves 16 bytes
// although its two floats fill only 8.
constexpr Shape kMulAdd{"modifierfactormuladdfx", mul_add_block::kSize, kAtOnce};
constexpr Shape kSet{"modifierfactorsetfx", set_block::kSize, kAtOnce};
constexpr Shape kAbsolute{"modifierfactorabsolutefx", 0, kAtOnce};  // no parameters, no buffer
constexpr Shape kClamp{"modifierfactorclampfx", clamp_block::kSize, kAtOnce};
constexpr Shape kWrap{"modifierfactorwrapfx", wrap_block::kSize, kAtOnce};
constexpr Shape kRangeRemap{"modifierfactorrangeremapfx", range_remap_block::kSize, kAtOnce};
}  // namespace

// --- Multiply-Add ------------------------------------------------------------------------

EngineComponent* modifierfactormuladdfx::Create(const std::string& name) {
  return publisher_create<modifierfactormuladdfx>(name);
}
// The constructors here register nothing. RegisterVariables is an override, and a virtual call
// made from the base constructor would not reach it, so it has to be called once the object is
// complete.
modifierfactormuladdfx::modifierfactormuladdfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kMulAdd) {}

void modifierfactormuladdfx::RegisterVariables() {
  // The defaults of 1 and 0 leave the factor unchanged. With Multiply 2 and Add -0.5, a factor of
  // 0.75 becomes 1.
  CvarTreeRegisterFloat(&multiply, "Multiply", 1.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&add, "Add", 0.0f, -10.0f, 10.0f);
  mark_keyframable(multiply);
  mark_keyframable(add);
}

void modifierfactormuladdfx::WriteFields(ModifierBlockWriter& writer) {
  // Fills bytes 0 to 7 only; the rest of the block is left unwritten.
  writer.Float(mul_add_block::kMultiply, multiply);
  writer.Float(mul_add_block::kAdd, add);
}

// --- Set ---------------------------------------------------------------------------------

EngineComponent* modifierfactorsetfx::Create(const std::string& name) {
  return publisher_create<modifierfactorsetfx>(name);
}
modifierfactorsetfx::modifierfactorsetfx(const std::string& name) : ModifierFactorComponent(kTypeIndex, name, kSet) {}

void modifierfactorsetfx::RegisterVariables() {
  // The default of 1 replaces any incoming factor with 1, whatever the earlier factors in the
  // chain produced.
  CvarTreeRegisterFloat(&value, "Value", 1.0f, 0.0f, 1.0f);
  mark_keyframable(value);
}

// The single float is the whole 4-byte block.
void modifierfactorsetfx::WriteFields(ModifierBlockWriter& writer) { writer.Float(set_block::kValue, value); }

// --- Absolute ----------------------------------------------------------------------------

EngineComponent* modifierfactorabsolutefx::Create(const std::string& name) {
  return publisher_create<modifierfactorabsolutefx>(name);
}
modifierfactorabsolutefx::modifierfactorabsolutefx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kAbsolute) {}

void modifierfactorabsolutefx::RegisterVariables() {
  // Kept so that stored files holding a Value still find their variable. The class's WriteFields
  // is empty and its block size is 0, so changing the value has no effect on the result.
  CvarTreeRegisterFloat(&value, "Value", 1.0f, 0.0f, 1.0f);
  mark_keyframable(value);
}

// --- Clamp -------------------------------------------------------------------------------

EngineComponent* modifierfactorclampfx::Create(const std::string& name) {
  return publisher_create<modifierfactorclampfx>(name);
}
modifierfactorclampfx::modifierfactorclampfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kClamp) {}

void modifierfactorclampfx::RegisterVariables() {
  // With the defaults both sides are active and limit the factor to 0 to 1, so 1.4 becomes 1 and
  // -0.2 becomes 0. Switching one side off leaves that direction unlimited.
  CvarTreeRegisterBool(&lower_enable, "Lower Bound Enable", 1.0f);
  CvarTreeRegisterFloat(&lower, "Lower Bound", 0.0f, -10.0f, 10.0f);
  CvarTreeRegisterBool(&upper_enable, "Upper Bound Enable", 1.0f);
  CvarTreeRegisterFloat(&upper, "Upper Bound", 1.0f, -10.0f, 10.0f);
  // Only the bounds can be animated; the two enables are left out.
  mark_keyframable(lower);
  mark_keyframable(upper);
}

// The bounds come first although the enables are registered first.
void modifierfactorclampfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace clamp_block;
  // Placement follows the header's offsets: bounds at bytes 0 and 4, enables at 8 and 12.
  writer.Float(kLowerBound, lower);
  writer.Float(kUpperBound, upper);
  writer.Checkbox(kLowerBoundEnable, lower_enable);
  writer.Checkbox(kUpperBoundEnable, upper_enable);
}

// --- Wrap --------------------------------------------------------------------------------

EngineComponent* modifierfactorwrapfx::Create(const std::string& name) {
  return publisher_create<modifierfactorwrapfx>(name);
}
modifierfactorwrapfx::modifierfactorwrapfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kWrap) {}

void modifierfactorwrapfx::RegisterVariables() {
  // The default range 0 to 1 keeps the fractional part: 1.25 becomes 0.25, and exactly 1 becomes 0
  // because the upper end is excluded.
  CvarTreeRegisterFloat(&min_value, "Min", 0.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&max_value, "Max", 1.0f, -10.0f, 10.0f);
  mark_keyframable(min_value);
  mark_keyframable(max_value);
}

void modifierfactorwrapfx::WriteFields(ModifierBlockWriter& writer) {
  // The two floats fill the 8-byte block completely, without padding.
  writer.Float(wrap_block::kMin, min_value);
  writer.Float(wrap_block::kMax, max_value);
}

// --- Range Remap -------------------------------------------------------------------------

EngineComponent* modifierfactorrangeremapfx::Create(const std::string& name) {
  return publisher_create<modifierfactorrangeremapfx>(name);
}
modifierfactorrangeremapfx::modifierfactorrangeremapfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kRangeRemap) {}

void modifierfactorrangeremapfx::RegisterVariables() {
  // Equal default input and output ranges make the remap an identity for factors from 0 to 1. With
  // input 0.2 to 0.6 and output 0 to 1, a factor of 0.3 lands at 0.25.
  CvarTreeRegisterFloat(&input_min, "Input Min", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&input_max, "Input Max", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&output_min, "Output Min", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&output_max, "Output Max", 1.0f, 0.0f, 1.0f);
  // Both modes default to entry 0, Clamp. They matter only for factors outside the input range,
  // and each side is chosen separately.
  CvarTreeRegisterChoice(&min_mode, "Min Out Of Bounds", kRangeRemapModeLabels, 0);
  CvarTreeRegisterChoice(&max_mode, "Max Out Of Bounds", kRangeRemapModeLabels, 0);
  // The four range ends can be animated; the modes are not marked.
  for (Cvar* v : {&input_min, &input_max, &output_min, &output_max}) mark_keyframable(*v);
}

void modifierfactorrangeremapfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace range_remap_block;
  writer.Float(kInputMin, input_min);
  writer.Float(kInputMax, input_max);
  writer.Float(kOutputMin, output_min);
  writer.Float(kOutputMax, output_max);
  // The modes follow the four floats, at bytes 16 and 20, and complete the 24-byte block.
  writer.Choice(kMinMode, min_mode);
  writer.Choice(kMaxMode, max_mode);
}

// Each class installs its factory in the row of its own kTypeIndex, so the indices must stay
// distinct or a later line would overwrite an earlier factory. The order of the lines does not
// matter.
void arithmetic_factors_init() {
  ComponentTypeRegistry[modifierfactormuladdfx::kTypeIndex].factory = modifierfactormuladdfx::Create;
  ComponentTypeRegistry[modifierfactorclampfx::kTypeIndex].factory = modifierfactorclampfx::Create;
  ComponentTypeRegistry[modifierfactorwrapfx::kTypeIndex].factory = modifierfactorwrapfx::Create;
  ComponentTypeRegistry[modifierfactorrangeremapfx::kTypeIndex].factory = modifierfactorrangeremapfx::Create;
  ComponentTypeRegistry[modifierfactorsetfx::kTypeIndex].factory = modifierfactorsetfx::Create;
  ComponentTypeRegistry[modifierfactorabsolutefx::kTypeIndex].factory = modifierfactorabsolutefx::Create;
}
