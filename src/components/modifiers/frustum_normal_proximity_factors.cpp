/*
 * Fills the parameter blocks of three factors that judge an element by the camera frustum, by its
 * normal, and by nearby triangles. The frustum factor gathers the camera's matrices and the block
 * matrix in the Geometry pass, keeps them in members, and then calls UpdateParams so that
 * WriteFields can copy them. The normal factor needs only its own variables at write time. The
 * proximity factor uploads in Process and looks up the linked entity's entries at each write. The
 * init function installs the factories through which the registry creates these types.
 */
#include "components/modifiers/frustum_normal_proximity_factors.h"

#include <vector>

#include "components/framework/graph_queries.h"
#include "components/modifiers/modifier_pass.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/renderer/render_stage.h"

namespace {
using Shape = ModifierFactorComponent::Shape;
// Proximity reads only its variables and its link, no camera or pass matrix, so it can upload
// straight from Process.
constexpr auto kAtOnce = ModifierFactorComponent::ProcessShape::UploadAtOnce;
constexpr auto kPerPass = ModifierFactorComponent::ProcessShape::PerPass;

constexpr Shape kFrustumCull{"modifierfactorfrustumcullfx", modifierfactorfrustumcullfx::kBlockSize, kPerPass};
constexpr Shape kNormal{"modifierfactornormalfx", modifierfactornormalfx::kBlockSize, kPerPass};
constexpr Shape kMeshProximity{"modifierfactormeshproximityfx", modifierfactormeshproximityfx::kBlockSize, kAtOnce};
}  // namespace

// --- Frustum Cull --------------------------------------------------------------------------

EngineComponent* modifierfactorfrustumcullfx::Create(const std::string& name) {
  return publisher_create<modifierfactorfrustumcullfx>(name);
}
modifierfactorfrustumcullfx::modifierfactorfrustumcullfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kFrustumCull) {}

// The null scale tells the caller that there is no scale variable to edit; position and rotation
// point into this component and live as long as it does.
bool modifierfactorfrustumcullfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  *position_out = &position;
  *rotation_out = &rotation;
  *scale_out = nullptr;
  return true;
}

void modifierfactorfrustumcullfx::RegisterVariables() {
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterVec3(&position, "Position", zero);
  CvarTreeRegisterVec3(&rotation, "Rotation", zero);
  CvarTreeRegisterFloat(&instance_radius, "Instance Radius", 0.0f, 0.0f, 100.0f);
  mark_keyframable(position);
  mark_keyframable(rotation);
}

Matrix modifierfactorfrustumcullfx::ItemTransform() { return modifierTransformMatrix(this); }

void modifierfactorfrustumcullfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace frustum_cull_block;
  // The three matrices are copies taken by UpdateCameraPass, since no camera is at hand here. The
  // radius is read directly, so it is current at each write.
  writer.Mat4(kElementToWorld, block_matrix_);
  writer.Mat4(kView, view_);
  writer.Mat4(kProjection, projection_);
  writer.Float(kInstanceRadius, instance_radius);
}

void modifierfactorfrustumcullfx::UpdateCameraPass(Camera* camera, const Matrix& item_world, int32_t pass) {
  // Only the Geometry pass writes: later passes of the frame (shadow views among them)
  // keep testing against the camera the frame is seen through.
  if (pass != Renderer::Geometry) return;
  const float no_box[3] = {0.0f, 0.0f, 0.0f};
  // Both box corners are the origin, so the item has no extent of its own. It is placed with the
  // item's world matrix, not with the renderer-relative one computed below.
  modifier_push_gizmo_item(this, pass, modifierTransformMatrix(this), item_world, no_box, no_box, 1);

  // R only for a factor that feeds an instance-modifier input (its elements are
  // instances placed in the renderer's frame) and only when the renderer is unambiguous.
  const int32_t output_id = output()->id;
  // With two renderers downstream the size is 2, use_renderer is false and the block falls back to
  // inverse(M), because one block cannot be relative to both. An empty list gives the same result,
  // which also keeps front() from being called on it.
  const std::vector<Matrix> renderers = find_downstream_renderer_transforms(output_id);
  const bool use_renderer = feeds_instance_modifier_input(output_id) && renderers.size() == 1;
  // M stays as the driver gave it (the rule's "parented" form): the block is
  // inverse(R^-1 x M) with R, inverse(M) without.
  block_matrix_ = modifier_pass_matrices(item_world, use_renderer ? &renderers.front() : nullptr, true).block;
  // Without a camera both matrices become identity, so no view from an earlier frame stays in the
  // block.
  view_ = camera ? camera->view : matIdentity();
  projection_ = camera ? camera->projection : matIdentity();
  // This must stay last: the write it triggers reads the three matrices set above.
  UpdateParams();
}

// --- Normal --------------------------------------------------------------------------------

EngineComponent* modifierfactornormalfx::Create(const std::string& name) {
  return publisher_create<modifierfactornormalfx>(name);
}
modifierfactornormalfx::modifierfactornormalfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kNormal) {}

void modifierfactornormalfx::RegisterVariables() {
  // The default direction is +Y, so a new factor favours normals that point up.
  const float up[3] = {0.0f, 1.0f, 0.0f};
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, ModifierFunctionKeep);
  CvarTreeRegisterChoice(&influence_scope, "Influence Scope", kInfluenceScopeLabels, 0);
  CvarTreeRegisterVec3(&direction, "Direction", up);
  // Registered with the value the variable holds now (0 for a new component).
  CvarTreeRegisterBool(&wrap_around, "Wrap Around", wrap_around.value[0]);
  mark_keyframable(direction);
}

void modifierfactornormalfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace normal_factor_block;
  // The vector fills bytes 0 to 11 and the checkbox follows at 12, in the place of a fourth
  // component. The fields written here end at byte 24 of the 32-byte block.
  writer.Vec3(kDirection, direction);
  writer.Checkbox(kWrapAround, wrap_around);
  writer.Choice(kModifierFunction, modifier_function);
  writer.Choice(kInfluenceScope, influence_scope);
}

// --- Mesh Proximity ------------------------------------------------------------------------

EngineComponent* modifierfactormeshproximityfx::Create(const std::string& name) {
  return publisher_create<modifierfactormeshproximityfx>(name);
}
modifierfactormeshproximityfx::modifierfactormeshproximityfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kMeshProximity) {}

void modifierfactormeshproximityfx::RegisterVariables() {
  CvarTreeRegisterChoice(&modifier_function, "Modifier Function", kModifierFunctionLabels, ModifierFunctionKeep);
  CvarTreeRegisterBool(&normalize, "Normalize", normalize.value[0]);
  CvarTreeRegisterBool(&inverse_distance, "Inverse Distance", inverse_distance.value[0]);
  // The lower limit is 1 and not 0 because the shader divides the distance by this value when
  // Normalize is on.
  CvarTreeRegisterFloat(&normalize_max_range, "Normalize Max Range", 100.0f, 1.0f, 1000.0f);
  CvarTreeRegisterFloat(&factor_multiplier, "Factor Multiplier", 1.0f, 0.0f, 10.0f);
}

void modifierfactormeshproximityfx::AddDeclaredInputs() {
  // Accepts entity references (4); a new link replaces the old one.
  entity_input_ = new InputPin("fx_ent", {PinTypeEffectEntity}, false);
  // The pin has to be in declared_inputs before RebuildPinLists runs, or the rebuilt lists would
  // not include it. The member keeps a plain pointer for WriteFields to look up the link.
  declared_inputs.push_back(entity_input_);
  RebuildPinLists();
}

void modifierfactormeshproximityfx::WriteFields(ModifierBlockWriter& writer) {
  // The range is looked up again at each write, so a changed link or moved entries show in the
  // next upload. With first 10 and count 3 the shader visits entries 10, 11 and 12.
  const SubItemRange entries = linked_entity_sub_items(entity_input_);
  using namespace mesh_proximity_block;
  writer.Choice(kModifierFunction, modifier_function);
  writer.Int(kFirstEntry, entries.first);
  writer.Int(kEntryCount, entries.count);
  writer.Float(kFactorMultiplier, factor_multiplier);
  writer.Checkbox(kNormalize, normalize);
  writer.Checkbox(kInverseDistance, inverse_distance);
  writer.Float(kNormalizeMaxRange, normalize_max_range);
}

void frustum_normal_proximity_factors_init() {
  ComponentTypeRegistry[modifierfactorfrustumcullfx::kTypeIndex].factory = modifierfactorfrustumcullfx::Create;
  ComponentTypeRegistry[modifierfactornormalfx::kTypeIndex].factory = modifierfactornormalfx::Create;
  ComponentTypeRegistry[modifierfactormeshproximityfx::kTypeIndex].factory = modifierfactormeshproximityfx::Create;
}
