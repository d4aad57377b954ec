/*
 * Turns two mode choices into the two integers of a small parameter block. The choices are
 * registered as variables, and WriteFields passes both through the same conversion on their way to
 * the block, so the shader sees 0 or 1 whatever number a variable holds.
 */
#include "components/modifiers/extrude_ribbon_adapter.h"

#include <algorithm>

#include "engine/core/component_registry.h"

// The position of a label is the value stored for its mode, so reordering the labels would change
// what a stored value selects. The null ends the list.
const char* const kExtrudeRibbonCoordsModeLabels[] = {"Point on the ribbon", "Point on the extrusion", nullptr};
const char* const kExtrudeRibbonFactorModeLabels[] = {"Default (don't override)", "Stepping along the ribbon [0...1]",
                                                      nullptr};

namespace {
constexpr ModifierFactorComponent::Shape kAdapter{"modifierfactorgeometryextruderibboninputadapterfx",
                                                  extrude_ribbon_adapter_block::kSize,
                                                  ModifierFactorComponent::ProcessShape::UploadAtOnce};
}  // namespace

// The conversion to an integer comes before the clamp, so 1.9 becomes 1 and 7.5 becomes 7, then 1.
int32_t extrude_ribbon_adapter_mode(float value) { return std::clamp(modifier_choice_value(value), 0, 1); }

EngineComponent* modifierfactorgeometryextruderibboninputadapterfx::Create(const std::string& name) {
  return publisher_create<modifierfactorgeometryextruderibboninputadapterfx>(name);
}
modifierfactorgeometryextruderibboninputadapterfx::modifierfactorgeometryextruderibboninputadapterfx(
    const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kAdapter) {}

void modifierfactorgeometryextruderibboninputadapterfx::RegisterVariables() {
  CvarTreeRegisterChoice(&input_coords_mode, "Input Coords Mode", kExtrudeRibbonCoordsModeLabels, 0);
  CvarTreeRegisterChoice(&input_factor_mode, "Input Modifier Factor Mode", kExtrudeRibbonFactorModeLabels, 0);
}

void modifierfactorgeometryextruderibboninputadapterfx::WriteFields(ModifierBlockWriter& writer) {
  // Int is used since the value is already a clamped integer.
  writer.Int(extrude_ribbon_adapter_block::kCoordsMode, extrude_ribbon_adapter_mode(input_coords_mode.value[0]));
  writer.Int(extrude_ribbon_adapter_block::kFactorMode, extrude_ribbon_adapter_mode(input_factor_mode.value[0]));
}

void extrude_ribbon_adapter_init() {
  ComponentTypeRegistry[modifierfactorgeometryextruderibboninputadapterfx::kTypeIndex].factory =
      modifierfactorgeometryextruderibboninputadapterfx::Create;
}
