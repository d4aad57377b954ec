/*
 * Drives two emitters that spawn from a shape or from the screen, with their budget tied to
 * drawing instead of to Process. Process marks the budget as due and lists a render item; the
 * item's callback later advances the budget at most once per Process and uploads the parameter
 * block with the matrix it was handed. Both emitters share one block layout and one writer for the
 * common fields, and the primitive emitter adds its shape choice and perimeter switch.
 */
#include "components/particles/primitive_emitters.h"

#include "engine/core/frame_items.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_stage.h"

namespace {

// The order is part of the contract: RenderCallback treats index 1 and up as the cube, and the
// index itself goes to the shader. The null ends the list.
const char* const kPrimitiveLabels[] = {"Sphere", "Cube", nullptr};

using Shape = particleemitterfx::Shape;
constexpr Shape kPrimitive{particleemitterprimitivefx::kClassName, primitive_block::kSize, PublishBuffer::Attached};
constexpr Shape kScreen{particleemitterscreenfx::kClassName, primitive_block::kSize, PublishBuffer::Attached};

// The fields both emitters write (everything but perimeter_only and primitive).
void write_common(ModifierBlockWriter& w, const Matrix& matrix, const Cvar& color, const Cvar& size,
                  const Cvar& lifetime, const Cvar& randomness, const Cvar& seed, const EmissionBudget& budget) {
  using namespace primitive_block;
  w.Mat4(kMatrix, matrix);
  for (int c = 0; c < 4; ++c) w.Float(kColor + 4 * c, color.value[c]);
  // The block holds half extents, so a size of (2, 1, 4) is written as (1, 0.5, 2).
  const float half[3] = {size.value[0] * 0.5f, size.value[1] * 0.5f, size.value[2] * 0.5f};
  w.Vec3(kHalfSize, half);
  w.Float(kLifetime, lifetime);
  w.Float(kLifetimeRandomness, randomness);
  w.Float(kEmissionCount, budget.emission_count);
  w.Float(kSeed, seed);
  w.Int(kPending, budget.pending);
}

}  // namespace

// --- Primitive ---------------------------------------------------------------------------

EngineComponent* particleemitterprimitivefx::Create(const std::string& name) {
  return publisher_create<particleemitterprimitivefx>(name);
}

particleemitterprimitivefx::particleemitterprimitivefx(const std::string& name)
    : particleemitterfx(kTypeIndex, name, kPrimitive) {}

void particleemitterprimitivefx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f};
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterVec3(&radius, "radius", one);
  CvarTreeRegisterVec3(&rotation, "rotation", zero);
  CvarTreeRegisterVec3(&position, "position", zero);
  CvarTreeRegisterFloat(&emission_rate, "emission rate", 500.0f, 0.0f, 10000.0f);
  CvarTreeRegisterVec3(&size, "size", one);
  CvarTreeRegisterChoice(&primitive, "primitive", kPrimitiveLabels, 0);
  CvarTreeRegisterFloat(&lifetime, "lifetime", 10.0f, 0.0f, 1000.0f);
  CvarTreeRegisterFloat(&lifetime_randomness, "lifetime randomness", 0.2f, 0.0f, 1.0f);
  CvarTreeRegisterColor(&color, "color", white);
  CvarTreeRegisterFloat(&seed, "seed", 50.0f, 0.0f, 100.0f);
  CvarTreeRegisterBool(&perimeter_only, "perimeter only", 0.0f);
  for (Cvar* v : {&radius, &rotation, &position, &emission_rate, &size}) mark_keyframable(*v);
  color.show_alpha = false;
}

bool particleemitterprimitivefx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  // The scale handle edits "radius", which is what PrimitiveMatrix scales by; "size" is a separate
  // field that reaches the shader only as half extents.
  if (scale_out) *scale_out = &radius;
  return true;
}

// Builds translation * rotation * scale. Scaling the columns of the rotation stretches the shape
// along its own axes before it is turned; scaling rows would shear a rotated shape. With radius
// (2, 1, 1), no rotation and position (5, 0, 0), the local point (0.5, 0, 0) lands on (6, 0, 0).
Matrix particleemitterprimitivefx::PrimitiveMatrix() const {
  Matrix r;
  matFromEulerDegrees(r, rotation.value[0], rotation.value[1], rotation.value[2]);
  Matrix m = matIdentity();
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) m.at(row, col) = r.at(row, col) * radius.value[col];
    m.at(row, 3) = position.value[row];
  }
  return m;
}

void particleemitterprimitivefx::Process(FrameRenderLists* lists, Timestep) {
  // Raised once per Process and lowered by the first callback that follows. If no callback runs,
  // the budget does not advance for that frame.
  budget_due_ = true;
  push_component_item(lists, this, PrimitiveMatrix(),
                      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
                        RenderCallback(camera, matrix, pass, step);
                      });
  ApplyVariables();
}

void particleemitterprimitivefx::RenderCallback(Camera*, const Matrix& matrix, int32_t pass, Timestep timestep) {
  const bool cube = primitive.value[0] >= 1.0f;
  // The callback can run for several passes, so the frame item is pushed on the Geometry pass
  // alone to avoid duplicates. The cube passes unit bounds, which the matrices scale and place;
  // the sphere passes zero bounds and 1 as the last argument.
  if (pass == Renderer::Geometry) {
    const float cube_bounds[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    const float no_bounds[6] = {0, 0, 0, 0, 0, 0};
    frameitemPush(this, -1, nullptr, PrimitiveMatrix(), matrix, cube ? cube_bounds : no_bounds, cube ? 0 : 1);
  }
  // Without the flag, a frame with three passes would count the same delta three times and emit
  // too much.
  if (budget_due_) {
    emission_budget_advance(budget_, timestep.delta, emission_rate.value[0], PendingRule::AtLeastOne);
    budget_due_ = false;
  }
  // Runs on every call, even when the budget was already advanced, so the block follows the matrix
  // of the latest pass. It stays after the budget step because WriteFields reads budget_.
  UpdateParams(matrix);
}

// item_world is the matrix RenderCallback gave to UpdateParams, not a fresh PrimitiveMatrix, so
// the shader sees the transform the item was drawn with.
void particleemitterprimitivefx::WriteFields(ModifierBlockWriter& w, const Matrix& item_world) {
  write_common(w, item_world, color, size, lifetime, lifetime_randomness, seed, budget_);
  w.Checkbox(primitive_block::kPerimeterOnly, perimeter_only);
  w.Choice(primitive_block::kPrimitive, primitive);
}

// --- Screen ------------------------------------------------------------------------------

EngineComponent* particleemitterscreenfx::Create(const std::string& name) {
  return publisher_create<particleemitterscreenfx>(name);
}

particleemitterscreenfx::particleemitterscreenfx(const std::string& name)
    : particleemitterfx(kTypeIndex, name, kScreen) {}

void particleemitterscreenfx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterFloat(&emission_rate, "emission rate", 500.0f, 0.0f, 10000.0f);
  CvarTreeRegisterVec3(&size, "size", one);
  CvarTreeRegisterFloat(&lifetime, "lifetime", 10.0f, 0.0f, 1000.0f);
  CvarTreeRegisterFloat(&lifetime_randomness, "lifetime randomness", 0.2f, 0.0f, 1.0f);
  CvarTreeRegisterColor(&color, "color", white);
  CvarTreeRegisterFloat(&seed, "seed", 50.0f, 0.0f, 100.0f);
  color.show_alpha = false;
}

void particleemitterscreenfx::Process(FrameRenderLists* lists, Timestep) {
  budget_due_ = true;
  // There are no transform variables here, so the item starts from identity; the block still takes
  // whatever matrix the callback receives.
  push_component_item(lists, this, matIdentity(),
                      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
                        RenderCallback(camera, matrix, pass, step);
                      });
  ApplyVariables();
}

// The pass is ignored: whichever comes first advances the budget, and later ones only rewrite the
// block. The pending rule is Truncated here, unlike the primitive emitter's AtLeastOne.
void particleemitterscreenfx::RenderCallback(Camera*, const Matrix& matrix, int32_t, Timestep timestep) {
  if (budget_due_) {
    emission_budget_advance(budget_, timestep.delta, emission_rate.value[0], PendingRule::Truncated);
    budget_due_ = false;
  }
  UpdateParams(matrix);
}

void particleemitterscreenfx::WriteFields(ModifierBlockWriter& w, const Matrix& item_world) {
  // Leaves the perimeter and primitive fields of the shared layout unwritten, as this emitter has
  // no variables for them.
  write_common(w, item_world, color, size, lifetime, lifetime_randomness, seed, budget_);
}
