#pragma once
// The seven instance modifiers (registry rows 85 to 91), each an InstanceModifierComponent
// (instance_modifier.h) with its variables and the fields of its std140 block:
// - "Instance Randomizer" (128 bytes, storage): random offsets of position, rotation and
//   scale inside a falloff box that the editor's gizmo places and sizes (Position,
//   Falloff Radius), weighted by "Falloff Curve" (its row baked once per frame), with
//   colours from "Color Gradient" when it names a gradient.
// - "Instance Randomizer V2" (112 bytes, uniform): the same offsets without a box, each
//   base and range with a factor of its own; "Randomization Input" adds "None".
// - "Instance Modifier: Look At" (20 bytes, uniform): turns an instance axis towards
//   the gizmo's Position, or away from it. Its Process uploads nothing: every call of
//   its render item, whatever the pass, writes and uploads the block, so the block holds
//   the values of the last call.
// - The factor modifiers (storage): the incoming modifier factor into colour (24 bytes;
//   the gradient row is looked up even with "Use Gradient" off, and an unresolved name
//   turns the gradient off: row -1, switch 0), scale (16), rotation (16 zero bytes,
//   never written) or flip-book card (8; at least one card).
// Block layouts: the *_block offsets below. What each GLSL function computes from its
// block is stated in its include under shaders/instance_modifiers/. Main thread only.
#include <cstdint>
#include <string>

#include "components/instancing/instance_modifier.h"
#include "components/modifiers/modifier_curve_row.h"

// InstanceModifierRandomizer_Params (a storage block).
namespace randomizer_block {
inline constexpr uint32_t kPosition = 0;
inline constexpr uint32_t kCurveRow = 12;
inline constexpr uint32_t kHalfExtents = 16;  // "Falloff Radius" halved
inline constexpr uint32_t kInverseFalloff = 28;
inline constexpr uint32_t kPositionBase = 32;
inline constexpr uint32_t kPad0 = 44;  // written 0
inline constexpr uint32_t kPositionRange = 48;
inline constexpr uint32_t kReplaceRotationScale = 60;
inline constexpr uint32_t kRotationBase = 64;  // radians
inline constexpr uint32_t kReplacePosition = 76;
inline constexpr uint32_t kRotationRange = 80;  // radians
inline constexpr uint32_t kRandomizationInput = 92;
inline constexpr uint32_t kScaleBase = 96;
inline constexpr uint32_t kGradientRow = 108;
inline constexpr uint32_t kScaleRange = 112;
inline constexpr uint32_t kRandomness = 124;
inline constexpr uint32_t kSize = 128;
}  // namespace randomizer_block

// InstanceModifierRandomizerV2_Params (a uniform block): each vector with its factor.
namespace randomizer_v2_block {
inline constexpr uint32_t kReplaceRotationScale = 0;
inline constexpr uint32_t kPad0 = 4;  // written 0
inline constexpr uint32_t kReplacePosition = 8;
inline constexpr uint32_t kRandomizationInput = 12;
inline constexpr uint32_t kPositionBase = 16;
inline constexpr uint32_t kPositionBaseFactor = 28;
inline constexpr uint32_t kPositionRange = 32;
inline constexpr uint32_t kPositionRangeFactor = 44;
inline constexpr uint32_t kRotationBase = 48;  // radians
inline constexpr uint32_t kRotationBaseFactor = 60;
inline constexpr uint32_t kRotationRange = 64;  // radians
inline constexpr uint32_t kRotationRangeFactor = 76;
inline constexpr uint32_t kScaleBase = 80;
inline constexpr uint32_t kScaleBaseFactor = 92;
inline constexpr uint32_t kScaleRange = 96;
inline constexpr uint32_t kScaleRangeFactor = 108;
inline constexpr uint32_t kSize = 112;
}  // namespace randomizer_v2_block

namespace look_at_block {
inline constexpr uint32_t kPosition = 0;
inline constexpr uint32_t kLookAway = 12;
inline constexpr uint32_t kAxis = 16;
inline constexpr uint32_t kSize = 20;
}  // namespace look_at_block

namespace factor_to_color_block {
inline constexpr uint32_t kColor = 0;
inline constexpr uint32_t kUseGradient = 12;
inline constexpr uint32_t kGradientRow = 16;
inline constexpr uint32_t kMixingMode = 20;
inline constexpr uint32_t kSize = 24;
}  // namespace factor_to_color_block

namespace factor_to_scale_block {
inline constexpr uint32_t kScale = 0;
inline constexpr uint32_t kMixingMode = 12;
inline constexpr uint32_t kSize = 16;
}  // namespace factor_to_scale_block

// Factor To Rotation's block: 16 bytes no field of which is written.
namespace factor_to_rotation_block {
inline constexpr uint32_t kSize = 16;
}  // namespace factor_to_rotation_block

namespace factor_to_flipbook_block {
inline constexpr uint32_t kScale = 0;
inline constexpr uint32_t kCards = 4;
inline constexpr uint32_t kSize = 8;
}  // namespace factor_to_flipbook_block

// The block sizes by member, as tests and benchmarks name them.
namespace instance_modifier_block {
inline constexpr uint32_t kRandomizerSize = randomizer_block::kSize;
inline constexpr uint32_t kRandomizerV2Size = randomizer_v2_block::kSize;
inline constexpr uint32_t kLookAtSize = look_at_block::kSize;
inline constexpr uint32_t kFactorToColorSize = factor_to_color_block::kSize;
inline constexpr uint32_t kFactorToScaleSize = factor_to_scale_block::kSize;
inline constexpr uint32_t kFactorToRotationSize = factor_to_rotation_block::kSize;
inline constexpr uint32_t kFactorToFlipbookSize = factor_to_flipbook_block::kSize;
}  // namespace instance_modifier_block

// "Instance ID", "Instance Position XYZ", "Instance Spawn Hash", null; the second
// randomiser's table adds "None" before the null.
extern const char* const kRandomizationInputLabels[];
extern const char* const kRandomizationInputLabelsV2[];
// "Override", "Modulate", "Add", null.
extern const char* const kInstanceMixingModeLabels[];
// "X", "Y", "Z", null.
extern const char* const kLookAtAxisLabels[];

class instancemodifierrandomizerfx : public InstanceModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 85;
  static EngineComponent* Create(const std::string& name);
  explicit instancemodifierrandomizerfx(const std::string& name);

  // Position as the gizmo's position, no rotation, Falloff Radius as its scale.
  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  // translation(Position) x scale(Falloff Radius).
  Matrix ItemMatrix() override;
  // In the Geometry pass: the editor's item (the item matrix, bounds all 0, value 1).
  void ItemCallback(const Matrix& world, int32_t pass) override;

  Cvar position{}, falloff_radius{}, falloff_curve{}, randomization_input{}, inverse_falloff{};
  Cvar replace_rotation_scale{}, replace_position{}, randomness{};
  Cvar position_base{}, position_range{}, rotation_base{}, rotation_range{}, scale_base{}, scale_range{};
  Cvar color_gradient{};
  CvarCurve falloff_curve_value;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;

 private:
  ModifierCurveRow curve_row_;
};

class instancemodifierrandomizer2fx : public InstanceModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 86;
  static EngineComponent* Create(const std::string& name);
  explicit instancemodifierrandomizer2fx(const std::string& name);

  Cvar randomization_input{}, replace_rotation_scale{}, replace_position{};
  Cvar position_base{}, position_base_factor{}, position_range{}, position_range_factor{};
  Cvar rotation_base{}, rotation_base_factor{}, rotation_range{}, rotation_range_factor{};
  Cvar scale_base{}, scale_base_factor{}, scale_range{}, scale_range_factor{};

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class instancemodifierlookatfx : public InstanceModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 91;
  static EngineComponent* Create(const std::string& name);
  explicit instancemodifierlookatfx(const std::string& name);

  // Position only: the gizmo moves the target.
  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  // translation(Position).
  Matrix ItemMatrix() override;
  // In the Geometry pass the editor's item (a unit box on the target, value 1); in every
  // pass the block, written and uploaded whole.
  void ItemCallback(const Matrix& world, int32_t pass) override;

  Cvar axis{}, position{}, look_away{};

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class instancemodifierfactortocolorfx : public InstanceModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 87;
  static EngineComponent* Create(const std::string& name);
  explicit instancemodifierfactortocolorfx(const std::string& name);

  Cvar color{}, mixing_mode{}, use_gradient{}, color_gradient{};

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class instancemodifierfactortoscalefx : public InstanceModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 88;
  static EngineComponent* Create(const std::string& name);
  explicit instancemodifierfactortoscalefx(const std::string& name);

  Cvar scale{}, mixing_mode{};

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class instancemodifierfactortorotationfx : public InstanceModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 89;
  static EngineComponent* Create(const std::string& name);
  explicit instancemodifierfactortorotationfx(const std::string& name);

 protected:
  void RegisterVariables() override {}
  void WriteFields(ModifierBlockWriter&) override {}  // the zero block as made
};

class instancemodifierfactortoflipbookfx : public InstanceModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 90;
  static EngineComponent* Create(const std::string& name);
  explicit instancemodifierfactortoflipbookfx(const std::string& name);

  Cvar scale{}, flipbook_cards{};

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

// Installs the seven factories. Called by the family's start-up.
void instance_modifiers_init();
