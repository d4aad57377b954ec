#pragma once
// Five modifier factors whose value comes from what the consumer knows of the element
// rather than from its position; each combines that value with the incoming factor by
// its "Modifier Function" (modifier_factor_combine).
// - Instance ID: v = ((instance index x "Multiplier") mod "Range") + "Base"; a "Range"
//   of 0 or below (or NaN) gives "Base". Its "Info" text shows the formula and is
//   display only: never written to a variable file nor read back from one.
// - Hash: an integer hash of the element index into [0, 1), shaped the same way.
//   Both declare their 16-byte block as a storage block and write and upload it in
//   every call of their render item (every pass stage that runs items); until the first
//   call the buffer holds zeros.
// - From Color: the element colour weighted channel by channel by "Color Factor" and
//   summed (32-byte block, written at every render item call).
// - From Custom: the element's custom value (16-byte block, written at every render item
//   call; its second word is always 0).
// - Particle Property: the particle's age, remaining life time (lifetime - age) or
//   generation id, times "Multipler" (16-byte block uploaded at once in Process).
// The element data are the consumer's ModifierFactor fields (modifier_factor_seed and
// what the consumer fills in). The GLSL is in shaders/modifier_factor/
// {instance_id,hash,from_color,from_custom,from_particle_property}_factor_inl.comp.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/modifiers/modifier_factor.h"

// The text of Instance ID's "Info": text, never a format (both percent signs stay).
extern const char kInstanceIdFormulaText[];
// "Life time", "Life time remaining", "Generation ID", null.
extern const char* const kParticlePropertyLabels[];

// Instance ID's and Hash's block.
namespace index_shaped_block {
inline constexpr uint32_t kModifierFunction = 0;
inline constexpr uint32_t kMultiplier = 4;
inline constexpr uint32_t kRange = 8;
inline constexpr uint32_t kBase = 12;
inline constexpr uint32_t kSize = 16;
}  // namespace index_shaped_block

namespace from_color_block {
inline constexpr uint32_t kColorFactor = 0;  // vec4
inline constexpr uint32_t kModifierFunction = 16;
inline constexpr uint32_t kSize = 32;
}  // namespace from_color_block

namespace from_custom_block {
inline constexpr uint32_t kModifierFunction = 0;
inline constexpr uint32_t kCustomChannel = 4;  // always 0
inline constexpr uint32_t kSize = 16;
}  // namespace from_custom_block

namespace particle_property_block {
inline constexpr uint32_t kProperty = 0;
inline constexpr uint32_t kModifierFunction = 4;
inline constexpr uint32_t kMultiplier = 8;
inline constexpr uint32_t kSize = 16;
}  // namespace particle_property_block

// Instance ID and Hash: the same variables and block, per pass.
class ModifierFactorIndexShaped : public ModifierFactorComponent {
 public:
  static constexpr uint32_t kBlockSize = index_shaped_block::kSize;

  Cvar modifier_function{};  // "Modifier Function"
  Cvar multiplier{};         // "Multiplier"
  Cvar range{};              // "Range"
  Cvar base{};               // "Base"

 protected:
  ModifierFactorIndexShaped(int32_t type_index, const std::string& name, const Shape& shape)
      : ModifierFactorComponent(type_index, name, shape) {}
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class modifierfactorinstanceidfx : public ModifierFactorIndexShaped {
 public:
  static constexpr int32_t kTypeIndex = 114;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorinstanceidfx(const std::string& name);

  Cvar info{};  // "Info", display only

 protected:
  void RegisterVariables() override;
};

class modifierfactorhashfx : public ModifierFactorIndexShaped {
 public:
  static constexpr int32_t kTypeIndex = 115;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorhashfx(const std::string& name);
};

class modifierfactorfromcolorfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 121;
  static constexpr uint32_t kBlockSize = from_color_block::kSize;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorfromcolorfx(const std::string& name);

  Cvar modifier_function{};  // "Modifier Function"
  Cvar color_factor{};       // "Color Factor"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class modifierfactorfromcustomfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 120;
  static constexpr uint32_t kBlockSize = from_custom_block::kSize;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorfromcustomfx(const std::string& name);

  Cvar modifier_function{};  // "Modifier Function"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class modifierfactorfromparticlepropertyfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 129;
  static constexpr uint32_t kBlockSize = particle_property_block::kSize;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorfromparticlepropertyfx(const std::string& name);

  Cvar modifier_function{};  // "Modifier Function"
  Cvar property{};           // "Property"
  Cvar multiplier{};         // "Multipler" (the stored name)

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

// Installs the five factories into their registry rows.
void source_factors_init();
