/*
 * Feeds noise, distance and position factors whose fields are placed in space by a position, a
 * rotation and, for some, a scale. On a pass update, the noise and plane factors ask their
 * FrameRendererRule for matrices, push a gizmo item, store the block matrix and call UpdateParams,
 * whose write reads that stored matrix. The rule caches its graph search, so Process has to
 * invalidate it before the frame's passes. The radial factor works in the Geometry pass alone and
 * searches the graph itself. From Position builds its matrix straight from its variables.
 */
#include "components/modifiers/gizmo_factors.h"

#include <vector>

#include "components/framework/graph_queries.h"
#include "components/framework/snippet_templates.h"
#include "engine/core/component_registry.h"
#include "engine/renderer/render_stage.h"

// The index of a label is the stored type, and noise_factor_variant must accept the same indices.
// A label added here without a change there would select variant 0.
const char* const kNoiseFactorTypeLabels[] = {"Simplex", "Simplex2", "Voronoi", nullptr};

// Values outside the list fall back to Simplex instead of being clamped to the nearest end: 2
// stays 2, but 3 and -1 both give 0.
int noise_factor_variant(float type_value) {
  const int32_t type = modifier_choice_value(type_value);
  return type == 1 || type == 2 ? type : 0;
}

namespace {
using Shape = ModifierFactorComponent::Shape;
constexpr auto kPerPass = ModifierFactorComponent::ProcessShape::PerPass;

constexpr Shape kNoise{"modifierfactornoisefx", noise_factor_block::kSize, kPerPass};
constexpr Shape kDistancePlane{"modifierfactordistanceplanefx", distance_plane_block::kSize, kPerPass};
constexpr Shape kDistanceRadial{"modifierfactordistanceradialfx", distance_radial_block::kSize, kPerPass};
constexpr Shape kFromPosition{"modifierfactorfrompositionfx", from_position_block::kSize, kPerPass};

const float kZero3[3] = {0.0f, 0.0f, 0.0f};
const float kOne3[3] = {1.0f, 1.0f, 1.0f};

// A curve attached to the variable wins over the component's own one. The result is a reference to
// whichever is used, not a copy, so it must not outlive its owner.
CvarCurve& curve_of(Cvar& variable, CvarCurve& own) { return variable.curve ? *variable.curve : own; }

// A null scale passes straight through and means that the gizmo has no scale to edit.
void gizmo_variables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out, Cvar& position, Cvar& rotation,
                     Cvar* scale) {
  *position_out = &position;
  *rotation_out = &rotation;
  *scale_out = scale;
}
}  // namespace

// The first call after Invalidate searches the graph and later calls reuse the answer, so
// output_id and member matter only on that first call. The item's world matrix is not cached,
// because it may differ from pass to pass.
ModifierPassMatrices FrameRendererRule::Matrices(EngineComponent* member, int32_t output_id,
                                                const Matrix& item_world) {
  if (!resolved_) {
    const std::vector<Matrix> renderers = find_downstream_renderer_transforms(output_id);
    has_renderer_ = !renderers.empty();
    // With several renderers the first one is taken, unlike in the radial factor, which then uses
    // none. The matrix is copied into the member because the vector ends with this block, while
    // the pointer passed below needs a matrix that is still alive.
    if (has_renderer_) renderer_ = renderers.front();
    parented_ = member->FindParent() != nullptr;
    // An empty search result is cached too, so a factor with no renderer downstream does not
    // repeat the search in each pass.
    resolved_ = true;
  }
  return modifier_pass_matrices(item_world, has_renderer_ ? &renderer_ : nullptr, parented_);
}

// --- Noise ---------------------------------------------------------------------------------

EngineComponent* modifierfactornoisefx::Create(const std::string& name) {
  return publisher_create<modifierfactornoisefx>(name);
}
modifierfactornoisefx::modifierfactornoisefx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kNoise) {}

void modifierfactornoisefx::RegisterVariables() {
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, ModifierFunctionKeep);
  CvarTreeRegisterChoice(&influence_scope, "Influence Scope", kInfluenceScopeLabels, 0);
  CvarTreeRegisterChoice(&type, "Type", kNoiseFactorTypeLabels, 0);
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&rotation, "Rotation", kZero3);
  CvarTreeRegisterVec3(&domain_scale, "Noise Domain Scale", kOne3);
  CvarTreeRegisterVec3(&domain_offset, "Noise Domain Offset", kZero3);
  CvarTreeRegisterFloat(&value_scale, "Noise Value Scale", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&value_offset, "Noise Value Offset", 0.0f, -10.0f, 10.0f);
  // Type is left out of the keyed list: each change of it makes the consumers rebuild, while the
  // values listed here only change the block.
  for (Cvar* keyed : {&position, &rotation, &domain_scale, &domain_offset, &value_scale, &value_offset})
    mark_keyframable(*keyed);
}

bool modifierfactornoisefx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  gizmo_variables(position_out, rotation_out, scale_out, position, rotation, nullptr);
  return true;
}

// Noise has no gizmo scale, so ones are passed; Noise Domain Scale goes to the shader separately
// and does not resize the gizmo.
Matrix modifierfactornoisefx::GizmoMatrix() const { return modifier_gizmo_matrix(position, rotation, kOne3); }

// The text depends on the current type: the template is looked up by class name and variant, so a
// type of 2 asks for variant 2. If no template is found, the base class supplies the text.
const std::string& modifierfactornoisefx::CallTemplate() const {
  const SnippetTemplate* pair = modifier_snippet_template(shape().class_name, noise_factor_variant(type.value[0]));
  return pair ? pair->call : ModifierFactorComponent::CallTemplate();
}

void modifierfactornoisefx::VariableChanged(Cvar* variable) {
  // Only "Type" changes the published text; every other value travels in the block.
  if (variable == &type && output()) notify_output_changed(output()->id);
}

void modifierfactornoisefx::Process(FrameRenderLists* lists, Timestep timestep) {
  // The cached renderer has to go before the base Process and the passes that follow. Otherwise a
  // moved renderer, a changed link or a new parent would go unnoticed, as the rule would keep its
  // first answer.
  rule_.Invalidate();
  ModifierFactorComponent::Process(lists, timestep);
}

// There is no test of the pass here, so the block is written again for each pass that reaches this
// method, with that pass's world matrix.
void modifierfactornoisefx::UpdatePass(const Matrix& item_world, int32_t pass) {
  const ModifierPassMatrices matrices = rule_.Matrices(this, output()->id, item_world);
  // The box is flat, a square from -1 to 1 in the plane z = 0.
  const float box_min[3] = {-1.0f, -1.0f, 0.0f};
  const float box_max[3] = {1.0f, 1.0f, 0.0f};
  // The gizmo uses the world matrix returned by the rule, not the raw item matrix, so that it is
  // drawn from the same result as the block matrix.
  modifier_push_gizmo_item(this, pass, GizmoMatrix(), matrices.world, box_min, box_max, 1);
  // The matrix must be stored before UpdateParams, since WriteFields takes it from the member; in
  // the other order the block would lag one pass behind.
  block_matrix_ = matrices.block;
  UpdateParams();
}

void modifierfactornoisefx::WriteFields(ModifierBlockWriter& writer) {
  using namespace noise_factor_block;
  writer.Mat4(kMatrix, block_matrix_);
  writer.Vec3(kDomainScale, domain_scale);
  writer.Choice(kModifierFunction, modifier_function);
  writer.Vec3(kDomainOffset, domain_offset);
  writer.Float(kValueScale, value_scale);
  writer.Float(kValueOffset, value_offset);
  writer.Choice(kInfluenceScope, influence_scope);
}

// --- Distance Plane ------------------------------------------------------------------------

EngineComponent* modifierfactordistanceplanefx::Create(const std::string& name) {
  return publisher_create<modifierfactordistanceplanefx>(name);
}
modifierfactordistanceplanefx::modifierfactordistanceplanefx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kDistancePlane) {}

void modifierfactordistanceplanefx::RegisterVariables() {
  // The two distance factors start with Override, while noise and From Position start with Keep.
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, ModifierFunctionOverride);
  CvarTreeRegisterChoice(&influence_scope, "Influence Scope", kInfluenceScopeLabels, 0);
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&rotation, "Rotation", kZero3);
  CvarTreeRegisterFloat(&range, "Range", 1.0f, 0.0f, 100.0f);
  // Gizmo Scale only sizes the drawn box. It is neither keyframable nor written to the block, so
  // changing it leaves the factor's result as it is.
  CvarTreeRegisterFloat(&gizmo_scale, "Gizmo Scale", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterCurve(&falloff, "Falloff Curve", &falloff_curve_);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", inverse_falloff.value[0]);
  CvarTreeRegisterBool(&mirror_domain, "Mirror Domain", mirror_domain.value[0]);
  CvarTreeRegisterBool(&repeat_domain, "Repeat Domain", repeat_domain.value[0]);
  for (Cvar* keyed : {&position, &rotation, &range}) mark_keyframable(*keyed);
  // The editor's gizmo edits "Range" as a 3-component scale: its other two components
  // must not scale the gizmo to nothing. Only the first is stored and used.
  range.value[1] = 1.0f;
  range.value[2] = 1.0f;
}

bool modifierfactordistanceplanefx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out,
                                                          Cvar** scale_out) {
  // Range stands in for the scale, so dragging the gizmo's scale edits the range directly.
  gizmo_variables(position_out, rotation_out, scale_out, position, rotation, &range);
  return true;
}

Matrix modifierfactordistanceplanefx::GizmoMatrix() const {
  // The first component is spread over all three axes, so a range of 5 gives a scale of (5, 5, 5).
  // The other two hold only the filler from registration, or whatever the gizmo left there.
  const float uniform[3] = {range.value[0], range.value[0], range.value[0]};
  return modifier_gizmo_matrix(position, rotation, uniform);
}

void modifierfactordistanceplanefx::Process(FrameRenderLists* lists, Timestep timestep) {
  // As in the noise factor, this has to come before the passes, which would otherwise reuse the
  // last frame's renderer.
  rule_.Invalidate();
  ModifierFactorComponent::Process(lists, timestep);
}

void modifierfactordistanceplanefx::UpdatePass(const Matrix& item_world, int32_t pass) {
  const ModifierPassMatrices matrices = rule_.Matrices(this, output()->id, item_world);
  const float g = gizmo_scale.value[0];
  // The box is scaled again by GizmoMatrix. With a range of 4 and a gizmo scale of 0.5 it spans -2
  // to 2 across and 0 to 4 along z, so its depth shows the range whatever the gizmo scale is.
  const float box_min[3] = {-g, -g, 0.0f};
  const float box_max[3] = {g, g, 1.0f};
  modifier_push_gizmo_item(this, pass, GizmoMatrix(), matrices.world, box_min, box_max, 0);
  block_matrix_ = matrices.block;
  UpdateParams();
}

void modifierfactordistanceplanefx::WriteFields(ModifierBlockWriter& writer) {
  using namespace distance_plane_block;
  writer.Mat4(kMatrix, block_matrix_);
  // The curve is chosen at each write, so attaching one to the variable or removing it takes
  // effect with the next block.
  writer.Curve(kFalloffRow, falloff_row_.Row(curve_of(falloff, falloff_curve_)));
  writer.Checkbox(kInverseFalloff, inverse_falloff);
  writer.Checkbox(kMirrorDomain, mirror_domain);
  writer.Checkbox(kRepeatDomain, repeat_domain);
  writer.Choice(kInfluenceScope, influence_scope);
  writer.Choice(kModifierFunction, modifier_function);
}

// --- Distance Radial -----------------------------------------------------------------------

EngineComponent* modifierfactordistanceradialfx::Create(const std::string& name) {
  return publisher_create<modifierfactordistanceradialfx>(name);
}
modifierfactordistanceradialfx::modifierfactordistanceradialfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kDistanceRadial) {}

void modifierfactordistanceradialfx::RegisterVariables() {
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, ModifierFunctionOverride);
  CvarTreeRegisterChoice(&influence_scope, "Influence Scope", kInfluenceScopeLabels, 0);
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&rotation, "Rotation", kZero3);
  CvarTreeRegisterVec3(&radius, "Radius", kOne3);
  CvarTreeRegisterCurve(&falloff, "Falloff Curve", &falloff_curve_);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", inverse_falloff.value[0]);
  CvarTreeRegisterBool(&repeat_x, "Repeat Domain X", repeat_x.value[0]);
  CvarTreeRegisterBool(&repeat_y, "Repeat Domain Y", repeat_y.value[0]);
  CvarTreeRegisterBool(&repeat_z, "Repeat Domain Z", repeat_z.value[0]);
  // The falloff curve, the repeat switches and the choices are not marked keyframable; only the
  // placement and size of the volume are.
  for (Cvar* keyed : {&position, &rotation, &radius}) mark_keyframable(*keyed);
}

bool modifierfactordistanceradialfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out,
                                                           Cvar** scale_out) {
  gizmo_variables(position_out, rotation_out, scale_out, position, rotation, &radius);
  return true;
}

Matrix modifierfactordistanceradialfx::GizmoMatrix() const {
  return modifier_gizmo_matrix(position, rotation, radius.value);
}

// This factor keeps no cached rule: it returns early in other passes, so the graph search below
// runs only for Geometry and needs no Invalidate in Process.
void modifierfactordistanceradialfx::UpdatePass(const Matrix& item_world, int32_t pass) {
  // The Geometry pass alone: shadow views and later passes keep what it wrote.
  if (pass != Renderer::Geometry) return;
  // The unit box becomes the volume's bounds through GizmoMatrix, which carries the radius as its
  // scale: a radius of (2, 1, 1) gives -2 to 2 along x and -1 to 1 along the others.
  const float box_min[3] = {-1.0f, -1.0f, -1.0f};
  const float box_max[3] = {1.0f, 1.0f, 1.0f};
  modifier_push_gizmo_item(this, pass, GizmoMatrix(), item_world, box_min, box_max, 1);
  // The renderer's frame only for instances placed in one renderer's frame; M is never
  // moved (the rule's "parented" form).
  const int32_t output_id = output()->id;
  const bool feeds_instances = feeds_instance_modifier_input(output_id);
  const std::vector<Matrix> renderers = find_downstream_renderer_transforms(output_id);
  // Both conditions are needed. One renderer downstream without an instance-modifier input gives a
  // null renderer, and so do instances that reach two renderers. The size test also guards front()
  // against an empty list.
  const bool use_renderer = feeds_instances && renderers.size() == 1;
  block_matrix_ = modifier_pass_matrices(item_world, use_renderer ? &renderers.front() : nullptr, true).block;
  // Called after block_matrix_ is set, because WriteFields copies that member.
  UpdateParams();
}

void modifierfactordistanceradialfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace distance_radial_block;
  writer.Mat4(kMatrix, block_matrix_);
  writer.Curve(kFalloffRow, falloff_row_.Row(curve_of(falloff, falloff_curve_)));
  writer.Checkbox(kInverseFalloff, inverse_falloff);
  writer.Checkbox(kRepeatX, repeat_x);
  writer.Checkbox(kRepeatY, repeat_y);
  writer.Checkbox(kRepeatZ, repeat_z);
  writer.Choice(kInfluenceScope, influence_scope);
  writer.Choice(kModifierFunction, modifier_function);
}

// --- From Position -------------------------------------------------------------------------

EngineComponent* modifierfactorfrompositionfx::Create(const std::string& name) {
  return publisher_create<modifierfactorfrompositionfx>(name);
}
modifierfactorfrompositionfx::modifierfactorfrompositionfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kFromPosition) {}

void modifierfactorfrompositionfx::RegisterVariables() {
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, ModifierFunctionKeep);
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&rotation, "Rotation", kZero3);
  CvarTreeRegisterVec3(&scale, "Scale", kOne3);
  for (Cvar* keyed : {&position, &rotation, &scale}) mark_keyframable(*keyed);
}

Matrix modifierfactorfrompositionfx::PositionMatrix() const {
  // The matrix is built from the current variables on each call and not stored, so no pass has to
  // run first to make it valid. The item's world matrix and the renderers have no part in it.
  return modifier_gizmo_matrix(position, rotation, scale.value);
}

void modifierfactorfrompositionfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace from_position_block;
  // Not inverted: the include carries the element position forward through it.
  writer.Mat4(kMatrix, PositionMatrix());
  writer.Choice(kModifierFunction, modifier_function);
}

// Each factory goes into the row of its own type index, so the indices must differ between types,
// or a later line would replace an earlier factory.
void gizmo_factors_init() {
  ComponentTypeRegistry[modifierfactornoisefx::kTypeIndex].factory = modifierfactornoisefx::Create;
  ComponentTypeRegistry[modifierfactordistanceplanefx::kTypeIndex].factory = modifierfactordistanceplanefx::Create;
  ComponentTypeRegistry[modifierfactordistanceradialfx::kTypeIndex].factory = modifierfactordistanceradialfx::Create;
  ComponentTypeRegistry[modifierfactorfrompositionfx::kTypeIndex].factory = modifierfactorfrompositionfx::Create;
}
