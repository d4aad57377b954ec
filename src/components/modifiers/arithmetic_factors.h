#pragma once
// The six arithmetic modifier factors: they rewrite the factor the factors before them
// in a chain produced. All upload their block at once in Process.
// - Multiply-Add: factor x "Multiply" + "Add" (16-byte block, the last 8 never written).
// - Set: factor = "Value" (4 bytes).
// - Absolute: |factor|; no buffer. Its "Value" is registered (stored variable files hold
//   it) but read by nothing.
// - Clamp: max with "Lower Bound" and min with "Upper Bound" when each side is enabled
//   (16 bytes: the bounds, then the enables).
// - Wrap: the factor wrapped into ["Min", "Max") (8 bytes, a storage block).
// - Range Remap: [Input Min, Input Max] onto [Output Min, Output Max], each side's
//   out-of-bounds mode (kRangeRemapModeLabels) for factors outside (24 bytes).
// Block layouts: the *_block offsets below. What the GLSL computes, edge cases included,
// is in the include files under shaders/modifier_factor/. Main thread only.
#include <cstdint>
#include <string>

#include "components/modifiers/modifier_factor.h"

// "Clamp", "Wrap", "Keep", "Set To Zero", "Set To One", null.
extern const char* const kRangeRemapModeLabels[];

namespace mul_add_block {
inline constexpr uint32_t kMultiply = 0;
inline constexpr uint32_t kAdd = 4;
inline constexpr uint32_t kSize = 16;
}  // namespace mul_add_block

namespace set_block {
inline constexpr uint32_t kValue = 0;
inline constexpr uint32_t kSize = 4;
}  // namespace set_block

namespace clamp_block {
inline constexpr uint32_t kLowerBound = 0;
inline constexpr uint32_t kUpperBound = 4;
inline constexpr uint32_t kLowerBoundEnable = 8;
inline constexpr uint32_t kUpperBoundEnable = 12;
inline constexpr uint32_t kSize = 16;
}  // namespace clamp_block

namespace wrap_block {
inline constexpr uint32_t kMin = 0;
inline constexpr uint32_t kMax = 4;
inline constexpr uint32_t kSize = 8;
}  // namespace wrap_block

namespace range_remap_block {
inline constexpr uint32_t kInputMin = 0;
inline constexpr uint32_t kInputMax = 4;
inline constexpr uint32_t kOutputMin = 8;
inline constexpr uint32_t kOutputMax = 12;
inline constexpr uint32_t kMinMode = 16;
inline constexpr uint32_t kMaxMode = 20;
inline constexpr uint32_t kSize = 24;
}  // namespace range_remap_block

class modifierfactormuladdfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 106;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactormuladdfx(const std::string& name);

  Cvar multiply{};  // "Multiply"
  Cvar add{};       // "Add"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class modifierfactorsetfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 123;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorsetfx(const std::string& name);

  Cvar value{};  // "Value"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class modifierfactorabsolutefx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 124;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorabsolutefx(const std::string& name);

  Cvar value{};  // "Value", unread

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter&) override {}
};

class modifierfactorclampfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 107;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorclampfx(const std::string& name);

  Cvar lower_enable{};  // "Lower Bound Enable"
  Cvar lower{};         // "Lower Bound"
  Cvar upper_enable{};  // "Upper Bound Enable"
  Cvar upper{};         // "Upper Bound"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class modifierfactorwrapfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 109;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorwrapfx(const std::string& name);

  Cvar min_value{};  // "Min"
  Cvar max_value{};  // "Max"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class modifierfactorrangeremapfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 118;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorrangeremapfx(const std::string& name);

  Cvar input_min{};   // "Input Min"
  Cvar input_max{};   // "Input Max"
  Cvar output_min{};  // "Output Min"
  Cvar output_max{};  // "Output Max"
  Cvar min_mode{};    // "Min Out Of Bounds"
  Cvar max_mode{};    // "Max Out Of Bounds"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

// Installs the six factories into their registry rows.
void arithmetic_factors_init();
