#include "components/particles/particle_modifiers.h"

#include <fmt/format.h>

#include "components/framework/graph_queries.h"
#include "components/framework/hooks.h"
#include "components/framework/input_notification.h"
#include "components/framework/particle_templates.h"
#include "components/modifiers/modifier_block.h"
#include "components/particles/particle_emitter.h"
#include "engine/api/gpu_buffer.h"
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

namespace pmb = particle_modifier_block;

const char* const kFalloffLabels[] = {"Linear", "Quadratic", "Smoothstep", nullptr};
const char* const kOperationModes[] = {"Instance Based", "Noise Based", "Noise Based On Spawn", "All", nullptr};
const char* const kBlendModes[] = {"Factor As Blend From Current", "Factor As Blend From Black",
                                   "Factor As Blend From White", "All", nullptr};
constexpr float kZero3[3] = {0.0f, 0.0f, 0.0f};
constexpr float kOne3[3] = {1.0f, 1.0f, 1.0f};
constexpr float kNoiseScale[3] = {0.001f, 0.001f, 0.001f};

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

particlemodifierfx::particlemodifierfx(int32_t type_index, const std::string& name, const char* class_name,
                                       uint32_t block_size, bool barrier_free)
    : EngineComponent(type_index, name),
      class_name_(class_name),
      block_size_(block_size),
      barrier_free_(barrier_free),
      node_(name, nullptr) {}

particlemodifierfx::~particlemodifierfx() { gpubufferRelease(buffer_); }

void particlemodifierfx::Build() {
  {
    ScopedCvarBranch branch(&node_);
    RegisterVariables();
  }
  node_.owner = this;
  const std::string resource_name = fmt::format("{0}/{1}", class_name_, name);
  buffer_ = gpubufferCreate(resource_name, block_size_);
  if (buffer_) buffer_->no_barrier_before_inline_update = barrier_free_;
  resource_ = std::make_unique<ParticleModifierResource>(resource_name);
  init_particle_modifier_resource(*resource_, resource_name, std::string(), std::string(), buffer_);
  AddInputPins();
  output_ = AddOutputPin("modifier", PinTypeParticleModifier);
  output_->value = static_cast<Resource*>(resource_.get());
  resource_->params_buffer = nullptr;
  resource_->callCode = GetCallCode();
  resource_->paramsCode = modifier_texts(class_name_).params;
}

std::string particlemodifierfx::GetCallCode() const { return modifier_texts(class_name_).call; }

void particlemodifierfx::ApplyVariables() { PublishTexts(); }

void particlemodifierfx::InputChanged(int32_t input_pin_id) { notify_if_first_input_changed(this, input_pin_id); }

void particlemodifierfx::PublishTexts() {
  resource_->params_buffer = buffer_;
  resource_->callCode = GetCallCode();
  resource_->paramsCode = modifier_texts(class_name_).params;
}

void particlemodifierfx::ReplaceParamsBuffer(GpuBuffer* buffer) {
  gpubufferRelease(buffer_);
  buffer_ = buffer;
  resource_->params_buffer = buffer;
}

const uint8_t* particlemodifierfx::block() const {
  return buffer_ && buffer_->cpu_data ? buffer_->cpu_data.get() : nullptr;
}

uint8_t* particlemodifierfx::mutable_block() { return buffer_ && buffer_->cpu_data ? buffer_->cpu_data.get() : nullptr; }

void particlemodifierfx::UploadBlock() {
  if (!buffer_ || !buffer_->cpu_data) return;
  gpubufferUploadNow(buffer_, 0, buffer_->size, buffer_->cpu_data.get());
  buffer_->dirty = false;
}

void particlemodifierfx::PushItem(FrameRenderLists* lists, const Matrix& transform,
                                  std::function<void(Camera*, const Matrix&, int32_t, Timestep)> callback) {
  if (!lists) return;
  push_component_item(lists, this, transform, std::move(callback));
}

void particlemodifierfx::PushFrameItem(Camera* camera, const Matrix& gizmo, const Matrix& matrix) {
  const float no_bounds[6] = {0, 0, 0, 0, 0, 0};
  frameitemPush(this, -1, camera, gizmo, matrix, no_bounds, 1);
}

bool particlemodifierregionfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = nullptr;
  if (scale_out) *scale_out = &radius;
  return true;
}

Matrix particlemodifierregionfx::GizmoMatrix() const { return particle_volume_matrix(position.value, radius.value); }

// --- Attractor ----------------------------------------------------------------------------

EngineComponent* particlemodifierattractorfx::Create(const std::string& name) {
  return particle_modifier_create<particlemodifierattractorfx>(name);
}

particlemodifierattractorfx::particlemodifierattractorfx(const std::string& name)
    : particlemodifierfx(kTypeIndex, name, kClassName, pmb::kAttractorSize, true) {}

void particlemodifierattractorfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterFloat(&radius, "Radius", 0.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&velocity, "Velocity", 1.0f, -500.0f, 500.0f);
  for (Cvar* v : {&position, &radius, &velocity}) Keyframable(*v);
}

bool particlemodifierattractorfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out,
                                                        Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = nullptr;
  if (scale_out) *scale_out = nullptr;
  return true;
}

Matrix particlemodifierattractorfx::ItemMatrix() const {
  Matrix m = matIdentity();
  for (int row = 0; row < 3; ++row) m.at(row, 3) = position.value[row];
  return m;
}

void particlemodifierattractorfx::Process(FrameRenderLists* lists, Timestep) {
  PublishTexts();
  PushItem(lists, ItemMatrix(), [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
    UpdateParams(camera, matrix, pass, step);
  });
}

void particlemodifierattractorfx::UpdateParams(Camera* camera, const Matrix& matrix, int32_t pass, Timestep) {
  if (pass == Renderer::Geometry) PushFrameItem(camera, ItemMatrix(), matrix);
  uint8_t* bytes = mutable_block();
  if (!bytes) return;
  float world[3];
  world_position(matrix, world);
  ModifierBlockWriter w(bytes, pmb::kAttractorSize);
  w.Vec3(0, world);
  w.Float(12, radius);
  w.Float(16, velocity);
  UploadBlock();
}

// --- Velocity -----------------------------------------------------------------------------

EngineComponent* particlemodifiervelocityfx::Create(const std::string& name) {
  return particle_modifier_create<particlemodifiervelocityfx>(name);
}

particlemodifiervelocityfx::particlemodifiervelocityfx(const std::string& name)
    : particlemodifierregionfx(kTypeIndex, name, kClassName, pmb::kVelocitySize, true) {}

void particlemodifiervelocityfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&radius, "Radius", kOne3);
  CvarTreeRegisterChoice(&falloff, "Falloff", kFalloffLabels, 0);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterVec3(&velocity, "Velocity", kZero3);
}

void particlemodifiervelocityfx::Process(FrameRenderLists* lists, Timestep timestep) {
  if (uint8_t* bytes = mutable_block()) {
    ModifierBlockWriter w(bytes, pmb::kVelocitySize);
    w.Vec3(0, position);
    w.Choice(12, falloff);
    w.Vec3(16, radius);
    w.Checkbox(28, inverse_falloff);
    w.Vec3(32, velocity);
    w.Float(44, timestep.delta);
    UploadBlock();
  }
  PublishTexts();
  PushItem(lists, GizmoMatrix(), [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
    PushGizmoItem(camera, matrix, pass, step);
  });
}

void particlemodifiervelocityfx::PushGizmoItem(Camera* camera, const Matrix& matrix, int32_t pass, Timestep) {
  if (pass == Renderer::Geometry) PushFrameItem(camera, GizmoMatrix(), matrix);
}

// --- Swirl --------------------------------------------------------------------------------

EngineComponent* particlemodifierswirlfx::Create(const std::string& name) {
  return particle_modifier_create<particlemodifierswirlfx>(name);
}

particlemodifierswirlfx::particlemodifierswirlfx(const std::string& name)
    : particlemodifierregionfx(kTypeIndex, name, kClassName, pmb::kSwirlSize, false) {}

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
  for (Cvar* v : {&position, &radius, &angle, &angle_randomness, &velocity, &velocity_randomness}) Keyframable(*v);
}

void particlemodifierswirlfx::Process(FrameRenderLists* lists, Timestep) {
  PublishTexts();
  PushItem(lists, GizmoMatrix(), [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
    UpdateParams(camera, matrix, pass, step);
  });
}

void particlemodifierswirlfx::UpdateParams(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep) {
  if (pass == Renderer::Geometry) PushFrameItem(camera, GizmoMatrix(), matrix);
  uint8_t* bytes = mutable_block();
  if (!bytes) return;
  float world[3];
  world_position(matrix, world);
  Matrix rotation;
  matFromEulerDegrees(rotation, angle.value[0], angle.value[1], angle.value[2]);
  const float axis[3] = {rotation.at(0, 2), rotation.at(1, 2), rotation.at(2, 2)};
  // Degrees to radians in double, then stored as float.
  const double radians = static_cast<double>(velocity.value[0]) * 3.14159265358979323846 / 180.0;
  ModifierBlockWriter w(bytes, pmb::kSwirlSize);
  w.Vec3(0, world);
  w.Curve(pmb::kSwirlCurveRow, falloff_curve.curve ? curve_row_.Row(*falloff_curve.curve) : -1);
  w.Vec3(16, radius);
  w.Checkbox(28, inverse_falloff);
  w.Float(pmb::kSwirlAngularVelocity, static_cast<float>(radians));
  w.Float(36, velocity_randomness);
  w.Float(40, timestep.delta);
  w.Float(44, angle_randomness);
  w.Vec3(pmb::kSwirlAxis, axis);
  w.Vec3(pmb::kSwirlScale, scale);
  UploadBlock();
}

// --- Curl ---------------------------------------------------------------------------------

EngineComponent* particlemodifiercurlfx::Create(const std::string& name) {
  return particle_modifier_create<particlemodifiercurlfx>(name);
}

particlemodifiercurlfx::particlemodifiercurlfx(const std::string& name)
    : particlemodifiercurlfx(kTypeIndex, name, kClassName, pmb::kCurlSize, true) {}

particlemodifiercurlfx::particlemodifiercurlfx(int32_t type_index, const std::string& name, const char* class_name,
                                               uint32_t size, bool barrier_free)
    : particlemodifierregionfx(type_index, name, class_name, size, barrier_free) {}

void particlemodifiercurlfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&radius, "Radius", kOne3);
  CvarTreeRegisterChoice(&falloff, "Falloff", kFalloffLabels, 0);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterVec3(&noise_scale, "noise scale", kNoiseScale);
  CvarTreeRegisterFloat(&noise_speed, "noise speed", 0.01f, 0.0f, 1.0f);
  CvarTreeRegisterVec3(&strength, "strength", kOne3);
  CvarTreeRegisterBool(&fast, "Fast", 0.0f);
}

std::string particlemodifiercurlfx::GetCallCode() const {
  return modifier_texts(kClassName, fast.IsOn() ? 1 : 0).call;
}

void particlemodifiercurlfx::VariableChanged(Cvar* variable) {
  if (variable == &fast && output()) notify_output_changed(output()->id);
}

void particlemodifiercurlfx::Process(FrameRenderLists* lists, Timestep) {
  PublishTexts();
  PushItem(lists, GizmoMatrix(), [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
    UpdateParams(camera, matrix, pass, step);
  });
}

void particlemodifiercurlfx::WriteCurlFields(const Matrix& matrix) {
  uint8_t* bytes = mutable_block();
  if (!bytes) return;
  float world[3];
  world_position(matrix, world);
  ModifierBlockWriter w(bytes, pmb::kCurlSize);
  w.Vec3(0, world);
  w.Choice(12, falloff);
  w.Vec3(16, radius);
  w.Checkbox(28, inverse_falloff);
  w.Vec3(32, strength);
  w.Float(44, noise_speed);
  w.Vec3(48, noise_scale);
}

void particlemodifiercurlfx::UpdateParams(Camera* camera, const Matrix& matrix, int32_t pass, Timestep) {
  if (pass == Renderer::Geometry) PushFrameItem(camera, GizmoMatrix(), matrix);
  WriteCurlFields(matrix);
  UploadBlock();
}

// --- VoxelCurl ----------------------------------------------------------------------------

EngineComponent* particlemodifiervoxelcurlfx::Create(const std::string& name) {
  return particle_modifier_create<particlemodifiervoxelcurlfx>(name);
}

particlemodifiervoxelcurlfx::particlemodifiervoxelcurlfx(const std::string& name)
    : particlemodifiercurlfx(kTypeIndex, name, kClassName, pmb::kVoxelCurlSize, false) {}

void particlemodifiervoxelcurlfx::AddInputPins() {
  entity_input_ = new InputPin("fx_ent", {PinTypeEffectEntity}, false);
  declared_inputs.push_back(entity_input_);
  RebuildPinLists();
}

std::string particlemodifiervoxelcurlfx::GetCallCode() const { return modifier_texts(kClassName).call; }

void particlemodifiervoxelcurlfx::Process(FrameRenderLists* lists, Timestep) {
  PublishTexts();
  RegisterVoxelMaterial();
  PushItem(lists, GizmoMatrix(), [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
    UpdateParams(camera, matrix, pass, step);
  });
}

void particlemodifiervoxelcurlfx::RegisterVoxelMaterial() {
  voxel_material_index_ = -1;
  const auto scene_of = FrameworkHooks().instancing_raytrace_scene;
  const RaytraceScene* scene = scene_of ? scene_of() : nullptr;
  if (scene && scene->voxel_occupancy) {
    MaterialParams material;
    material.owner_uuid = uuid;
    material.albedo_texture = scene->voxel_occupancy;
    voxel_material_index_ = frame_materials_register(material, matIdentity());
  }
  // The container is not told: it takes the emptied (or restored) text at its next
  // rebuild.
  if (voxel_material_index_ < 0) resource_mut().callCode.clear();
}

void particlemodifiervoxelcurlfx::UpdateParams(Camera* camera, const Matrix& matrix, int32_t pass, Timestep) {
  if (pass == Renderer::Geometry) PushFrameItem(camera, GizmoMatrix(), matrix);
  uint8_t* bytes = mutable_block();
  if (!bytes) return;
  WriteCurlFields(matrix);
  const SubItemRange sub_items = linked_entity_sub_items(entity_input_);
  ModifierBlockWriter w(bytes, pmb::kVoxelCurlSize);
  w.Int(pmb::kVoxelMaterialIndex, voxel_material_index_);
  w.Int(pmb::kFirstSubItem, sub_items.first);
  w.Int(pmb::kSubItemCount, sub_items.count);
  UploadBlock();
}

// --- Kill ---------------------------------------------------------------------------------

EngineComponent* particlemodifierkillfx::Create(const std::string& name) {
  return particle_modifier_create<particlemodifierkillfx>(name);
}

particlemodifierkillfx::particlemodifierkillfx(const std::string& name)
    : particlemodifierfx(kTypeIndex, name, kClassName, pmb::kKillSize, false) {}

void particlemodifierkillfx::RegisterVariables() {
  CvarTreeRegisterFloat(&factor_base, "Factor Base", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&factor_range, "Factor Range", 0.01f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&min_lifetime, "Min Lifetime", 0.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&max_lifetime, "Max Lifetime", 10.0f, 0.0f, 100.0f);
  Keyframable(factor_range);
}

void particlemodifierkillfx::Process(FrameRenderLists* lists, Timestep) {
  if (uint8_t* bytes = mutable_block()) {
    ModifierBlockWriter w(bytes, pmb::kKillSize);
    w.Float(0, factor_base);
    w.Float(4, factor_range);
    w.Float(8, min_lifetime);
    w.Float(12, max_lifetime);
    UploadBlock();
  }
  PublishTexts();
  PushItem(lists, matIdentity(), [](Camera*, const Matrix&, int32_t, Timestep) {});
}

// --- Noise Kill ---------------------------------------------------------------------------

EngineComponent* particlemodifiernoisekillfx::Create(const std::string& name) {
  return particle_modifier_create<particlemodifiernoisekillfx>(name);
}

particlemodifiernoisekillfx::particlemodifiernoisekillfx(const std::string& name)
    : particlemodifierregionfx(kTypeIndex, name, kClassName, pmb::kNoiseKillSize, false) {}

void particlemodifiernoisekillfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZero3);
  CvarTreeRegisterVec3(&radius, "Radius", kOne3);
  CvarTreeRegisterChoice(&falloff, "Falloff", kFalloffLabels, 0);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterVec3(&noise_scale, "noise scale", kNoiseScale);
  CvarTreeRegisterFloat(&noise_kill_range, "noise kill range", 0.5f, 0.0f, 1.0f);
  Keyframable(position);
  Keyframable(radius);
}

void particlemodifiernoisekillfx::Process(FrameRenderLists* lists, Timestep) {
  if (uint8_t* bytes = mutable_block()) {
    ModifierBlockWriter w(bytes, pmb::kNoiseKillSize);
    w.Vec3(0, position);  // as written: a parent's transform does not move the region
    w.Choice(12, falloff);
    w.Vec3(16, radius);
    w.Checkbox(28, inverse_falloff);
    w.Vec3(32, noise_scale);
    w.Float(44, noise_kill_range);
    UploadBlock();
  }
  PublishTexts();
  PushItem(lists, GizmoMatrix(), [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
    PushGizmoItem(camera, matrix, pass, step);
  });
}

void particlemodifiernoisekillfx::PushGizmoItem(Camera* camera, const Matrix& matrix, int32_t, Timestep) {
  PushFrameItem(camera, GizmoMatrix(), matrix);
}

// --- Colorize -----------------------------------------------------------------------------

EngineComponent* particlemodifiercolorizefx::Create(const std::string& name) {
  return particle_modifier_create<particlemodifiercolorizefx>(name);
}

particlemodifiercolorizefx::particlemodifiercolorizefx(const std::string& name)
    : particlemodifierfx(kTypeIndex, name, kClassName, pmb::kColorizeSize, true) {}

void particlemodifiercolorizefx::RegisterVariables() {
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterChoice(&operation_mode, "Operation Mode", kOperationModes, 0);
  CvarTreeRegisterChoice(&blend_mode, "Blend Mode", kBlendModes, 0);
  CvarTreeRegisterFloat(&randomness, "Randomness", 0.1f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&blend_from_previous, "Blend From Previous", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterColor(&color, "Color", white);
  CvarTreeRegisterResource(&color_gradient, "Color Gradient", "", PinTypeGradient);
}

int32_t particlemodifiercolorizefx::GradientRow() const {
  if (color_gradient.text.empty()) return -1;
  auto* gradient = static_cast<GradientResource*>(get_by_name_type(color_gradient.text, PinTypeGradient));
  return gradient && gradient->gradient ? gradient->gradient->texture_row : -1;
}

void particlemodifiercolorizefx::Process(FrameRenderLists*, Timestep) {
  const int32_t row = GradientRow();
  if (uint8_t* bytes = mutable_block()) {
    ModifierBlockWriter w(bytes, pmb::kColorizeSize);
    for (int c = 0; c < 4; ++c) w.Float(4 * c, color.value[c]);
    w.Choice(16, operation_mode);
    w.Choice(20, blend_mode);
    w.Int(pmb::kColorizeGradientRow, row);
    w.Float(28, randomness);
    w.Float(32, blend_from_previous);
    UploadBlock();
  }
  PublishTexts();
}

// --- Registration -------------------------------------------------------------------------

void particle_modifiers_init() {
  ComponentTypeRegistry[particlemodifierattractorfx::kTypeIndex].factory = particlemodifierattractorfx::Create;
  ComponentTypeRegistry[particlemodifiervelocityfx::kTypeIndex].factory = particlemodifiervelocityfx::Create;
  ComponentTypeRegistry[particlemodifierswirlfx::kTypeIndex].factory = particlemodifierswirlfx::Create;
  ComponentTypeRegistry[particlemodifiercurlfx::kTypeIndex].factory = particlemodifiercurlfx::Create;
  ComponentTypeRegistry[particlemodifiervoxelcurlfx::kTypeIndex].factory = particlemodifiervoxelcurlfx::Create;
  ComponentTypeRegistry[particlemodifierkillfx::kTypeIndex].factory = particlemodifierkillfx::Create;
  ComponentTypeRegistry[particlemodifiernoisekillfx::kTypeIndex].factory = particlemodifiernoisekillfx::Create;
  ComponentTypeRegistry[particlemodifiercolorizefx::kTypeIndex].factory = particlemodifiercolorizefx::Create;
}
