/*
 * Gives three vertex modifiers their variables, their gizmo and the contents of their parameter
 * blocks. The frame they share comes from VertexModifierComponent, which each constructor hands a
 * constant Shape; the overrides here supply what differs. Values flow one way: WriteFields reads
 * the registered variables and stores them at the fixed offsets of the matching block namespace.
 * The texture modifier has one more step, ProcessExtra, which has to run first in a frame because
 * WriteFields copies its results.
 */
#include "components/modifiers/vertex_modifiers.h"

#include <fmt/format.h>

#include "components/framework/pass_name.h"
#include "components/modifiers/modifier_factor.h"
#include "components/modifiers/modifier_pass.h"
#include "engine/api/texture.h"
#include "engine/core/component_registry.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/material_table.h"

// The array index is the stored choice and goes into the block as the mode, so reordering labels
// changes what existing values mean. The closing null marks the end, since registration receives
// no count.
const char* const kVertexDisplacementModeLabels[] = {"Along Normal", "Radial", nullptr};
const char* const kTextureClampModeLabels[] = {"Clamp UV", "Wrap UV", nullptr};
const char* const kUvMappingPlaneLabels[] = {"Plane YZ", "Plane XZ", "Plane XY", nullptr};

namespace {
using Shape = VertexModifierComponent::Shape;
constexpr auto kPerPass = VertexModifierComponent::ProcessShape::PerPass;
constexpr auto kAtOnce = VertexModifierComponent::ProcessShape::UploadAtOnce;

constexpr Shape kNoiseShape{"vertexmodifiernoisefx", noise_block::kSize, kPerPass, true, true};
constexpr Shape kDisplaceShape{"vertexmodifierdisplacefx", displace_block::kSize, kAtOnce, false, false};
constexpr Shape kTextureDisplaceShape{"vertexmodifiertexturedisplacefx", texture_displace_block::kSize, kPerPass, true,
                                      true};

const float kZero3[3] = {0.0f, 0.0f, 0.0f};
const float kOne3[3] = {1.0f, 1.0f, 1.0f};

// Returns the curve the variable points at, or the component's own one when that pointer is null.
// The result is a reference, so neither curve is copied.
CvarCurve& curve_of(Cvar& variable, CvarCurve& own) { return variable.curve ? *variable.curve : own; }
}  // namespace

// --- Noise -------------------------------------------------------------------------------

EngineComponent* vertexmodifiernoisefx::Create(const std::string& name) {
  return publisher_create<vertexmodifiernoisefx>(name);
}
vertexmodifiernoisefx::vertexmodifiernoisefx(const std::string& name)
    : VertexModifierComponent(kTypeIndex, name, kNoiseShape) {}

void vertexmodifiernoisefx::RegisterVariables() {
  CvarTreeRegisterChoice(&influence_scope, "Influence Scope", kInfluenceScopeLabels, 0);
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&rotation, "Rotation", kZero3);
  CvarTreeRegisterVec3(&radius, "Radius", kOne3);
  CvarTreeRegisterChoice(&mode, "Displacement Mode", kVertexDisplacementModeLabels, 0);
  CvarTreeRegisterCurve(&falloff, "Falloff Curve", &falloff_curve);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterBool(&relative, "Relative to Modifier", 1.0f);
  CvarTreeRegisterVec3(&strength, "Strength", kOne3);
  CvarTreeRegisterVec3(&noise_scale, "Noise Scale", kOne3);
  CvarTreeRegisterFloat(&noise_base, "Noise Base", 0.5f, 0.0f, 2.0f);
  CvarTreeRegisterVec3(&phase, "Noise Phase 3D", kZero3);
  CvarTreeRegisterFloat(&phase_time, "Noise Phase Time", 0.0f, -100.0f, 100.0f);
  CvarTreeRegisterBool(&absolute, "Absolute Noise Value", 0.0f);
  for (Cvar* keyed : {&position, &rotation, &radius, &strength, &noise_scale, &phase_time}) mark_keyframable(*keyed);
}

// Hands out pointers to the live variables, not copies. All three arguments must be non-null. The
// null scale means Radius is not offered to the gizmo.
bool vertexmodifiernoisefx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  *position_out = &position;
  *rotation_out = &rotation;
  *scale_out = nullptr;
  return true;
}

// Scale stays at one: Radius is not part of this matrix and travels separately, through the block
// and BoxRadius.
Matrix vertexmodifiernoisefx::GizmoMatrix() { return modifier_gizmo_matrix(position, rotation, kOne3); }

// Each call names its byte offset. A three-float vector takes 12 bytes and a scalar fills the
// fourth word of the row: Strength at 416 ends at 428, where Inverse Falloff begins. Moving a
// field means changing the header's offset and the shader's block together.
void vertexmodifiernoisefx::WriteFields(ModifierBlockWriter& writer) {
  using namespace noise_block;
  writer.Vec3(kPhase, phase);
  writer.Float(kPhase + 12, phase_time);
  writer.Vec3(kScale, noise_scale);
  // The curve is chosen again on each write, so a changed curve pointer takes effect in the next
  // block.
  writer.Curve(kFalloffRow, falloff_row_.Row(curve_of(falloff, falloff_curve)));
  writer.Vec3(kStrength, strength);
  writer.Checkbox(kInverseFalloff, inverse_falloff);
  writer.Vec3(kPosition, position);
  writer.Choice(kRelative, relative);  // truncated, not compared with 0.5
  writer.Vec3(kRadius, radius);
  writer.Choice(kMode, mode);
  writer.Float(kBase, noise_base);
  writer.Checkbox(kAbsolute, absolute);
  writer.Choice(kScope, influence_scope);
}

// A component named Wind yields vertexmodifiernoisefx/Wind. The class prefix keeps it apart from a
// component of another class with the same name.
void vertexmodifiernoisefx::GetResourceName() {
  resRename(&snippet(), fmt::format("{0}/{1}", shape().class_name, name));
}

// --- Displace ----------------------------------------------------------------------------

EngineComponent* vertexmodifierdisplacefx::Create(const std::string& name) {
  return publisher_create<vertexmodifierdisplacefx>(name);
}
vertexmodifierdisplacefx::vertexmodifierdisplacefx(const std::string& name)
    : VertexModifierComponent(kTypeIndex, name, kDisplaceShape) {}

void vertexmodifierdisplacefx::RegisterVariables() {
  CvarTreeRegisterChoice(&influence_scope, "Influence Scope", kInfluenceScopeLabels, 0);
  CvarTreeRegisterVec3(&displacement, "Displacement", kZero3);
  CvarTreeRegisterFloat(&displacement_factor, "Displacement Factor", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterVec3(&normal, "Normal Displacement", kZero3);
  CvarTreeRegisterFloat(&normal_factor, "Normal Displacement Factor", 1.0f, 0.0f, 10.0f);
  for (Cvar* keyed : {&displacement, &displacement_factor, &normal, &normal_factor}) mark_keyframable(*keyed);
}

// This block has no header, so offsets start at 0. Vectors and factors are stored side by side,
// not multiplied here: Normal at 0 with its factor at 12, Displacement at 16 with its factor at
// 28.
void vertexmodifierdisplacefx::WriteFields(ModifierBlockWriter& writer) {
  using namespace displace_block;
  writer.Vec3(kNormal, normal);
  writer.Float(kNormalFactor, normal_factor);
  writer.Vec3(kDisplacement, displacement);
  writer.Float(kDisplacementFactor, displacement_factor);
  writer.Choice(kScope, influence_scope);
}

// --- Texture Displace --------------------------------------------------------------------

EngineComponent* vertexmodifiertexturedisplacefx::Create(const std::string& name) {
  return publisher_create<vertexmodifiertexturedisplacefx>(name);
}
vertexmodifiertexturedisplacefx::vertexmodifiertexturedisplacefx(const std::string& name)
    : VertexModifierComponent(kTypeIndex, name, kTextureDisplaceShape) {}

// Unlike the other two modifiers, this one registers no Influence Scope, and its block has no
// field for one.
void vertexmodifiertexturedisplacefx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&rotation, "Rotation", kZero3);
  CvarTreeRegisterVec2(&scale, "Scale", 1.0f, 1.0f);
  CvarTreeRegisterVec3(&radius, "Radius", kOne3);
  CvarTreeRegisterChoice(&mode, "Displacement Mode", kVertexDisplacementModeLabels, 0);
  CvarTreeRegisterChoice(&clamp_mode, "Texture Clamp Mode", kTextureClampModeLabels, 0);
  CvarTreeRegisterChoice(&plane, "UV Mapping Plane", kUvMappingPlaneLabels, 2);
  CvarTreeRegisterCurve(&falloff, "Falloff Curve", &falloff_curve);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterVec3(&strength, "Strength", kOne3);
  CvarTreeRegisterFloat(&noise_base, "Noise Base", 0.5f, 0.0f, 2.0f);
  CvarTreeRegisterBool(&absolute, "Absolute Value", 0.0f);
  CvarTreeRegisterBool(&radial, "Radial Mapping", 0.0f);
  CvarTreeRegisterBool(&smooth, "Smooth Displacement", 0.0f);
  CvarTreeRegisterResource(&texture, "Texture", "", PinTypeTexture);
  for (Cvar* keyed : {&position, &rotation, &scale, &radius, &strength}) mark_keyframable(*keyed);
}

bool vertexmodifiertexturedisplacefx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out,
                                                            Cvar** scale_out) {
  *position_out = &position;
  *rotation_out = &rotation;
  *scale_out = nullptr;
  return true;
}

Matrix vertexmodifiertexturedisplacefx::GizmoMatrix() { return modifierTransformMatrix(this); }

// Turns the texture's name into a material index. Lookup and registration are repeated on each
// call because the table belongs to the frame, so an index from an earlier frame must not be
// reused.
void vertexmodifiertexturedisplacefx::ProcessExtra(FrameRenderLists*) {
  // Reset before the lookup, so that the early return leaves index 0 and not the index of an
  // earlier frame.
  material_index_ = 0;
  auto* found = static_cast<TextureResource*>(get_by_name_type(texture.text, PinTypeTexture));
  if (!found || !found->texture) return;
  MaterialParams params;
  params.albedo_texture = found->texture;
  // A refused entry (-1, the table is full) reads like no texture: index 0.
  const int32_t index = frame_materials_register(params, matIdentity());
  material_index_ = index < 0 ? 0 : index;
  // Set even when the table refused the entry, since it describes the texture and not the index.
  texture_flag_ = found->texture->flip_y ? 1 : 0;
}

void vertexmodifiertexturedisplacefx::WriteFields(ModifierBlockWriter& writer) {
  using namespace texture_displace_block;
  writer.Vec3(kStrength, strength);
  writer.Float(kBase, noise_base);
  writer.Vec3(kScale, scale);  // x, y and the 2-vector's third stored component (0)
  writer.Checkbox(kInverseFalloff, inverse_falloff);
  writer.Vec3(kPosition, position);
  writer.Choice(kMode, mode);
  writer.Vec3(kRadius, radius);
  writer.Checkbox(kAbsolute, absolute);
  writer.Curve(kFalloffRow, falloff_row_.Row(curve_of(falloff, falloff_curve)));
  writer.Int(kMaterialIndex, material_index_);
  writer.Checkbox(kRadialMapping, radial);
  writer.Checkbox(kSmooth, smooth);
  writer.Choice(kPlane, plane);
  // This row starts on a 16-byte boundary at 480, although Plane at 464 needs only one word. It
  // holds three integers and a float, so the last value has to go through Float: an integer 1 has
  // different bits from 1.0f.
  writer.Int(kTextureFlag, texture_flag_);
  writer.Int(kTextureFlag + 4, 0);
  writer.Int(kTextureFlag + 8, 0);
  writer.Float(kTextureFlag + 12, 1.0f);
}

// Touches only the factory member of rows 67, 71 and 72, and must run before the registry is asked
// to create one of these types.
void vertex_modifiers_init() {
  ComponentTypeRegistry[vertexmodifiernoisefx::kTypeIndex].factory = vertexmodifiernoisefx::Create;
  ComponentTypeRegistry[vertexmodifierdisplacefx::kTypeIndex].factory = vertexmodifierdisplacefx::Create;
  ComponentTypeRegistry[vertexmodifiertexturedisplacefx::kTypeIndex].factory =
      vertexmodifiertexturedisplacefx::Create;
}
