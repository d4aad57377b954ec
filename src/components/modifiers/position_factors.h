#pragma once
// Four modifier factors that change the position the factors after them in a chain
// read, rather than the factor.
// - Use Local Position, Use World Position: inline GLSL only (no buffer, so a consumer
//   gives them no instance name and does not count them). In a fragment stage the
//   position becomes the interpolated object-space or world position, in a vertex stage
//   the vertex position or that position through instance x model; in a compute stage
//   (neither SHADER_TYPE_VERTEX nor SHADER_TYPE_FRAGMENT defined) their code is empty
//   and the position keeps what the consumer seeded. Their Process only pushes the
//   do-nothing render item: the snippet's texts never change.
// - Shift Position: "Offset" added on each axis whose "Shift X/Y/Z" is on (24-byte
//   block).
// - Quantize Position: on each axis whose "Quantize X/Y/Z" is on, the position snapped
//   to the nearest point of the grid of spacing "Step" shifted by "Offset"; a Step of 0
//   (or NaN or infinite) leaves that axis as it is (40-byte block, a never-written gap
//   at 12).
// Both upload their block at once in Process. Block layouts: the *_block offsets below;
// the GLSL is in shaders/modifier_factor/{shift,quantize}_position_factor_inl.comp.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/modifiers/modifier_factor.h"

namespace shift_position_block {
inline constexpr uint32_t kOffset = 0;
inline constexpr uint32_t kShiftX = 12;  // then Y and Z, 4 bytes apart
inline constexpr uint32_t kSize = 24;
}  // namespace shift_position_block

namespace quantize_position_block {
inline constexpr uint32_t kStep = 0;
inline constexpr uint32_t kOffset = 16;
inline constexpr uint32_t kQuantizeX = 28;  // then Y and Z, 4 bytes apart
inline constexpr uint32_t kSize = 40;
}  // namespace quantize_position_block

class modifierfactoruselocalpositionfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 126;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactoruselocalpositionfx(const std::string& name);

 protected:
  void RegisterVariables() override {}
  void WriteFields(ModifierBlockWriter&) override {}
};

class modifierfactoruseworldpositionfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 125;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactoruseworldpositionfx(const std::string& name);

 protected:
  void RegisterVariables() override {}
  void WriteFields(ModifierBlockWriter&) override {}
};

class modifierfactorshiftpositionfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 117;
  static constexpr uint32_t kBlockSize = shift_position_block::kSize;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorshiftpositionfx(const std::string& name);

  Cvar offset{};   // "Offset"
  Cvar shift[3]{};  // "Shift X", "Shift Y", "Shift Z"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class modifierfactorquantizepositionfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 116;
  static constexpr uint32_t kBlockSize = quantize_position_block::kSize;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorquantizepositionfx(const std::string& name);

  Cvar step{};         // "Step"
  Cvar offset{};       // "Offset"
  Cvar quantize[3]{};  // "Quantize X", "Quantize Y", "Quantize Z"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

// Installs the four factories into their registry rows.
void position_factors_init();
