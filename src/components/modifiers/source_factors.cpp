#include "components/modifiers/source_factors.h"

#include "engine/core/component_registry.h"

const char kInstanceIdFormulaText[] = "Formula: v = ((instance_id * multiplier) %% range) + base";
const char* const kParticlePropertyLabels[] = {"Life time", "Life time remaining", "Generation ID", nullptr};

namespace {
using Shape = ModifierFactorComponent::Shape;
constexpr auto kSourceAtOnce = ModifierFactorComponent::ProcessShape::UploadAtOnce;
constexpr auto kSourcePerPass = ModifierFactorComponent::ProcessShape::PerPass;

constexpr Shape kInstanceId{"modifierfactorinstanceidfx", ModifierFactorIndexShaped::kBlockSize, false, kSourcePerPass};
constexpr Shape kHash{"modifierfactorhashfx", ModifierFactorIndexShaped::kBlockSize, false, kSourcePerPass};
constexpr Shape kFromColor{"modifierfactorfromcolorfx", modifierfactorfromcolorfx::kBlockSize, false, kSourcePerPass};
constexpr Shape kFromCustom{"modifierfactorfromcustomfx", modifierfactorfromcustomfx::kBlockSize, false,
                            kSourcePerPass};
constexpr Shape kParticleProperty{"modifierfactorfromparticlepropertyfx",
                                  modifierfactorfromparticlepropertyfx::kBlockSize, true, kSourceAtOnce};
}  // namespace

// --- Instance ID and Hash ----------------------------------------------------------------

void ModifierFactorIndexShaped::RegisterVariables() {
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, 0);
  CvarTreeRegisterFloat(&multiplier, "Multiplier", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&range, "Range", 1.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&base, "Base", 0.0f, -10.0f, 10.0f);
  Keyframable(multiplier);
  Keyframable(range);
  Keyframable(base);
}

void ModifierFactorIndexShaped::WriteFields(ModifierBlockWriter& writer) {
  writer.Choice(0, modifier_function);
  writer.Float(4, multiplier);
  writer.Float(8, range);
  writer.Float(12, base);
}

EngineComponent* modifierfactorinstanceidfx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactorinstanceidfx>(name);
}
modifierfactorinstanceidfx::modifierfactorinstanceidfx(const std::string& name)
    : ModifierFactorIndexShaped(kTypeIndex, name, kInstanceId) {}

void modifierfactorinstanceidfx::RegisterVariables() {
  ModifierFactorIndexShaped::RegisterVariables();
  CvarTreeRegisterText(&info, "Info", kInstanceIdFormulaText);
  info.unsaved = true;  // always shows the formula: a stored or edited text is never taken
}

EngineComponent* modifierfactorhashfx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactorhashfx>(name);
}
modifierfactorhashfx::modifierfactorhashfx(const std::string& name)
    : ModifierFactorIndexShaped(kTypeIndex, name, kHash) {}

// --- From Color --------------------------------------------------------------------------

EngineComponent* modifierfactorfromcolorfx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactorfromcolorfx>(name);
}
modifierfactorfromcolorfx::modifierfactorfromcolorfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kFromColor) {}

void modifierfactorfromcolorfx::RegisterVariables() {
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, 0);
  const float weights[4] = {0.33f, 0.33f, 0.33f, 0.0f};  // about the mean of red, green and blue
  CvarTreeRegisterColor(&color_factor, "Color Factor", weights);
}

void modifierfactorfromcolorfx::WriteFields(ModifierBlockWriter& writer) {
  for (uint32_t channel = 0; channel < 4; ++channel) writer.Float(4 * channel, color_factor.value[channel]);
  writer.Choice(16, modifier_function);
}

// --- From Custom -------------------------------------------------------------------------

EngineComponent* modifierfactorfromcustomfx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactorfromcustomfx>(name);
}
modifierfactorfromcustomfx::modifierfactorfromcustomfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kFromCustom) {}

void modifierfactorfromcustomfx::RegisterVariables() {
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, 0);
}

// The second word names the custom channel; only the first (Custom0) exists, so it is
// written 0 at every upload.
void modifierfactorfromcustomfx::WriteFields(ModifierBlockWriter& writer) {
  writer.Choice(0, modifier_function);
  writer.Int(4, 0);
}

// --- Particle Property -------------------------------------------------------------------

EngineComponent* modifierfactorfromparticlepropertyfx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactorfromparticlepropertyfx>(name);
}
modifierfactorfromparticlepropertyfx::modifierfactorfromparticlepropertyfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kParticleProperty) {}

void modifierfactorfromparticlepropertyfx::RegisterVariables() {
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, 0);
  CvarTreeRegisterChoice(&property, "Property", kParticlePropertyLabels, 0);
  CvarTreeRegisterFloat(&multiplier, "Multipler", 1.0f, -10.0f, 10.0f);
  Keyframable(multiplier);
}

// A multiplier past the slider's range is written as it is: the range only bounds the
// inspector's slider.
void modifierfactorfromparticlepropertyfx::WriteFields(ModifierBlockWriter& writer) {
  writer.Choice(0, property);
  writer.Choice(4, modifier_function);
  writer.Float(8, multiplier);
}

void source_factors_init() {
  ComponentTypeRegistry[modifierfactorinstanceidfx::kTypeIndex].factory = modifierfactorinstanceidfx::Create;
  ComponentTypeRegistry[modifierfactorhashfx::kTypeIndex].factory = modifierfactorhashfx::Create;
  ComponentTypeRegistry[modifierfactorfromcolorfx::kTypeIndex].factory = modifierfactorfromcolorfx::Create;
  ComponentTypeRegistry[modifierfactorfromcustomfx::kTypeIndex].factory = modifierfactorfromcustomfx::Create;
  ComponentTypeRegistry[modifierfactorfromparticlepropertyfx::kTypeIndex].factory =
      modifierfactorfromparticlepropertyfx::Create;
}
