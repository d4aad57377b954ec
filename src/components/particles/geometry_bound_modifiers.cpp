#include "components/particles/geometry_bound_modifiers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/framework/graph_queries.h"
#include "components/framework/hooks.h"
#include "components/framework/input_notification.h"
#include "components/modifiers/modifier_block.h"
#include "components/particles/particle_container.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_access.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity_resource.h"
#include "engine/core/project_context.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/log.h"

namespace {

namespace gab = geometry_attractor_block;
namespace apb = along_path_block;

// Both write from their render item, through calls of their own: the attractor uploads
// its parameters without the closest-face entries after them, the path modifier its
// path buffer after the block.
constexpr particlemodifierfx::Shape kGeometryAttractor{particlemodifiergeometryattractorfx::kClassName,
                                                       gab::kParamsSize, particlemodifierfx::BlockWrite::AtItemCall,
                                                       true, particlemodifierfx::FrameItemPass::None};
constexpr particlemodifierfx::Shape kAlongPath{particlemodifieralongpathfx::kClassName, apb::kSize,
                                               particlemodifierfx::BlockWrite::AtItemCall, true,
                                               particlemodifierfx::FrameItemPass::Geometry};

constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
constexpr float kOnes[3] = {1.0f, 1.0f, 1.0f};
const char* const kPrimitiveShapes[] = {"sphere", nullptr};
constexpr const char* kPrimitiveConstraintProgram = "shaders/particles/modifiers/primitive_constraint.comp";

// The translation matrix by v.
Matrix translation(float x, float y, float z) {
  Matrix m = matIdentity();
  m.at(0, 3) = x;
  m.at(1, 3) = y;
  m.at(2, 3) = z;
  return m;
}

// a x b, row-major, column vectors on the right.
Matrix product(const Matrix& a, const Matrix& b) {
  Matrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.at(r, k) * b.at(k, c);
      out.at(r, c) = sum;
    }
  return out;
}

// The variable at a timeline frame through the timeline's hook; its current value
// while no timeline is there.
void sample_variable(float out[4], const Cvar& variable, float frame) {
  if (const auto evaluate = FrameworkHooks().evaluate_keyframes) {
    evaluate(out, &variable, frame);
    return;
  }
  for (int k = 0; k < 4; ++k) out[k] = variable.value[k];
}

}  // namespace

// --- Geometry Attractor -------------------------------------------------------------------

EngineComponent* particlemodifiergeometryattractorfx::Create(const std::string& name) {
  auto* modifier =
      static_cast<particlemodifiergeometryattractorfx*>(publisher_create<particlemodifiergeometryattractorfx>(name));
  // The buffer stays in the resource; the texts come with ApplyVariables or Process.
  ParticleModifierResource& resource = modifier->resource_mut();
  resource.params_buffer = modifier->params_buffer();
  resource.callCode.clear();
  resource.paramsCode.clear();
  return modifier;
}

particlemodifiergeometryattractorfx::particlemodifiergeometryattractorfx(const std::string& name)
    : particlemodifierfx(kTypeIndex, name, kGeometryAttractor) {}

void particlemodifiergeometryattractorfx::RegisterVariables() {
  CvarTreeRegisterFloat(&strength, "Strength", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&strength_factor_weight, "Strength Modifier Factor", 0.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&min_distance, "Min Distance", 10.0f, 1.0f, 1000.0f);
  CvarTreeRegisterFloat(&min_distance_factor_weight, "Min Distance Modifier Factor", 0.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&search_distance, "Search Distance", 500.0f, 1.0f, 1000.0f);
  CvarTreeRegisterFloat(&reattach_probability, "Reattach Probability", 0.1f, 0.0f, 1.0f);
  for (Cvar* v : {&strength, &strength_factor_weight, &min_distance, &min_distance_factor_weight, &search_distance})
    mark_keyframable(*v);
}

void particlemodifiergeometryattractorfx::AddInputPins() {
  entity_input_ = new InputPin("fx_ent", {PinTypeEffectEntity}, false);
  declared_inputs.push_back(entity_input_);
  RebuildPinLists();
}

uint32_t particlemodifiergeometryattractorfx::nearest_face_buffer_size() const {
  const uint8_t* bytes = block();
  if (!bytes) return 0;
  uint32_t n;
  std::memcpy(&n, bytes + gab::kNearestFaceBufferSize, 4);
  return n;
}

void particlemodifiergeometryattractorfx::InputChanged(int32_t input_pin_id) {
  if (entity_input_ && entity_input_->id == input_pin_id) {
    // Every particle forgets its face. The CPU copy keeps the parameters (rewritten at
    // the next call) and the entry count, which the buffer's size still holds.
    gpubufferZero(params_buffer());
  }
  InputsChanged();
  if (output()) notify_output_changed(output()->id);
}

void particlemodifiergeometryattractorfx::ResizeForContainer() {
  if (!CurrentRoot || !output()) return;
  const std::vector<EngineComponent*> containers =
      find_connected_components_in_group(CurrentRoot, particlecontainerfx::kTypeIndex, output()->id);
  if (containers.empty()) return;
  const uint32_t capacity = static_cast<particlecontainerfx*>(containers.front())->buffers.max_particles;
  if (capacity == nearest_face_buffer_size()) return;
  LOG_INFO_AT("particlemodifiergeometryattractorfx::Process", "Reallocating closest-face buffer for <%s> : %d",
              name.c_str(), static_cast<int>(capacity));
  GpuBuffer* buffer = gpubufferCreate(fmt::format("{0}/{1}", kClassName, name),
                                      static_cast<uint64_t>(capacity) * 4u + gab::kParamsSize);
  if (buffer && buffer->cpu_data) std::memcpy(buffer->cpu_data.get() + gab::kNearestFaceBufferSize, &capacity, 4);
  ReplaceParamsBuffer(buffer);
  notify_output_changed(output()->id);
}

void particlemodifiergeometryattractorfx::Process(FrameRenderLists* lists, Timestep timestep) {
  ResizeForContainer();
  particlemodifierfx::Process(lists, timestep);
}

void particlemodifiergeometryattractorfx::ItemCall(Camera*, const Matrix&, int32_t, Timestep timestep) {
  UpdateParams(timestep);
}

void particlemodifiergeometryattractorfx::UpdateParams(Timestep timestep) {
  uint8_t* bytes = mutable_block();
  if (!bytes) return;
  SubItemRange items = linked_entity_sub_items(entity_input_);
  if (items.count <= 0) items = {-1, 0};
  ModifierBlockWriter w(bytes, gab::kParamsSize);
  w.Float(gab::kStrength, strength);
  w.Float(gab::kStrengthFactorWeight, strength_factor_weight);
  w.Float(gab::kMinDistance, min_distance);
  w.Float(gab::kMinDistanceFactorWeight, min_distance_factor_weight);
  w.Float(gab::kSearchDistance, search_distance);
  w.Int(gab::kFirstSubItem, items.first);
  w.Int(gab::kSubItemCount, items.count);
  w.Int(gab::kFrame, static_cast<int32_t>(timestep.time * 100.0f));
  w.Float(gab::kReattachProbability, reattach_probability);
  // The entries after the parameters are the program's: never uploaded from here.
  gpubufferUploadNow(params_buffer(), 0, gab::kParamsSize, bytes);
}

// --- Along Path ---------------------------------------------------------------------------

EngineComponent* particlemodifieralongpathfx::Create(const std::string& name) {
  return publisher_create<particlemodifieralongpathfx>(name);
}

particlemodifieralongpathfx::particlemodifieralongpathfx(const std::string& name)
    : particlemodifierfx(kTypeIndex, name, kAlongPath) {
  // Made before the parameter buffer (the publisher's Build makes that one).
  path_ = gpubufferCreate(fmt::format("{0}/{1} transforms", kClassName, name), apb::kPathBytes);
}

particlemodifieralongpathfx::~particlemodifieralongpathfx() { gpubufferRelease(path_); }

void particlemodifieralongpathfx::RegisterVariables() {
  CvarTreeRegisterFloat(&start_time, "Start Time", 0.0f, 0.0f, 120.0f);
  CvarTreeRegisterFloat(&stop_time, "Stop Time", 30.0f, 0.0f, 120.0f);
  CvarTreeRegisterVec3(&position, "Position", kOrigin);
  CvarTreeRegisterVec3(&rotation, "Rotation", kOrigin);
  CvarTreeRegisterVec3(&scale, "Scale", kOnes);
  CvarTreeRegisterFloat(&attraction, "Attraction", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&velocity, "Velocity", 1.0f, 0.0f, 100.0f);
  for (Cvar* v : {&position, &rotation, &scale, &attraction, &velocity}) mark_keyframable(*v);
}

bool particlemodifieralongpathfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out,
                                                        Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = &rotation;
  if (scale_out) *scale_out = &scale;
  return true;
}

Matrix particlemodifieralongpathfx::ItemMatrix() const {
  return translation(position.value[0], position.value[1], position.value[2]);
}

void particlemodifieralongpathfx::ItemCall(Camera* camera, const Matrix& matrix, int32_t pass, Timestep) {
  UpdatePath(camera, matrix, pass);
}

void particlemodifieralongpathfx::UpdatePath(Camera* camera, const Matrix& matrix, int32_t pass) {
  if (pass == Renderer::Geometry) PushFrameItem(camera, ItemMatrix(), matrix);
  BuildPath(matrix);
}

int32_t particlemodifieralongpathfx::BuildPath(const Matrix& matrix) {
  const int32_t n = along_path_sample_count(stop_time.value[0]);
  // The host's transform without the modifier's own position.
  const Matrix host = product(matrix, translation(-position.value[0], -position.value[1], -position.value[2]));
  uint8_t* path = path_ && path_->cpu_data ? path_->cpu_data.get() : nullptr;
  if (path) {
    for (int32_t i = 0; i < n; ++i) {
      const float frame = along_path_sample_frame(i, start_time.value[0]);
      float p[4], r[4], s[4];
      sample_variable(p, position, frame);
      sample_variable(r, rotation, frame);
      sample_variable(s, scale, frame);
      Matrix rot;
      matFromEulerDegrees(rot, r[0], r[1], r[2]);
      // T(P) x Rot(R) x diag(S): the rotation's columns scaled, the translation added.
      Matrix local = matIdentity();
      for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) local.at(row, col) = rot.at(row, col) * s[col];
        local.at(row, 3) = p[row];
      }
      const Matrix f = product(host, local);
      std::memcpy(path + apb::kSampleBytes * static_cast<uint32_t>(i), f.m, apb::kSampleBytes);
    }
  }
  if (uint8_t* bytes = mutable_block()) {
    // Without a device (CPU runs) there is no address to ask for; with one, 0 is a fault.
    uint64_t address = 0;
    if (path_ && GFXAPI::GetDeviceContext()->entry_points_loaded) {
      address = gpubufferGetDeviceAddress(path_);
      if (address == 0) LOG_ERROR("The path buffer of <%s> has no device address", name.c_str());
    }
    ModifierBlockWriter w(bytes, apb::kSize);
    w.Float(apb::kVelocity, velocity);
    w.Float(apb::kAttraction, attraction);
    w.Float(apb::kSamplesPerSecond, apb::kSamplesPerSecondValue);
    w.Int(apb::kSampleCount, n);
    std::memcpy(bytes + apb::kPathAddress, &address, sizeof(address));
    UploadBlock();
  }
  if (path && path_->id != 0) {
    // The lifecycle program reads the path through its address, which no bind shows the
    // access tracking: its read is declared right after the upload, so that the upload
    // is made visible to the lifecycle's compute stage and the next upload waits for
    // the reads of this one.
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferUpdateRange(ctx, path_, 0, apb::kPathBytes, path);
    ctx.AccessBuffer(path_->id, GpuAccessKind::Read, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    ctx.EndRender();
  }
  if (path) path_->dirty = false;
  return n;
}

float along_path_sample_frame(int32_t i, float start_time) {
  return std::max(static_cast<float>(i) / apb::kSamplesPerSecondValue + start_time, 0.0f) * 100.0f;
}

int32_t along_path_sample_count(float stop_time) {
  const float samples = stop_time * apb::kSamplesPerSecondValue;
  // Compared as a float first: trunc of 10^9 or of NaN does not fit an int.
  if (!(samples >= 1.0f)) return 1;
  if (samples >= static_cast<float>(apb::kMaxSamples)) return static_cast<int32_t>(apb::kMaxSamples);
  return static_cast<int32_t>(samples);
}

// --- Primitive Constraint -----------------------------------------------------------------

namespace {
// Shared by every constraint; released with the device, built again at the next ask on
// a new one. A failed build is kept (and mended by hot reload), not retried per instance.
ShaderProgram* primitive_constraint_program() {
  static ComponentProgramSet& set = component_program_set(particlemodifierprimitiveconstraintfx::kClassName);
  return set.Compute(kPrimitiveConstraintProgram);
}
}  // namespace

EngineComponent* particlemodifierprimitiveconstraintfx::Create(const std::string& name) {
  return new particlemodifierprimitiveconstraintfx(name);
}

particlemodifierprimitiveconstraintfx::particlemodifierprimitiveconstraintfx(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  primitive_constraint_program();  // built with the first constraint, for prewarming
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterVec3(&size, "size", kOnes);
    CvarTreeRegisterFloat(&strength, "strength", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterChoice(&primitive, "primitive", kPrimitiveShapes, 0);
  }
  node_.owner = this;
  declared_inputs.push_back(new InputPin("modifier", {PinTypeParticleModifier}, true));
  RebuildPinLists();
  output_ = AddOutputPin("modifier", PinTypeParticleModifier);
  // The value stands for the component itself. Readers of a particle-modifier output take
  // its head for a particle resource, so the head is an entity record's (type 21): a
  // container finds nothing to inject and names nothing for it.
  entity_ = entity_resource_create(this);
  output_->value = entity_;
}

particlemodifierprimitiveconstraintfx::~particlemodifierprimitiveconstraintfx() {
  if (output_) output_->value = nullptr;
  entity_resource_destroy(entity_);
}

ShaderProgram* particlemodifierprimitiveconstraintfx::shared_program() {
  ShaderProgram* program = primitive_constraint_program();
  return program && !program->failed ? program : nullptr;
}

void particlemodifierprimitiveconstraintfx::InputChanged(int32_t input_pin_id) {
  notify_if_first_input_changed(this, input_pin_id);
}

void particlemodifierprimitiveconstraintfx::Process(FrameRenderLists*, Timestep) {
  containers_.clear();
  if (output_) find_downstream_components({particlecontainerfx::kTypeIndex}, output_->id, containers_);
  // No work is defined for the containers found: the constraint does nothing to them.
}

// --- Registration -------------------------------------------------------------------------

void geometry_bound_modifiers_init() {
  ComponentTypeRegistry[particlemodifiergeometryattractorfx::kTypeIndex].factory =
      particlemodifiergeometryattractorfx::Create;
  ComponentTypeRegistry[particlemodifieralongpathfx::kTypeIndex].factory = particlemodifieralongpathfx::Create;
  ComponentTypeRegistry[particlemodifierprimitiveconstraintfx::kTypeIndex].factory =
      particlemodifierprimitiveconstraintfx::Create;
}
