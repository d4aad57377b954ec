/*
 * Turns the variables of three vertex modifiers into parameter bytes: a grid snap, a UV transform
 * and a colour mix. Each constructor hands its shape to the shared base, whose Build runs
 * RegisterVariables once and whose WriteBlock calls WriteFields each time the block is refreshed.
 * Quantize and Colorize are written straight from Process, UV from its per-pass callback. The init
 * function has to run before the registry can create the three through these factories.
 */
#include "components/modifiers/vertex_attribute_modifiers.h"

#include "components/modifiers/modifier_pass.h"
#include "components/modifiers/twist_waves_modifiers.h"
#include "engine/core/component_registry.h"
#include "engine/core/gradient.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"

// Both lists end in nullptr because CvarTreeRegisterChoice is given no count. The default 1 for
// "Stage" counts from 0 and so selects "World Space".
const char* const kUvStageLabels[] = {"Local Space", "World Space", nullptr};
const char* const kColorizeMixingModeLabels[] = {"Override", "Modulate", "Add", nullptr};

namespace {
using Shape = VertexModifierComponent::Shape;
constexpr auto kPerPass = VertexModifierComponent::ProcessShape::PerPass;
constexpr auto kAtOnce = VertexModifierComponent::ProcessShape::UploadAtOnce;

// The last two flags are texts_at_creation and matrix_header. With no header the field offsets
// start at 0; turning it on would aim 384 bytes of matrices at blocks of 40, 72 and 36 bytes.
constexpr Shape kQuantizeShape{"vertexmodifierquantizefx", quantize_block::kSize, kAtOnce, false, false};
constexpr Shape kUvShape{"vertexmodifieruvfx", uv_block::kSize, kPerPass, false, false};
constexpr Shape kColorizeShape{"vertexmodifiercolorizefx", colorize_block::kSize, kAtOnce, true, false};

const float kNone3[3] = {0.0f, 0.0f, 0.0f};
const float kUnit3[3] = {1.0f, 1.0f, 1.0f};
}  // namespace

// --- Quantize ----------------------------------------------------------------------------

EngineComponent* vertexmodifierquantizefx::Create(const std::string& name) {
  return publisher_create<vertexmodifierquantizefx>(name);
}
vertexmodifierquantizefx::vertexmodifierquantizefx(const std::string& name)
    : VertexModifierComponent(kTypeIndex, name, kQuantizeShape) {}

void vertexmodifierquantizefx::RegisterVariables() {
  CvarTreeRegisterVec3(&step, "Step", kUnit3);
  CvarTreeRegisterVec3(&offset, "Offset", kNone3);
  CvarTreeRegisterFloat(&factor, "Quantization Modifier Factor", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterBool(&quantize_x, "Quantize X", 1.0f);
  CvarTreeRegisterBool(&quantize_y, "Quantize Y", 1.0f);
  CvarTreeRegisterBool(&quantize_z, "Quantize Z", 1.0f);
  for (Cvar* keyed : {&step, &offset, &quantize_x, &quantize_y, &quantize_z}) mark_keyframable(*keyed);
}

// Each vector is followed at once by a scalar: "Step" fills bytes 0 to 11, the factor 12 to 15,
// "Offset" 16 to 27 and "Quantize X" 28 to 31.
void vertexmodifierquantizefx::WriteFields(ModifierBlockWriter& writer) {
  using namespace quantize_block;
  writer.Vec3(kStep, step);
  writer.Float(kFactor, factor);
  writer.Vec3(kOffset, offset);
  writer.Checkbox(kQuantizeX, quantize_x);
  writer.Checkbox(kQuantizeY, quantize_y);
  writer.Checkbox(kQuantizeZ, quantize_z);
}

// --- UV ----------------------------------------------------------------------------------

Matrix uv_modifier_transform(const float rotation_degrees[3], const float shift[2], const float scale[2]) {
  Matrix r;
  matFromEulerDegrees(r, rotation_degrees[0], rotation_degrees[1], rotation_degrees[2]);
  // The shift replaces R's fourth column, so it is added after scaling and rotating: with no
  // rotation, scale 2 and shift 0.5, x = 3 becomes 3 x 2 + 0.5 = 6.5.
  r.at(0, 3) = shift[0];
  r.at(1, 3) = shift[1];
  r.at(2, 3) = 0.0f;
  r.at(3, 3) = 1.0f;
  Matrix d = matIdentity();
  d.at(0, 0) = scale[0];
  d.at(1, 1) = scale[1];
  Matrix u;
  // Swapping the first two arguments would give D x R, which scales the shift as well: the same x
  // = 3 would become (3 + 0.5) x 2 = 7.
  matMul4x4Safe(d, r, u);  // R x D: the scale applies first
  return u;
}

EngineComponent* vertexmodifieruvfx::Create(const std::string& name) {
  return publisher_create<vertexmodifieruvfx>(name);
}
vertexmodifieruvfx::vertexmodifieruvfx(const std::string& name)
    : VertexModifierComponent(kTypeIndex, name, kUvShape) {}

void vertexmodifieruvfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kNone3);
  CvarTreeRegisterChoice(&stage, "Stage", kUvStageLabels, 1);
  CvarTreeRegisterVec2(&shift, "Shift", 0.0f, 0.0f);
  CvarTreeRegisterVec2(&scale, "Scale", 1.0f, 1.0f);
  CvarTreeRegisterVec3(&rotation, "Rotation", kNone3);
  CvarTreeRegisterBool(&override_original, "Override Original", 0.0f);
  CvarTreeRegisterChoice(&override_mode, "Override Mode", kVertexOverrideModeLabels, 0);
}

// Hands out the component's own variables, not copies, so a value written through these pointers
// is what GizmoMatrix and WriteFields read next.
bool vertexmodifieruvfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  *position_out = &position;
  *rotation_out = &rotation;
  *scale_out = &scale;
  return true;
}

// The stored third component of "Scale" is 0 unless the gizmo's scale handle wrote it:
// the gizmo is normally a flat square.
Matrix vertexmodifieruvfx::GizmoMatrix() { return modifier_gizmo_matrix(position, rotation, scale.value); }

// Shift, scale, rotation and the override settings reach consumers through the block, rewritten in
// each pass, so they need no notice. Without an output pin there is no id to notify with.
void vertexmodifieruvfx::VariableChanged(Cvar* variable) {
  if (variable == &stage && output()) notify_output_changed(output()->id);
}

void vertexmodifieruvfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace uv_block;
  writer.Mat4(kTransform, uv_modifier_transform(rotation.value, shift.value, scale.value));
  // One byte of its own int; the block's other three bytes of the word stay 0, so the
  // little-endian word is the same 0 or 1.
  writer.Checkbox(kOverrideOriginal, override_original);
  writer.Choice(kOverrideMode, override_mode);
}

// --- Colorize ----------------------------------------------------------------------------

EngineComponent* vertexmodifiercolorizefx::Create(const std::string& name) {
  return publisher_create<vertexmodifiercolorizefx>(name);
}
vertexmodifiercolorizefx::vertexmodifiercolorizefx(const std::string& name)
    : VertexModifierComponent(kTypeIndex, name, kColorizeShape) {}

void vertexmodifiercolorizefx::RegisterVariables() {
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterChoice(&mixing_mode, "Mixing Mode", kColorizeMixingModeLabels, 0);
  CvarTreeRegisterColor(&color, "Color", white);
  color.show_alpha = false;
  CvarTreeRegisterFloat(&alpha, "Alpha", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&color_blend, "Color Blend", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&alpha_blend, "Alpha Blend", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterBool(&use_gradient, "Use Gradient", 0.0f);
  CvarTreeRegisterResource(&gradient, "Color Gradient", "", PinTypeGradient);
  for (Cvar* keyed : {&color, &alpha, &color_blend, &alpha_blend}) mark_keyframable(*keyed);
}

void vertexmodifiercolorizefx::WriteFields(ModifierBlockWriter& writer) {
  using namespace colorize_block;
  writer.Vec3(kColor, color);  // red, green, blue: the colour's own alpha is not written
  writer.Float(kAlpha, alpha);
  writer.Float(kColorBlend, color_blend);
  writer.Float(kAlphaBlend, alpha_blend);
  writer.Choice(kMixingMode, mixing_mode);
  // The gradient is looked up by name at every write and no pointer is kept, so a gradient that
  // appears later or changes its texture row is picked up by the next Process.
  const GradientResource* found =
      gradient.text.empty() ? nullptr
                            : static_cast<const GradientResource*>(get_by_name_type(gradient.text, PinTypeGradient));
  // A resource can be found while its gradient is still null. That case is treated like a missing
  // name: even with "Use Gradient" ticked, the block gets 0 and row -1, so the flag is never set
  // without a row taken from a gradient.
  if (found && found->gradient) {
    writer.Checkbox(kUseGradient, use_gradient);
    writer.Int(kGradientRow, found->gradient->texture_row);
  } else {
    writer.Int(kUseGradient, 0);
    writer.Int(kGradientRow, -1);
  }
}

// kTypeIndex is both the registry row and the index each constructor passes to its base, so a
// created component's type leads back to its own factory.
void vertex_attribute_modifiers_init() {
  ComponentTypeRegistry[vertexmodifierquantizefx::kTypeIndex].factory = vertexmodifierquantizefx::Create;
  ComponentTypeRegistry[vertexmodifieruvfx::kTypeIndex].factory = vertexmodifieruvfx::Create;
  ComponentTypeRegistry[vertexmodifiercolorizefx::kTypeIndex].factory = vertexmodifiercolorizefx::Create;
}
