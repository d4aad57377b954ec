/*
 * Implements the particle modifiers: components that publish shader texts and a parameter block
 * for a particle container, which pastes the texts into its program. The shared base builds the
 * publisher, and its Process republishes the texts and pushes a render item if the shape asks for
 * one. The block is written either directly in Process or later, when that item is called with its
 * scene matrix. Each modifier adds a constant shape, its variables and a WriteFields that fills
 * the block; Curl and VoxelCurl also choose their own call text. The init function at the end
 * makes the types creatable through the component registry.
 */
#include "components/particles/particle_modifiers.h"

#include "components/framework/graph_queries.h"
#include "components/framework/hooks.h"
#include "components/framework/input_notification.h"
#include "components/framework/particle_templates.h"
#include "components/modifiers/modifier_block.h"
#include "components/particles/particle_emitter.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

using Shape = particlemodifierfx::Shape;
using Write = particlemodifierfx::BlockWrite;
using FramePass = particlemodifierfx::FrameItemPass;
// Written at the item call because WriteFields takes the position from the item's matrix. Written
// in Process it would receive the identity, and the attractor would sit at the origin.
constexpr Shape kAttractorShape{particlemodifierattractorfx::kClassName, attractor_block::kSize, Write::AtItemCall,
                                true, FramePass::Geometry};
// WriteFields reads the position variable itself and ignores the matrix, so the block can be
// written in Process. The item is then needed only to push the frame item in the geometry pass.
constexpr Shape kVelocityShape{particlemodifiervelocityfx::kClassName, velocity_block::kSize, Write::InProcess, true,
                               FramePass::Geometry};
constexpr Shape kSwirlShape{particlemodifierswirlfx::kClassName, swirl_block::kSize, Write::AtItemCall, true,
                            FramePass::Geometry};
constexpr Shape kCurlShape{particlemodifiercurlfx::kClassName, curl_block::kSize, Write::AtItemCall, true,
                           FramePass::Geometry};
// VoxelCurl reuses Curl's class but needs its own shape, because its block is larger by the voxel
// fields and its texts are looked up under its own class name.
constexpr Shape kVoxelCurlShape{particlemodifiervoxelcurlfx::kClassName, voxel_curl_block::kSize, Write::AtItemCall,
                                true, FramePass::Geometry};
constexpr Shape kKillShape{particlemodifierkillfx::kClassName, kill_block::kSize, Write::InProcess, true,
                           FramePass::None};
// Noise Kill's frame item comes at every call of its item, whatever the pass.
constexpr Shape kNoiseKillShape{particlemodifiernoisekillfx::kClassName, noise_kill_block::kSize, Write::InProcess,
                                true, FramePass::Every};
// Colorize has no position or radius, so it pushes no render item: Process ends once the block and
// the texts are done.
constexpr Shape kColorizeShape{particlemodifiercolorizefx::kClassName, particle_colorize_block::kSize, Write::InProcess,
                               false, FramePass::None};

// The label lists are passed without a count, so the nullptr marks the end and a new label has to
// go before it.
const char* const kFalloffLabels[] = {"Linear", "Quadratic", "Smoothstep", nullptr};
const char* const kOperationModes[] = {"Instance Based", "Noise Based", "Noise Based On Spawn", "All", nullptr};
const char* const kBlendModes[] = {"Factor As Blend From Current", "Factor As Blend From Black",
                                   "Factor As Blend From White", "All", nullptr};
constexpr float kZero3[3] = {0.0f, 0.0f, 0.0f};
constexpr float kOne3[3] = {1.0f, 1.0f, 1.0f};
constexpr float kDefaultNoiseScale[3] = {0.001f, 0.001f, 0.001f};

// An unknown class or variant yields a pair of empty texts instead of null, so callers can take
// .call or .params directly. The fallback is static, which keeps the returned reference valid
// after the call.
const SnippetTemplate& modifier_texts(const char* class_name, int variant = 0) {
  static const SnippetTemplate kNone{};
  const SnippetTemplate* pair = particle_snippet_template(class_name, variant);
  return pair ? *pair : kNone;
}

// The translation column of an item's matrix: where the scene puts the modifier.
void world_position(const Matrix& matrix, float out[3]) {
  for (int row = 0; row < 3; ++row) out[row] = matrix.at(row, 3);
}

}  // namespace

// --- What every modifier shares ----------------------------------------------------------

particlemodifierfx::particlemodifierfx(int32_t type_index, const std::string& name, const Shape& shape)
    : EngineComponent(type_index, name), shape_(shape), publisher_(name) {}

// Kept out of the constructor because the callbacks and GetCallCode are virtual and must reach the
// finished derived object.
void particlemodifierfx::Build() {
  publisher_.Build(*this, kParticleProducerFamily, shape_.class_name, shape_.block_size,
                   [this] { RegisterVariables(); }, [this] { AddInputPins(); });
  // Must follow the publisher's Build: Curl's GetCallCode reads its Fast variable, which is
  // registered there. The texts are thus present from the start, while the buffer stays detached
  // at this point.
  publisher_.Publish(GetCallCode(), modifier_texts(shape_.class_name).params, PublishBuffer::Detached);
}

const ParticleModifierResource& particlemodifierfx::resource() const {
  return static_cast<const ParticleModifierResource&>(publisher_.value());
}

ParticleModifierResource& particlemodifierfx::resource_mut() {
  return static_cast<ParticleModifierResource&>(publisher_.value());
}

// The default is variant 0 of the class's texts; a modifier with several call texts overrides
// this.
std::string particlemodifierfx::GetCallCode() const { return modifier_texts(shape_.class_name).call; }

// Only the texts are refreshed here. Changed values reach the GPU with the next block write.
void particlemodifierfx::ApplyVariables() { PublishTexts(); }

void particlemodifierfx::InputChanged(int32_t input_pin_id) { notify_if_first_input_changed(this, input_pin_id); }

// Only the call text goes through the virtual. The params text is that of variant 0 whatever the
// call text, so each call variant of a class has to work with the same parameter declarations.
void particlemodifierfx::PublishTexts() { publisher_.Publish(GetCallCode(), modifier_texts(shape_.class_name).params); }

// Fills the CPU copy through the derived class and then uploads it, so WriteFields must set every
// field that may have changed. Without a block it does nothing.
void particlemodifierfx::UpdateBlock(const Matrix& item_world, Timestep timestep) {
  uint8_t* bytes = publisher_.block();
  if (!bytes) return;
  ModifierBlockWriter writer(bytes, shape_.block_size);
  WriteFields(writer, item_world, timestep);
  publisher_.Upload();
}

void particlemodifierfx::Process(FrameRenderLists* lists, Timestep timestep) {
  // The identity is only a placeholder argument: the modifiers written here take their values from
  // their variables and do not read the matrix.
  if (shape_.write == BlockWrite::InProcess) UpdateBlock(matIdentity(), timestep);
  PublishTexts();
  // Has to stay between the two neighbouring steps. VoxelCurl may empty the call text here, which
  // PublishTexts would undo if it ran afterwards, and it sets the material index that WriteFields
  // reads once the item is called.
  ProcessExtra();
  if (!shape_.render_item) return;
  // The lambda captures the bare this pointer, so the component has to stay alive until the lists
  // have been run.
  push_component_item(lists, this, ItemMatrix(),
                      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
                        ItemCall(camera, matrix, pass, step);
                      });
}

void particlemodifierfx::ItemCall(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep) {
  // The frame item receives two matrices: the modifier's own ItemMatrix for the gizmo, and the
  // matrix the item was called with.
  if (shape_.frame_item == FrameItemPass::Every ||
      (shape_.frame_item == FrameItemPass::Geometry && pass == Renderer::Geometry))
    PushFrameItem(camera, ItemMatrix(), matrix);
  // Not tied to a pass: every call of the item rewrites and uploads the block, so the matrix of
  // the latest call is the one that stays in it.
  if (shape_.write == BlockWrite::AtItemCall) UpdateBlock(matrix, timestep);
}

void particlemodifierfx::PushFrameItem(Camera* camera, const Matrix& gizmo, const Matrix& matrix) {
  const float no_bounds[6] = {0, 0, 0, 0, 0, 0};
  frameitemPush(this, -1, camera, gizmo, matrix, no_bounds, 1);
}

// The radius is handed out as the scale, which agrees with GizmoMatrix putting the radius on the
// diagonal. Rotation is reported as null because the region has none. A caller may pass null for
// any output it does not want.
bool particlemodifierregionfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = nullptr;
  if (scale_out) *scale_out = &radius;
  return true;
}

// With position (5, 0, 0) and radius (2, 1, 1) the local point (1, 0, 0) lands at (7, 0, 0), on
// the edge of the region along x.
Matrix particlemodifierregionfx::GizmoMatrix() const { return particle_volume_matrix(position.value, radius.value); }

// --- Attractor ----------------------------------------------------------------------------

EngineComponent* particlemodifierattractorfx::Create(const std::string& name) {
  return publisher_create<particlemodifierattractorfx>(name);
}

particlemodifierattractorfx::particlemodifierattractorfx(const std::string& name)
    : particlemodifierfx(kTypeIndex, name, kAttractorShape) {}

void particlemodifierattractorfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterFloat(&radius, "Radius", 0.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&velocity, "Velocity", 1.0f, -500.0f, 500.0f);
  for (Cvar* v : {&position, &radius, &velocity}) mark_keyframable(*v);
}

// Only the position is offered. Unlike the region modifiers, the radius here is a single float and
// not a per-axis vector, so it is not handed out as a scale.
bool particlemodifierattractorfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out,
                                                        Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = nullptr;
  if (scale_out) *scale_out = nullptr;
  return true;
}

// This is how the position variable gets into the block: it becomes the translation of the pushed
// item, and WriteFields reads the translation back from the matrix the item is called with. The
// radius is left out because it is written as a field of its own.
Matrix particlemodifierattractorfx::ItemMatrix() const {
  Matrix m = matIdentity();
  for (int row = 0; row < 3; ++row) m.at(row, 3) = position.value[row];
  return m;
}

void particlemodifierattractorfx::WriteFields(ModifierBlockWriter& w, const Matrix& item_world, Timestep) {
  using namespace attractor_block;
  float world[3];
  world_position(item_world, world);
  w.Vec3(kPosition, world);
  w.Float(kRadius, radius);
  w.Float(kVelocity, velocity);
}

// --- Velocity -----------------------------------------------------------------------------

EngineComponent* particlemodifiervelocityfx::Create(const std::string& name) {
  return publisher_create<particlemodifiervelocityfx>(name);
}

particlemodifiervelocityfx::particlemodifiervelocityfx(const std::string& name)
    : particlemodifierregionfx(kTypeIndex, name, kVelocityShape) {}

void particlemodifiervelocityfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&radius, "Radius", kOne3);
  CvarTreeRegisterChoice(&falloff, "Falloff", kFalloffLabels, 0);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterVec3(&velocity, "Velocity", kZero3);
}

void particlemodifiervelocityfx::WriteFields(ModifierBlockWriter& w, const Matrix&, Timestep timestep) {
  using namespace velocity_block;
  w.Vec3(kPosition, position);
  w.Choice(kFalloffMode, falloff);
  w.Vec3(kRadius, radius);
  w.Checkbox(kFalloffInverse, inverse_falloff);
  w.Vec3(kVelocity, velocity);
  // The frame's delta goes into the block itself, so the block has to be rewritten each frame even
  // when no variable has changed.
  w.Float(kTimeStep, timestep.delta);
}

// --- Swirl --------------------------------------------------------------------------------

EngineComponent* particlemodifierswirlfx::Create(const std::string& name) {
  return publisher_create<particlemodifierswirlfx>(name);
}

particlemodifierswirlfx::particlemodifierswirlfx(const std::string& name)
    : particlemodifierregionfx(kTypeIndex, name, kSwirlShape) {}

void particlemodifierswirlfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&radius, "Radius", kOne3);
  CvarTreeRegisterCurve(&falloff_curve, "Falloff Curve", &falloff_curve_value);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterVec3(&scale, "Scale", kOne3);
  CvarTreeRegisterVec3(&angle, "Angle", kZero3);
  CvarTreeRegisterFloat(&angle_randomness, "Angle Randomness", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&velocity, "Velocity", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&velocity_randomness, "Velocity Randomness", 1.0f, 0.0f, 1.0f);
  for (Cvar* v : {&position, &radius, &angle, &angle_randomness, &velocity, &velocity_randomness}) mark_keyframable(*v);
}

// Only the translation of the item's matrix is used. Radius, scale and axis come from the
// variables, so a parent's rotation or scale does not reach them.
void particlemodifierswirlfx::WriteFields(ModifierBlockWriter& w, const Matrix& item_world, Timestep timestep) {
  using namespace swirl_block;
  float world[3];
  world_position(item_world, world);
  Matrix rotation;
  matFromEulerDegrees(rotation, angle.value[0], angle.value[1], angle.value[2]);
  // The third column is where the rotation sends the local z axis. Angles of (0, 0, 0) give the
  // identity and so the axis (0, 0, 1).
  const float axis[3] = {rotation.at(0, 2), rotation.at(1, 2), rotation.at(2, 2)};
  // Degrees to radians in double, then stored as float.
  const double radians = static_cast<double>(velocity.value[0]) * 3.14159265358979323846 / 180.0;
  w.Vec3(kPosition, world);
  // Row -1 stands for no curve chosen; otherwise curve_row_ supplies the row.
  w.Curve(kFalloffCurveRow, falloff_curve.curve ? curve_row_.Row(*falloff_curve.curve) : -1);
  w.Vec3(kRadius, radius);
  w.Checkbox(kFalloffInverse, inverse_falloff);
  // A Velocity of 90 is stored as about 1.5708. The frame time is not multiplied in; it travels
  // separately in kTimeStep.
  w.Float(kAngularVelocity, static_cast<float>(radians));
  w.Float(kVelocityRandomness, velocity_randomness);
  w.Float(kTimeStep, timestep.delta);
  w.Float(kAngleRandomness, angle_randomness);
  w.Vec3(kAxis, axis);
  w.Vec3(kScale, scale);
}

// --- Curl ---------------------------------------------------------------------------------

EngineComponent* particlemodifiercurlfx::Create(const std::string& name) {
  return publisher_create<particlemodifiercurlfx>(name);
}

particlemodifiercurlfx::particlemodifiercurlfx(const std::string& name)
    : particlemodifiercurlfx(kTypeIndex, name, kCurlShape) {}

// Lets a derived modifier keep Curl's variables and fields while registering under its own type
// index, class name and block size.
particlemodifiercurlfx::particlemodifiercurlfx(int32_t type_index, const std::string& name, const Shape& shape)
    : particlemodifierregionfx(type_index, name, shape) {}

void particlemodifiercurlfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&radius, "Radius", kOne3);
  CvarTreeRegisterChoice(&falloff, "Falloff", kFalloffLabels, 0);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterVec3(&noise_scale, "noise scale", kDefaultNoiseScale);
  CvarTreeRegisterFloat(&noise_speed, "noise speed", 0.01f, 0.0f, 1.0f);
  CvarTreeRegisterVec3(&strength, "strength", kOne3);
  CvarTreeRegisterBool(&fast, "Fast", 0.0f);
}

// Fast is not a shader parameter: it selects another call text, variant 1 instead of 0.
std::string particlemodifiercurlfx::GetCallCode() const {
  return modifier_texts(kClassName, fast.IsOn() ? 1 : 0).call;
}

// Fast changes the text pasted into the container's program, so the container has to hear of it.
// The other variables travel in the parameter block and need no rebuild. The output is tested
// because it does not exist until Build has made it.
void particlemodifiercurlfx::VariableChanged(Cvar* variable) {
  if (variable == &fast && output()) notify_output_changed(output()->id);
}

void particlemodifiercurlfx::WriteFields(ModifierBlockWriter& w, const Matrix& item_world, Timestep) {
  using namespace curl_block;
  float world[3];
  world_position(item_world, world);
  w.Vec3(kPosition, world);
  w.Choice(kFalloffMode, falloff);
  w.Vec3(kRadius, radius);
  w.Checkbox(kFalloffInverse, inverse_falloff);
  w.Vec3(kStrength, strength);
  w.Float(kNoiseSpeed, noise_speed);
  w.Vec3(kNoiseScale, noise_scale);
}

// --- VoxelCurl ----------------------------------------------------------------------------

EngineComponent* particlemodifiervoxelcurlfx::Create(const std::string& name) {
  return publisher_create<particlemodifiervoxelcurlfx>(name);
}

particlemodifiervoxelcurlfx::particlemodifiervoxelcurlfx(const std::string& name)
    : particlemodifiercurlfx(kTypeIndex, name, kVoxelCurlShape) {}

// Runs inside Build. The pin is kept in entity_input_ because WriteFields asks it for the linked
// entity, and the pin lists are rebuilt after the push so that they include it.
void particlemodifiervoxelcurlfx::AddInputPins() {
  entity_input_ = new InputPin("fx_ent", {PinTypeEffectEntity}, false);
  declared_inputs.push_back(entity_input_);
  RebuildPinLists();
}

// Curl's override would look up Curl's own class name, so this one is needed to get the right
// text. It also means that Fast selects no variant here.
std::string particlemodifiervoxelcurlfx::GetCallCode() const { return modifier_texts(kClassName).call; }

void particlemodifiervoxelcurlfx::ProcessExtra() {
  // Reset first, so that a scene or occupancy texture that has gone away does not leave last
  // frame's index in use.
  voxel_material_index_ = -1;
  // Three things can be absent: the hook, the scene it returns, and the scene's occupancy texture.
  // In each case the index stays -1 and the call text is emptied below, until a later Process
  // publishes it again and finds them present.
  const auto scene_of = FrameworkHooks().instancing_raytrace_scene;
  const RaytraceScene* scene = scene_of ? scene_of() : nullptr;
  if (scene && scene->voxel_occupancy) {
    // The occupancy texture is registered as the albedo of a material, so the block can refer to
    // it by a plain material index.
    MaterialParams material;
    material.owner_uuid = uuid;
    material.albedo_texture = scene->voxel_occupancy;
    voxel_material_index_ = frame_materials_register(material, matIdentity());
  }
  // The container is not told: it takes the emptied (or restored) text at its next
  // rebuild.
  if (voxel_material_index_ < 0) resource_mut().callCode.clear();
}

void particlemodifiervoxelcurlfx::WriteFields(ModifierBlockWriter& w, const Matrix& item_world, Timestep timestep) {
  using namespace voxel_curl_block;
  // Curl writes at curl_block offsets, so voxel_curl_block has to keep those fields at the same
  // places and put its own three elsewhere.
  particlemodifiercurlfx::WriteFields(w, item_world, timestep);
  const SubItemRange sub_items = linked_entity_sub_items(entity_input_);
  // Set by ProcessExtra earlier in the same Process, before the item that leads here was pushed.
  w.Int(kVoxelMaterialIndex, voxel_material_index_);
  w.Int(kFirstSubItem, sub_items.first);
  w.Int(kSubItemCount, sub_items.count);
}

// --- Kill ---------------------------------------------------------------------------------

EngineComponent* particlemodifierkillfx::Create(const std::string& name) {
  return publisher_create<particlemodifierkillfx>(name);
}

particlemodifierkillfx::particlemodifierkillfx(const std::string& name)
    : particlemodifierfx(kTypeIndex, name, kKillShape) {}

void particlemodifierkillfx::RegisterVariables() {
  CvarTreeRegisterFloat(&factor_base, "Factor Base", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&factor_range, "Factor Range", 0.01f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&min_lifetime, "Min Lifetime", 0.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&max_lifetime, "Max Lifetime", 10.0f, 0.0f, 100.0f);
  mark_keyframable(factor_range);
}

// All four values come straight from the variables, so neither the matrix nor the frame time
// matters and Process can write the block.
void particlemodifierkillfx::WriteFields(ModifierBlockWriter& w, const Matrix&, Timestep) {
  using namespace kill_block;
  w.Float(kFactorBase, factor_base);
  w.Float(kFactorRange, factor_range);
  w.Float(kMinLifetime, min_lifetime);
  w.Float(kMaxLifetime, max_lifetime);
}

// --- Noise Kill ---------------------------------------------------------------------------

EngineComponent* particlemodifiernoisekillfx::Create(const std::string& name) {
  return publisher_create<particlemodifiernoisekillfx>(name);
}

particlemodifiernoisekillfx::particlemodifiernoisekillfx(const std::string& name)
    : particlemodifierregionfx(kTypeIndex, name, kNoiseKillShape) {}

void particlemodifiernoisekillfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&radius, "Radius", kOne3);
  CvarTreeRegisterChoice(&falloff, "Falloff", kFalloffLabels, 0);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterVec3(&noise_scale, "noise scale", kDefaultNoiseScale);
  CvarTreeRegisterFloat(&noise_kill_range, "noise kill range", 0.5f, 0.0f, 1.0f);
  // An animated position or radius takes effect without a rebuild, since Process rewrites the
  // block from the current values.
  mark_keyframable(position);
  mark_keyframable(radius);
}

void particlemodifiernoisekillfx::WriteFields(ModifierBlockWriter& w, const Matrix&, Timestep) {
  using namespace noise_kill_block;
  w.Vec3(kPosition, position);  // as written: a parent's transform does not move the region
  w.Choice(kFalloffMode, falloff);
  w.Vec3(kRadius, radius);
  w.Checkbox(kFalloffInverse, inverse_falloff);
  w.Vec3(kNoiseScale, noise_scale);
  w.Float(kNoiseKillRange, noise_kill_range);
}

// --- Colorize -----------------------------------------------------------------------------

EngineComponent* particlemodifiercolorizefx::Create(const std::string& name) {
  return publisher_create<particlemodifiercolorizefx>(name);
}

particlemodifiercolorizefx::particlemodifiercolorizefx(const std::string& name)
    : particlemodifierfx(kTypeIndex, name, kColorizeShape) {}

void particlemodifiercolorizefx::RegisterVariables() {
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterChoice(&operation_mode, "Operation Mode", kOperationModes, 0);
  CvarTreeRegisterChoice(&blend_mode, "Blend Mode", kBlendModes, 0);
  CvarTreeRegisterFloat(&randomness, "Randomness", 0.1f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&blend_from_previous, "Blend From Previous", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterColor(&color, "Color", white);
  CvarTreeRegisterResource(&color_gradient, "Color Gradient", "", PinTypeGradient);
}

// Gives -1 when no gradient is named, when the name finds no gradient resource, or when that
// resource holds no gradient. The lookup is repeated at each block write, so a gradient that is
// replaced or appears later under the same name is picked up by the next one.
int32_t particlemodifiercolorizefx::GradientRow() const {
  if (color_gradient.text.empty()) return -1;
  auto* gradient = static_cast<GradientResource*>(get_by_name_type(color_gradient.text, PinTypeGradient));
  return gradient && gradient->gradient ? gradient->gradient->texture_row : -1;
}

void particlemodifiercolorizefx::WriteFields(ModifierBlockWriter& w, const Matrix&, Timestep) {
  using namespace particle_colorize_block;
  const int32_t row = GradientRow();
  // Offsets are in bytes: the four channels go to kColor + 0, 4, 8 and 12.
  for (uint32_t c = 0; c < 4; ++c) w.Float(kColor + 4 * c, color.value[c]);
  w.Choice(kOperationMode, operation_mode);
  w.Choice(kBlendMode, blend_mode);
  w.Int(kGradientRow, row);
  w.Float(kRandomness, randomness);
  w.Float(kBlendFromPrevious, blend_from_previous);
}

// --- Registration -------------------------------------------------------------------------

void particle_modifiers_init() {
  // Each factory sits at the index its constructor also passes to the base class, so the indices
  // must be distinct: a repeated one would replace the earlier factory. This has to run before a
  // modifier is created through the registry.
  ComponentTypeRegistry[particlemodifierattractorfx::kTypeIndex].factory = particlemodifierattractorfx::Create;
  ComponentTypeRegistry[particlemodifiervelocityfx::kTypeIndex].factory = particlemodifiervelocityfx::Create;
  ComponentTypeRegistry[particlemodifierswirlfx::kTypeIndex].factory = particlemodifierswirlfx::Create;
  ComponentTypeRegistry[particlemodifiercurlfx::kTypeIndex].factory = particlemodifiercurlfx::Create;
  ComponentTypeRegistry[particlemodifiervoxelcurlfx::kTypeIndex].factory = particlemodifiervoxelcurlfx::Create;
  ComponentTypeRegistry[particlemodifierkillfx::kTypeIndex].factory = particlemodifierkillfx::Create;
  ComponentTypeRegistry[particlemodifiernoisekillfx::kTypeIndex].factory = particlemodifiernoisekillfx::Create;
  ComponentTypeRegistry[particlemodifiercolorizefx::kTypeIndex].factory = particlemodifiercolorizefx::Create;
}
