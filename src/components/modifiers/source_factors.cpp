/*
 * Builds five factors that take their value from the element being processed, such as its index,
 * colour or particle age. source_factors_init makes them creatable through the component registry,
 * and each constructor passes a Shape that fixes the block size and when the block is uploaded.
 * Instance ID and Hash share their variables and block through ModifierFactorIndexShaped, while
 * the others register and write their own. WriteFields only copies settings: the element's own
 * data never passes through these blocks, and the shader does the arithmetic.
 */
#include "components/modifiers/source_factors.h"

#include "engine/core/component_registry.h"

// For example, instance 4 with multiplier 2, range 5 and base 1 gives 8 mod 5 = 3, plus 1 = 4.
const char kInstanceIdFormulaText[] = "Formula: v = ((instance_id * multiplier) %% range) + base";
// The null entry ends the list, as no length is passed when it is registered. The order carries
// meaning: the choice is a position in this list, with "Life time" at 0, so a new label belongs
// just before the null.
const char* const kParticlePropertyLabels[] = {"Life time", "Life time remaining", "Generation ID", nullptr};

namespace {
using Shape = ModifierFactorComponent::Shape;
constexpr auto kSourceAtOnce = ModifierFactorComponent::ProcessShape::UploadAtOnce;
constexpr auto kSourcePerPass = ModifierFactorComponent::ProcessShape::PerPass;

// Both index-shaped factors take their size from the shared base, because the inherited
// WriteFields fills the same 16 bytes for either.
constexpr Shape kInstanceId{"modifierfactorinstanceidfx", ModifierFactorIndexShaped::kBlockSize, kSourcePerPass};
constexpr Shape kHash{"modifierfactorhashfx", ModifierFactorIndexShaped::kBlockSize, kSourcePerPass};
constexpr Shape kFromColor{"modifierfactorfromcolorfx", modifierfactorfromcolorfx::kBlockSize, kSourcePerPass};
constexpr Shape kFromCustom{"modifierfactorfromcustomfx", modifierfactorfromcustomfx::kBlockSize, kSourcePerPass};
constexpr Shape kParticleProperty{"modifierfactorfromparticlepropertyfx",
                                  modifierfactorfromparticlepropertyfx::kBlockSize, kSourceAtOnce};
}  // namespace

// --- Instance ID and Hash ----------------------------------------------------------------

void ModifierFactorIndexShaped::RegisterVariables() {
  // With these defaults Instance ID yields 0 for every instance, since a whole number mod 1 is 0:
  // (7 x 1) mod 1 + 0 = 0. Hash keeps its fraction, because its input already lies in [0, 1).
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, 0);
  CvarTreeRegisterFloat(&multiplier, "Multiplier", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&range, "Range", 1.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&base, "Base", 0.0f, -10.0f, 10.0f);
  mark_keyframable(multiplier);
  mark_keyframable(range);
  mark_keyframable(base);
}

// Four 4-byte words at 0, 4, 8 and 12 fill the whole block, so a fifth setting would need a larger
// kSize.
void ModifierFactorIndexShaped::WriteFields(ModifierBlockWriter& writer) {
  using namespace index_shaped_block;
  writer.Choice(kModifierFunction, modifier_function);
  writer.Float(kMultiplier, multiplier);
  writer.Float(kRange, range);
  writer.Float(kBase, base);
}

EngineComponent* modifierfactorinstanceidfx::Create(const std::string& name) {
  return publisher_create<modifierfactorinstanceidfx>(name);
}
modifierfactorinstanceidfx::modifierfactorinstanceidfx(const std::string& name)
    : ModifierFactorIndexShaped(kTypeIndex, name, kInstanceId) {}

void modifierfactorinstanceidfx::RegisterVariables() {
  // This override replaces the base version, so the call is what registers the four shared
  // variables that the inherited WriteFields reads. It also keeps them ahead of "Info", in the
  // same order as in Hash.
  ModifierFactorIndexShaped::RegisterVariables();
  CvarTreeRegisterText(&info, "Info", kInstanceIdFormulaText);
  info.unsaved = true;  // always shows the formula: a stored or edited text is never taken
}

EngineComponent* modifierfactorhashfx::Create(const std::string& name) {
  return publisher_create<modifierfactorhashfx>(name);
}
modifierfactorhashfx::modifierfactorhashfx(const std::string& name)
    : ModifierFactorIndexShaped(kTypeIndex, name, kHash) {}

// --- From Color --------------------------------------------------------------------------

EngineComponent* modifierfactorfromcolorfx::Create(const std::string& name) {
  return publisher_create<modifierfactorfromcolorfx>(name);
}
modifierfactorfromcolorfx::modifierfactorfromcolorfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kFromColor) {}

void modifierfactorfromcolorfx::RegisterVariables() {
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, 0);
  const float weights[4] = {0.33f, 0.33f, 0.33f, 0.0f};  // about the mean of red, green and blue
  // Alpha has weight 0 and does not count at first. A colour of (1, 0.5, 0) gives 0.33 + 0.165 + 0
  // = 0.495, and pure white gives 0.99 rather than 1.
  CvarTreeRegisterColor(&color_factor, "Color Factor", weights);
}

void modifierfactorfromcolorfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace from_color_block;
  // The four weights go out one float at a time, at 0, 4, 8 and 12, which is the layout of a vec4
  // in the shader.
  for (uint32_t channel = 0; channel < 4; ++channel)
    writer.Float(kColorFactor + 4 * channel, color_factor.value[channel]);
  // This word ends at byte 20. The remaining 12 bytes of the 32-byte block are not written here.
  writer.Choice(kModifierFunction, modifier_function);
}

// --- From Custom -------------------------------------------------------------------------

EngineComponent* modifierfactorfromcustomfx::Create(const std::string& name) {
  return publisher_create<modifierfactorfromcustomfx>(name);
}
modifierfactorfromcustomfx::modifierfactorfromcustomfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kFromCustom) {}

// The function is the only setting: the custom value itself is supplied by the consumer for each
// element.
void modifierfactorfromcustomfx::RegisterVariables() {
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, 0);
}

// The second word names the custom channel; only the first (Custom0) exists, so it is
// written 0 at every upload.
void modifierfactorfromcustomfx::WriteFields(ModifierBlockWriter& writer) {
  writer.Choice(from_custom_block::kModifierFunction, modifier_function);
  writer.Int(from_custom_block::kCustomChannel, 0);
}

// --- Particle Property -------------------------------------------------------------------

EngineComponent* modifierfactorfromparticlepropertyfx::Create(const std::string& name) {
  return publisher_create<modifierfactorfromparticlepropertyfx>(name);
}
modifierfactorfromparticlepropertyfx::modifierfactorfromparticlepropertyfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kParticleProperty) {}

void modifierfactorfromparticlepropertyfx::RegisterVariables() {
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, 0);
  CvarTreeRegisterChoice(&property, "Property", kParticlePropertyLabels, 0);
  // This exact spelling is the stored name, so changing it would cut saved values off from the
  // variable.
  CvarTreeRegisterFloat(&multiplier, "Multipler", 1.0f, -10.0f, 10.0f);
  mark_keyframable(multiplier);
}

// A multiplier past the slider's range is written as it is: the range only bounds the
// inspector's slider.
void modifierfactorfromparticlepropertyfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace particle_property_block;
  // Property comes first in this block and the function second, unlike the other blocks here,
  // which is why the offsets are named per block. The word at 12 is not written.
  writer.Choice(kProperty, property);
  writer.Choice(kModifierFunction, modifier_function);
  writer.Float(kMultiplier, multiplier);
}

// Each row is chosen by the class's own kTypeIndex. A new factor needs an index of its own,
// because a shared one would overwrite the factory already in that row.
void source_factors_init() {
  ComponentTypeRegistry[modifierfactorinstanceidfx::kTypeIndex].factory = modifierfactorinstanceidfx::Create;
  ComponentTypeRegistry[modifierfactorhashfx::kTypeIndex].factory = modifierfactorhashfx::Create;
  ComponentTypeRegistry[modifierfactorfromcolorfx::kTypeIndex].factory = modifierfactorfromcolorfx::Create;
  ComponentTypeRegistry[modifierfactorfromcustomfx::kTypeIndex].factory = modifierfactorfromcustomfx::Create;
  ComponentTypeRegistry[modifierfactorfromparticlepropertyfx::kTypeIndex].factory =
      modifierfactorfromparticlepropertyfx::Create;
}
