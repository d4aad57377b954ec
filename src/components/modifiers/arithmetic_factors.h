#pragma once
// The six arithmetic modifier factors: they rewrite the factor the factors before them
// in a chain produced. All upload their block at once in Process.
// - Multiply-Add: factor x "Multiply" + "Add" (16-byte block, skip-barrier set).
// - Set: factor = "Value" (4 bytes, skip-barrier set).
// - Absolute: |factor|; no buffer. Its "Value" is registered (stored variable files hold
//   it) but read by nothing.
// - Clamp: max with "Lower Bound" and min with "Upper Bound" when each side is enabled
//   (16 bytes: the bounds, then the enables; skip-barrier set).
// - Wrap: the factor wrapped into ["Min", "Max") (8 bytes, a storage block).
// - Range Remap: [Input Min, Input Max] onto [Output Min, Output Max], each side's
//   out-of-bounds mode (kRangeRemapModeLabels) for factors outside (24 bytes).
// What the GLSL computes, edge cases included, is in the include files under
// shaders/modifier_factor/. Main thread only.
#include <string>

#include "components/modifiers/modifier_factor.h"

// "Clamp", "Wrap", "Keep", "Set To Zero", "Set To One", null.
extern const char* const kRangeRemapModeLabels[];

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
