/*
 * Supplies each instance modifier's variables, the bytes they become in its parameter block, and
 * the factory that builds it. Control comes in through the base class: construction calls
 * RegisterVariables, and each block write calls WriteFields, which reads the variables as they
 * stand and places them at the offsets from the header. Members with a gizmo also override the
 * item matrix and the render item callback, both working from the same variables the block is
 * written from. The two sides meet only in those member variables, so a new variable needs a
 * registration, an offset and a write. instance_modifiers_init has to run before the registry can
 * create any of these types.
 */
#include "components/instancing/instance_modifiers.h"

#include <algorithm>

#include "components/modifiers/modifier_pass.h"
#include "engine/core/component_registry.h"

// The position of a label is the value stored in the variable and written to the block, so
// reordering entries changes what saved choices and the shader's comparisons mean. The closing
// null ends the list, as no length is passed along with it.
const char* const kRandomizationInputLabels[] = {"Instance ID", "Instance Position XYZ", "Instance Spawn Hash",
                                                 nullptr};
// Keeps the first three entries at the indices of the table above, so "None" is 3.
const char* const kRandomizationInputLabelsV2[] = {"Instance ID", "Instance Position XYZ", "Instance Spawn Hash",
                                                   "None", nullptr};
const char* const kInstanceMixingModeLabels[] = {"Override", "Modulate", "Add", nullptr};
const char* const kLookAtAxisLabels[] = {"X", "Y", "Z", nullptr};

namespace {

using Shape = InstanceModifierComponent::Shape;
// Each Shape ties a catalogue name to a block size and says who uploads. The size has to cover the
// highest field WriteFields writes, or WriteBlock reports failure.
constexpr Shape kRandomizer{"instancemodifierrandomizerfx", randomizer_block::kSize, true};
constexpr Shape kRandomizerV2{"instancemodifierrandomizer2fx", randomizer_v2_block::kSize, true};
constexpr Shape kLookAt{"instancemodifierlookatfx", look_at_block::kSize, false};  // uploads from its render item
constexpr Shape kFactorToColor{"instancemodifierfactortocolorfx", factor_to_color_block::kSize, true};
constexpr Shape kFactorToScale{"instancemodifierfactortoscalefx", factor_to_scale_block::kSize, true};
constexpr Shape kFactorToRotation{"instancemodifierfactortorotationfx", factor_to_rotation_block::kSize, true};
constexpr Shape kFactorToFlipbook{"instancemodifierfactortoflipbookfx", factor_to_flipbook_block::kSize, true};

constexpr float kZero3[3] = {0.0f, 0.0f, 0.0f};
constexpr float kOne3[3] = {1.0f, 1.0f, 1.0f};
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// A 3-vector of degrees as radians, component by component.
void radians3(const Cvar& degrees, float out[3]) {
  // 180 degrees becomes about 3.1415927; each axis is converted by itself, with no wrapping, so
  // 720 stays two full turns.
  for (int axis = 0; axis < 3; ++axis) out[axis] = instance_modifier_radians(degrees.value[axis]);
}

// The offset goes into column 3, so the matrix acts on column vectors: a point at the origin lands
// on position.
Matrix translation(const float position[3]) {
  Matrix m = matIdentity();
  for (int row = 0; row < 3; ++row) m.at(row, 3) = position[row];
  return m;
}

}  // namespace

// --- Instance Randomizer --------------------------------------------------------------------

EngineComponent* instancemodifierrandomizerfx::Create(const std::string& name) {
  // Goes through publisher_create rather than a bare new because Build has to follow the
  // constructor: it depends on the virtual RegisterVariables, which a base constructor could not
  // dispatch to this class.
  return publisher_create<instancemodifierrandomizerfx>(name);
}

instancemodifierrandomizerfx::instancemodifierrandomizerfx(const std::string& name)
    : InstanceModifierComponent(kTypeIndex, name, kRandomizer) {}

void instancemodifierrandomizerfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&falloff_radius, "Falloff Radius", kOne3);
  // The variable and the curve are two members: falloff_curve is the entry in the tree, while
  // falloff_curve_value holds the curve that WriteFields later turns into a row.
  CvarTreeRegisterCurve(&falloff_curve, "Falloff Curve", &falloff_curve_value);
  CvarTreeRegisterChoice(&randomization_input, "Randomization Input", kRandomizationInputLabels, 0);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterBool(&replace_rotation_scale, "Replace Rotation/Scale", 0.0f);
  CvarTreeRegisterBool(&replace_position, "Replace Position", 0.0f);
  CvarTreeRegisterFloat(&randomness, "Randomness", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterVec3(&position_base, "Position Modifier Base", kZero3);
  CvarTreeRegisterVec3(&position_range, "Position Modifier Range", kOne3);
  CvarTreeRegisterVec3(&rotation_base, "Rotation Modifier Base", kZero3);
  CvarTreeRegisterVec3(&rotation_range, "Rotation Modifier Range", kOne3);
  CvarTreeRegisterVec3(&scale_base, "Scale Modifier Base", kOne3);
  CvarTreeRegisterVec3(&scale_range, "Scale Modifier Range", kOne3);
  CvarTreeRegisterResource(&color_gradient, "Color Gradient", "", PinTypeGradient);
  // Only the placement of the box is marked keyframable here; the second randomizer marks all its
  // vectors and factors.
  mark_keyframable(position);
  mark_keyframable(falloff_radius);
}

// Fills all 128 bytes as eight 16-byte rows, a 3-vector followed by one 4-byte scalar. Position
// Base, for instance, takes 32 to 43 and the pad 44 to 47, which puts Position Range at 48.
void instancemodifierrandomizerfx::WriteFields(ModifierBlockWriter& w) {
  using namespace randomizer_block;
  w.Vec3(kPosition, position);
  // The block carries only the row's index; the curve's samples reach the shader by way of that
  // row.
  w.Curve(kCurveRow, curve_row_.Row(falloff_curve_value));
  // The variable holds the full edge length, which ItemMatrix uses unhalved as its scale, while
  // the block wants the distance from centre to face: a radius of 4 is written as 2.
  float half_extents[3];
  for (int axis = 0; axis < 3; ++axis) half_extents[axis] = falloff_radius.value[axis] * 0.5f;
  w.Vec3(kHalfExtents, half_extents);
  w.Checkbox(kInverseFalloff, inverse_falloff);
  w.Vec3(kPositionBase, position_base);
  w.Int(kPad0, 0);
  w.Vec3(kPositionRange, position_range);
  w.Checkbox(kReplaceRotationScale, replace_rotation_scale);
  // One scratch array serves both rotation vectors, so each conversion must be written out before
  // the next one overwrites it.
  float radians[3];
  radians3(rotation_base, radians);
  w.Vec3(kRotationBase, radians);
  w.Checkbox(kReplacePosition, replace_position);
  radians3(rotation_range, radians);
  w.Vec3(kRotationRange, radians);
  w.Choice(kRandomizationInput, randomization_input);
  w.Vec3(kScaleBase, scale_base);
  // This block has no "Use Gradient" switch, so a row of -1 is the only sign in it that there is
  // no gradient to read.
  w.Int(kGradientRow, instance_modifier_gradient_row(color_gradient));
  w.Vec3(kScaleRange, scale_range);
  w.Float(kRandomness, randomness);
}

// Any of the three out pointers may be null and is then skipped. A null stored through r tells the
// caller there is no rotation to edit. The addresses handed out point into this component, so they
// are valid only while it lives.
bool instancemodifierrandomizerfx::GetTransformVariables(Cvar** p, Cvar** r, Cvar** s) {
  if (p) *p = &position;
  if (r) *r = nullptr;
  if (s) *s = &falloff_radius;
  return true;
}

// Scale touches only the diagonal and translation only column 3, so writing one over the other
// equals translation times scale without a multiplication. Position (1, 2, 3) with radius (4, 5,
// 6) gives a first row of 4, 0, 0, 1.
Matrix instancemodifierrandomizerfx::ItemMatrix() {
  Matrix m = translation(position.value);
  for (int axis = 0; axis < 3; ++axis) m.at(axis, axis) = falloff_radius.value[axis];
  return m;
}

// Builds the item matrix afresh, so the gizmo shows the variables as they are when the pass runs.
// Nothing is uploaded here, because Process has already done it for this member.
void instancemodifierrandomizerfx::ItemCallback(const Matrix& world, int32_t pass) {
  modifier_push_gizmo_item(this, pass, ItemMatrix(), world, kZero3, kZero3, 1);
}

// --- Instance Randomizer V2 -----------------------------------------------------------------

EngineComponent* instancemodifierrandomizer2fx::Create(const std::string& name) {
  return publisher_create<instancemodifierrandomizer2fx>(name);
}

instancemodifierrandomizer2fx::instancemodifierrandomizer2fx(const std::string& name)
    : InstanceModifierComponent(kTypeIndex, name, kRandomizerV2) {}

void instancemodifierrandomizer2fx::RegisterVariables() {
  CvarTreeRegisterChoice(&randomization_input, "Randomization Input", kRandomizationInputLabelsV2, 0);
  CvarTreeRegisterBool(&replace_rotation_scale, "Replace Rotation/Scale", 0.0f);
  CvarTreeRegisterBool(&replace_position, "Replace Position", 0.0f);
  // Pairs a vector with its factor so that the two are registered next to each other and neither
  // can miss its keyframe mark.
  struct Pair {
    Cvar* vector;
    const char* vector_name;
    const float* vector_default;
    Cvar* factor;
    const char* factor_name;
  };
  // The order here is the order of registration in the branch. The rotation and scale ranges start
  // at zero, whereas the first randomizer starts them at one.
  const Pair pairs[] = {
      {&position_base, "Position Base", kZero3, &position_base_factor, "Position Base Factor"},
      {&position_range, "Position Range", kOne3, &position_range_factor, "Position Range Factor"},
      {&rotation_base, "Rotation Base", kZero3, &rotation_base_factor, "Rotation Base Factor"},
      {&rotation_range, "Rotation Range", kZero3, &rotation_range_factor, "Rotation Range Factor"},
      {&scale_base, "Scale Base", kOne3, &scale_base_factor, "Scale Base Factor"},
      {&scale_range, "Scale Range", kZero3, &scale_range_factor, "Scale Range Factor"},
  };
  for (const Pair& pair : pairs) {
    CvarTreeRegisterVec3(pair.vector, pair.vector_name, pair.vector_default);
    // The factor is registered apart from its vector and also written apart: no product is formed
    // on the CPU.
    CvarTreeRegisterFloat(pair.factor, pair.factor_name, 1.0f, 0.0f, 10.0f);
    mark_keyframable(*pair.vector);
    mark_keyframable(*pair.factor);
  }
}

// Four scalars fill the first 16 bytes, then six rows each hold a vector and its factor: 16 + 6 x
// 16 = 112. Rotation Range sits at 64, so its factor is at 64 + 12 = 76.
void instancemodifierrandomizer2fx::WriteFields(ModifierBlockWriter& w) {
  using namespace randomizer_v2_block;
  w.Checkbox(kReplaceRotationScale, replace_rotation_scale);
  w.Int(kPad0, 0);
  w.Checkbox(kReplacePosition, replace_position);
  w.Choice(kRandomizationInput, randomization_input);
  w.Vec3(kPositionBase, position_base);
  w.Float(kPositionBaseFactor, position_base_factor);
  w.Vec3(kPositionRange, position_range);
  w.Float(kPositionRangeFactor, position_range_factor);
  // Only the vectors are angles. Their factors are plain multipliers and must stay unconverted, or
  // a factor of 1 would arrive as about 0.0175.
  float radians[3];
  radians3(rotation_base, radians);
  w.Vec3(kRotationBase, radians);
  w.Float(kRotationBaseFactor, rotation_base_factor);
  radians3(rotation_range, radians);
  w.Vec3(kRotationRange, radians);
  w.Float(kRotationRangeFactor, rotation_range_factor);
  w.Vec3(kScaleBase, scale_base);
  w.Float(kScaleBaseFactor, scale_base_factor);
  w.Vec3(kScaleRange, scale_range);
  w.Float(kScaleRangeFactor, scale_range_factor);
}

// --- Look At --------------------------------------------------------------------------------

EngineComponent* instancemodifierlookatfx::Create(const std::string& name) {
  return publisher_create<instancemodifierlookatfx>(name);
}

instancemodifierlookatfx::instancemodifierlookatfx(const std::string& name)
    : InstanceModifierComponent(kTypeIndex, name, kLookAt) {}

void instancemodifierlookatfx::RegisterVariables() {
  CvarTreeRegisterChoice(&axis, "Axis", kLookAtAxisLabels, 0);
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterBool(&look_away, "Look Away", 0.0f);
  // The axis is a choice yet can be keyframed, so it may hold a fraction between keys; the block
  // write truncates it, and 1.9 still means Y.
  mark_keyframable(axis);
  mark_keyframable(position);
}

void instancemodifierlookatfx::WriteFields(ModifierBlockWriter& w) {
  w.Vec3(look_at_block::kPosition, position);
  w.Checkbox(look_at_block::kLookAway, look_away);
  w.Choice(look_at_block::kAxis, axis);
}

// Null for both rotation and scale leaves the gizmo with moving as its only operation; as above,
// null out pointers are skipped.
bool instancemodifierlookatfx::GetTransformVariables(Cvar** p, Cvar** r, Cvar** s) {
  if (p) *p = &position;
  if (r) *r = nullptr;
  if (s) *s = nullptr;
  return true;
}

Matrix instancemodifierlookatfx::ItemMatrix() { return translation(position.value); }

void instancemodifierlookatfx::ItemCallback(const Matrix& world, int32_t pass) {
  // Bounds around the origin, which ItemMatrix then moves: with Position x at 2 the box spans 1.5
  // to 2.5 on that axis.
  const float unit_min[3] = {-0.5f, -0.5f, -0.5f};
  const float unit_max[3] = {0.5f, 0.5f, 0.5f};
  modifier_push_gizmo_item(this, pass, ItemMatrix(), world, unit_min, unit_max, 1);
  // Must stay outside any test of the pass. kLookAt turns off the upload in Process, so without
  // this call edits to the variables would not reach the buffer through the render item.
  UpdateParams();
}

// --- Factor To Color ------------------------------------------------------------------------

EngineComponent* instancemodifierfactortocolorfx::Create(const std::string& name) {
  return publisher_create<instancemodifierfactortocolorfx>(name);
}

instancemodifierfactortocolorfx::instancemodifierfactortocolorfx(const std::string& name)
    : InstanceModifierComponent(kTypeIndex, name, kFactorToColor) {}

void instancemodifierfactortocolorfx::RegisterVariables() {
  CvarTreeRegisterColor(&color, "Color", kWhite);
  CvarTreeRegisterChoice(&mixing_mode, "Mixing Mode", kInstanceMixingModeLabels, 0);
  CvarTreeRegisterBool(&use_gradient, "Use Gradient", 0.0f);
  CvarTreeRegisterResource(&color_gradient, "Color Gradient", "", PinTypeGradient);
  color.show_alpha = false;  // the block carries no alpha
  mark_keyframable(color);
}

// Fills all 24 bytes. The colour variable has four components, of which the 3-vector write takes
// the first three.
void instancemodifierfactortocolorfx::WriteFields(ModifierBlockWriter& w) {
  using namespace factor_to_color_block;
  w.Vec3(kColor, color);  // red, green, blue: alpha is never passed
  // Looked up whatever "Use Gradient" says, so the row can be valid while the switch is 0.
  const int32_t row = instance_modifier_gradient_row(color_gradient);
  // The switch is forced to 0 when no row was found, so the shader can rely on it alone and need
  // not test for a negative row. With "Use Gradient" on and row -1 the block gets 0 and -1; with
  // it off and row 5 it gets 0 and 5.
  w.Int(kUseGradient, row >= 0 ? modifier_checkbox_value(use_gradient.value[0]) : 0);
  w.Int(kGradientRow, row);
  w.Choice(kMixingMode, mixing_mode);
}

// --- Factor To Scale ------------------------------------------------------------------------

EngineComponent* instancemodifierfactortoscalefx::Create(const std::string& name) {
  return publisher_create<instancemodifierfactortoscalefx>(name);
}

instancemodifierfactortoscalefx::instancemodifierfactortoscalefx(const std::string& name)
    : InstanceModifierComponent(kTypeIndex, name, kFactorToScale) {}

void instancemodifierfactortoscalefx::RegisterVariables() {
  CvarTreeRegisterVec3(&scale, "Scale", kOne3);
  CvarTreeRegisterChoice(&mixing_mode, "Mixing Mode", kInstanceMixingModeLabels, 0);
  mark_keyframable(scale);
}

// The mode takes the four bytes after the 3-vector, filling the block's 16 bytes; its values 0, 1
// and 2 follow the label table.
void instancemodifierfactortoscalefx::WriteFields(ModifierBlockWriter& w) {
  w.Vec3(factor_to_scale_block::kScale, scale);
  w.Choice(factor_to_scale_block::kMixingMode, mixing_mode);
}

// --- Factor To Rotation ---------------------------------------------------------------------

EngineComponent* instancemodifierfactortorotationfx::Create(const std::string& name) {
  return publisher_create<instancemodifierfactortorotationfx>(name);
}

// The variable and field hooks are empty in the class, so this member adds only its Shape to the
// base; the base still publishes the snippet and a block of the stated size.
instancemodifierfactortorotationfx::instancemodifierfactortorotationfx(const std::string& name)
    : InstanceModifierComponent(kTypeIndex, name, kFactorToRotation) {}

// --- Factor To Flipbook ---------------------------------------------------------------------

EngineComponent* instancemodifierfactortoflipbookfx::Create(const std::string& name) {
  return publisher_create<instancemodifierfactortoflipbookfx>(name);
}

instancemodifierfactortoflipbookfx::instancemodifierfactortoflipbookfx(const std::string& name)
    : InstanceModifierComponent(kTypeIndex, name, kFactorToFlipbook) {}

void instancemodifierfactortoflipbookfx::RegisterVariables() {
  CvarTreeRegisterFloat(&scale, "Scale", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterInt(&flipbook_cards, "Flipbook Cards", 8);
  mark_keyframable(scale);
  mark_keyframable(flipbook_cards);
}

void instancemodifierfactortoflipbookfx::WriteFields(ModifierBlockWriter& w) {
  w.Float(factor_to_flipbook_block::kScale, scale);
  // Truncation comes first and the lower bound second: 8.7 gives 8, while 0.9 truncates to 0 and
  // is raised to 1, as is any negative value. There is no upper bound here.
  w.Int(factor_to_flipbook_block::kCards, std::max(1, modifier_choice_value(flipbook_cards.value[0])));
}

// --- Registration ---------------------------------------------------------------------------

void instance_modifiers_init() {
  // Each type's kTypeIndex picks its registry row, so the index and the factory must come from the
  // same class. Only the factory field is set, and running this twice stores the same pointers
  // again.
  ComponentTypeRegistry[instancemodifierrandomizerfx::kTypeIndex].factory = instancemodifierrandomizerfx::Create;
  ComponentTypeRegistry[instancemodifierrandomizer2fx::kTypeIndex].factory = instancemodifierrandomizer2fx::Create;
  ComponentTypeRegistry[instancemodifierfactortocolorfx::kTypeIndex].factory =
      instancemodifierfactortocolorfx::Create;
  ComponentTypeRegistry[instancemodifierfactortoscalefx::kTypeIndex].factory =
      instancemodifierfactortoscalefx::Create;
  ComponentTypeRegistry[instancemodifierfactortorotationfx::kTypeIndex].factory =
      instancemodifierfactortorotationfx::Create;
  ComponentTypeRegistry[instancemodifierfactortoflipbookfx::kTypeIndex].factory =
      instancemodifierfactortoflipbookfx::Create;
  ComponentTypeRegistry[instancemodifierlookatfx::kTypeIndex].factory = instancemodifierlookatfx::Create;
}
