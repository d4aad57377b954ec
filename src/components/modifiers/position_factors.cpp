/*
 * Builds the four factors that change the position later factors in a chain read.
 * position_factors_init puts each Create in the registry row of its own kTypeIndex, and each
 * constructor hands the base class a Shape holding the type name, the block size and the upload
 * mode. Shift and Quantize register their variables first and then copy the current values into
 * fixed byte offsets, so a change to a block constant must be matched in the GLSL that reads it.
 */
#include "components/modifiers/position_factors.h"

#include "engine/core/component_registry.h"

namespace {
using Shape = ModifierFactorComponent::Shape;
constexpr auto kPositionAtOnce = ModifierFactorComponent::ProcessShape::UploadAtOnce;

// No block, and Process leaves the snippet as ApplyVariables made it.
constexpr Shape kUseLocalPosition{"modifierfactoruselocalpositionfx", 0, kPositionAtOnce, false};
constexpr Shape kUseWorldPosition{"modifierfactoruseworldpositionfx", 0, kPositionAtOnce, false};
// The size covers the Offset in bytes 0 to 11 and three 4-byte flags from 12: 12 + 3 x 4 = 24.
constexpr Shape kShiftPosition{"modifierfactorshiftpositionfx", shift_position_block::kSize, kPositionAtOnce};
// The last of the three flags sits at 28 + 2 x 4 = 36 and ends at 40, the block size.
constexpr Shape kQuantizePosition{"modifierfactorquantizepositionfx", quantize_position_block::kSize, kPositionAtOnce};

// Indexed by axis, then by factor: column 0 is for Shift and column 1 for Quantize, so [1][1] is
// "Quantize Y".
constexpr const char* kAxisNames[3][2] = {{"Shift X", "Quantize X"}, {"Shift Y", "Quantize Y"},
                                          {"Shift Z", "Quantize Z"}};
}  // namespace

EngineComponent* modifierfactoruselocalpositionfx::Create(const std::string& name) {
  return publisher_create<modifierfactoruselocalpositionfx>(name);
}
modifierfactoruselocalpositionfx::modifierfactoruselocalpositionfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kUseLocalPosition) {}

EngineComponent* modifierfactoruseworldpositionfx::Create(const std::string& name) {
  return publisher_create<modifierfactoruseworldpositionfx>(name);
}
modifierfactoruseworldpositionfx::modifierfactoruseworldpositionfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kUseWorldPosition) {}

// --- Shift Position ----------------------------------------------------------------------

EngineComponent* modifierfactorshiftpositionfx::Create(const std::string& name) {
  return publisher_create<modifierfactorshiftpositionfx>(name);
}
modifierfactorshiftpositionfx::modifierfactorshiftpositionfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kShiftPosition) {}

// All three axes start on with a zero Offset, so a new factor leaves the position unchanged until
// Offset is edited.
void modifierfactorshiftpositionfx::RegisterVariables() {
  const float zero[3] = {0, 0, 0};
  CvarTreeRegisterVec3(&offset, "Offset", zero);
  mark_keyframable(offset);
  for (int axis = 0; axis < 3; ++axis) {
    CvarTreeRegisterBool(&shift[axis], kAxisNames[axis][0], 1.0f);
    mark_keyframable(shift[axis]);
  }
}

void modifierfactorshiftpositionfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace shift_position_block;
  writer.Vec3(kOffset, offset);
  // The flags follow the Offset without a gap, at 12, 16 and 20 for X, Y and Z.
  for (uint32_t axis = 0; axis < 3; ++axis) writer.Checkbox(kShiftX + 4 * axis, shift[axis]);
}

// --- Quantize Position -------------------------------------------------------------------

EngineComponent* modifierfactorquantizepositionfx::Create(const std::string& name) {
  return publisher_create<modifierfactorquantizepositionfx>(name);
}
modifierfactorquantizepositionfx::modifierfactorquantizepositionfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kQuantizePosition) {}

// With these defaults the grid is the whole numbers, so 2.3 becomes 2. With Step 0.5 and Offset
// 0.2 the grid runs 0.2, 0.7, 1.2, and 0.9 becomes 0.7.
void modifierfactorquantizepositionfx::RegisterVariables() {
  const float one[3] = {1, 1, 1};
  const float zero[3] = {0, 0, 0};
  CvarTreeRegisterVec3(&step, "Step", one);
  CvarTreeRegisterVec3(&offset, "Offset", zero);
  mark_keyframable(step);
  mark_keyframable(offset);
  for (int axis = 0; axis < 3; ++axis) {
    CvarTreeRegisterBool(&quantize[axis], kAxisNames[axis][1], 1.0f);
    mark_keyframable(quantize[axis]);
  }
}

// A zero Step goes to the shader as it is: the include leaves that axis alone.
void modifierfactorquantizepositionfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace quantize_position_block;
  writer.Vec3(kStep, step);
  // Offset starts at 16 although Step ends at 12, so the fields cannot be written as one packed
  // run.
  writer.Vec3(kOffset, offset);
  for (uint32_t axis = 0; axis < 3; ++axis) writer.Checkbox(kQuantizeX + 4 * axis, quantize[axis]);
}

// The constant that picks the row is also the one the constructor passes to the base, so the row
// and the component's type index stay in step.
void position_factors_init() {
  ComponentTypeRegistry[modifierfactoruselocalpositionfx::kTypeIndex].factory = modifierfactoruselocalpositionfx::Create;
  ComponentTypeRegistry[modifierfactoruseworldpositionfx::kTypeIndex].factory = modifierfactoruseworldpositionfx::Create;
  ComponentTypeRegistry[modifierfactorshiftpositionfx::kTypeIndex].factory = modifierfactorshiftpositionfx::Create;
  ComponentTypeRegistry[modifierfactorquantizepositionfx::kTypeIndex].factory = modifierfactorquantizepositionfx::Create;
}
