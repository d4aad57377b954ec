#include "components/particles/geometry_bound_emitters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/framework/particle_templates.h"
#include "components/modifiers/modifier_block.h"
#include "components/particles/primitive_emitters.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/frame_items.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/buffers/instancing_resource.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_lists.h"

namespace {

const char* const kAreaFalloffLabels[] = {"Linear", "Quadratic", "Smoothstep", nullptr};
constexpr float kNoOffset[3] = {0.0f, 0.0f, 0.0f};
constexpr float kUnit[3] = {1.0f, 1.0f, 1.0f};
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

const SnippetTemplate& emitter_texts(const char* class_name) {
  static const SnippetTemplate kNone{};
  const SnippetTemplate* pair = particle_snippet_template(class_name);
  return pair ? *pair : kNone;
}

// The seed counter of the instances emitters: one for the class.
uint32_t& instances_seed_counter() {
  static uint32_t counter = 1;
  return counter;
}

float block_float(const uint8_t* block, uint32_t at) {
  float v;
  std::memcpy(&v, block + at, 4);
  return v;
}

int32_t block_int(const uint8_t* block, uint32_t at) {
  int32_t v;
  std::memcpy(&v, block + at, 4);
  return v;
}

}  // namespace

// --- Geometry -----------------------------------------------------------------------------

EngineComponent* particleemittergeometryfx::Create(const std::string& name) {
  return particle_emitter_create<particleemittergeometryfx>(name);
}

particleemittergeometryfx::particleemittergeometryfx(const std::string& name)
    : particleemitterfx(kTypeIndex, name, kClassName, geometry_emitter_block::kSize) {}

void particleemittergeometryfx::RegisterVariables() {
  CvarTreeRegisterBool(&area_constrained, "Area Constrained", 0.0f);
  CvarTreeRegisterVec3(&position, "Position", kNoOffset);
  CvarTreeRegisterVec3(&radius, "Radius", kUnit);
  CvarTreeRegisterChoice(&falloff, "Falloff", kAreaFalloffLabels, 0);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterFloat(&emission_rate, "emission rate", 50.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&lifetime, "lifetime", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&lifetime_randomness, "lifetime randomness", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterColor(&color, "color", kWhite);
  CvarTreeRegisterFloat(&seed, "seed", 50.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&surface_distance, "surface distance", 0.0f, 0.0f, 100.0f);
  CvarTreeRegisterBool(&transfer_alpha, "transfer alpha to modifier factor", 0.0f);
  for (Cvar* v : {&position, &radius, &emission_rate}) Keyframable(*v);
}

void particleemittergeometryfx::AddInputPins() {
  mf_ = new InputPin("mf", {PinTypeModifierFactor}, true);
  entity_ = new InputPin("fx_ent", {PinTypeEffectEntity}, false);
  declared_inputs.push_back(mf_);
  declared_inputs.push_back(entity_);
  RebuildPinLists();
}

bool particleemittergeometryfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = nullptr;
  if (scale_out) *scale_out = &radius;
  return area_constrained.IsOn();
}

Matrix particleemittergeometryfx::VolumeMatrix() const { return particle_volume_matrix(position.value, radius.value); }

void particleemittergeometryfx::ApplyVariables() {
  const SnippetTemplate& texts = emitter_texts(kClassName);
  PublishTexts(texts.call, texts.params, false);
}

void particleemittergeometryfx::Process(FrameRenderLists* lists, Timestep timestep) {
  namespace gb = geometry_emitter_block;
  EngineComponent* source = nullptr;
  if (!entity_->connections.empty() && CurrentRoot)
    source = find_component_by_pin_id(CurrentRoot, entity_->connections.front());
  const std::vector<int32_t> sub_items = source ? source->GetSubItems() : std::vector<int32_t>{};
  // The carry lasts only over frames that can emit.
  emission_budget_advance(budget_, timestep.delta, emission_rate.value[0], PendingRule::Truncated, sub_items.empty());
  if (!sub_items.empty()) {
    first_sub_item_ = sub_items.front();
    sub_item_count_ = static_cast<int32_t>(sub_items.size());
  }
  if (GpuBuffer* buffer = params_buffer(); buffer && buffer->cpu_data) {
    ModifierBlockWriter w(buffer->cpu_data.get(), gb::kSize);
    w.Checkbox(gb::kAreaConstrained, area_constrained);
    for (uint32_t k = 0; k < 3; ++k) w.Int(gb::kReserved + 4 * k, 0);
    w.Vec3(gb::kPosition, position);
    w.Choice(gb::kFalloffMode, falloff);
    w.Vec3(gb::kRadius, radius);
    w.Checkbox(gb::kFalloffInverse, inverse_falloff);
    for (uint32_t c = 0; c < 4; ++c) w.Float(gb::kColor + 4 * c, color.value[c]);
    w.Float(gb::kLifetime, lifetime);
    w.Float(gb::kLifetimeRandomness, lifetime_randomness);
    w.Float(gb::kEmissionCount, budget_.emission_count);
    w.Float(gb::kSeed, seed);
    w.Float(gb::kSurfaceDistance, surface_distance);
    w.Int(gb::kPending, budget_.pending);
    w.Int(gb::kFirstSubItem, first_sub_item_);
    w.Int(gb::kSubItemCount, sub_item_count_);
    w.Checkbox(gb::kTransferAlpha, transfer_alpha);
    UploadBlock();
  }
  ApplyVariables();
  particle_emitter_inject_factors(resource_mut(), params_buffer(), CurrentRoot, *mf_,
                                  "INLINE_PARTICLE_EMITTER_GEOMETRY_PARAMS_BLOCK_{Name}",
                                  "INLINE_PARTICLE_EMITTER_GEOMETRY_TRANSFORM_BLOCK_{Name}");
  if (!area_constrained.IsOn() || !lists) return;
  push_component_item(lists, this, VolumeMatrix(),
                      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
                        PushAreaItem(camera, matrix, pass, step);
                      });
}

void particleemittergeometryfx::PushAreaItem(Camera* camera, const Matrix& matrix, int32_t, Timestep) {
  const float no_bounds[6] = {0, 0, 0, 0, 0, 0};
  frameitemPush(this, -1, camera, VolumeMatrix(), matrix, no_bounds, 1);
}

// --- Instances ----------------------------------------------------------------------------

EngineComponent* particleemitterinstancesfx::Create(const std::string& name) {
  auto* emitter = static_cast<particleemitterinstancesfx*>(particle_emitter_create<particleemitterinstancesfx>(name));
  // This emitter's output comes before its input.
  emitter->inst_ = new InputPin("inst", {PinTypeInstances}, false);
  emitter->declared_inputs.push_back(emitter->inst_);
  emitter->RebuildPinLists();
  // Unlike the other emitters, the texts are there from creation.
  emitter->ApplyVariables();
  return emitter;
}

particleemitterinstancesfx::particleemitterinstancesfx(const std::string& name)
    : particleemitterfx(kTypeIndex, name, kClassName, instances_emitter_block::kSize) {}

uint32_t particleemitterinstancesfx::seed_counter() { return instances_seed_counter(); }
void particleemitterinstancesfx::reset_seed_counter() { instances_seed_counter() = 1; }

void particleemitterinstancesfx::RegisterVariables() {
  CvarTreeRegisterFloat(&emission_rate, "emission rate", 500.0f, 0.0f, 10000.0f);
  CvarTreeRegisterVec3(&size, "size", kUnit);
  CvarTreeRegisterFloat(&lifetime, "lifetime", 10.0f, 0.0f, 10000.0f);
  CvarTreeRegisterFloat(&lifetime_randomness, "lifetime randomness", 0.2f, 0.0f, 1.0f);
  CvarTreeRegisterVec3(&position_randomness, "position randomness", kNoOffset);
  CvarTreeRegisterColor(&color, "color", kWhite);
  CvarTreeRegisterFloat(&seed, "seed", 50.0f, 0.0f, 100.0f);
  CvarTreeRegisterBool(&random_source_instance, "random source instance", 1.0f);
  Keyframable(emission_rate);
  Keyframable(color);
  color.show_alpha = false;
}

void particleemitterinstancesfx::ApplyVariables() {
  const SnippetTemplate& texts = emitter_texts(kClassName);
  PublishTexts(texts.call, texts.params, true);
}

void particleemitterinstancesfx::InputChanged(int32_t) { InputsChanged(); }

InstancingBuffers* particleemitterinstancesfx::LinkedSet() const {
  if (!inst_ || inst_->connections.empty() || !CurrentRoot) return nullptr;
  auto* record =
      dynamic_cast<InstancingResource*>(graph_output_resource(CurrentRoot, inst_->connections.front(), PinTypeInstances));
  return record ? record->buffers : nullptr;
}

void particleemitterinstancesfx::Process(FrameRenderLists* lists, Timestep timestep) {
  namespace ib = instances_emitter_block;
  uint32_t& counter = instances_seed_counter();
  const float frame_seed = static_cast<float>(counter) + seed.value[0];
  ++counter;
  output()->value = static_cast<Resource*>(const_cast<ParticleModifierResource*>(&resource()));
  ParticleModifierResource& res = resource_mut();
  res.extra_buffers.clear();

  // The call text takes "% instance_count": an empty set (as the CPU last read its count
  // back) must not reach it with a budget, so it counts as no set.
  const InstancingBuffers* set = LinkedSet();
  const bool usable = set && set->params.instance_count > 0;
  emission_budget_advance(budget_, timestep.delta, emission_rate.value[0], PendingRule::Truncated, !usable);
  if (budget_.pending <= 0 || !set) {
    instancing_init_default_buffers();
    set = instancing_default_buffers();
  }
  if (set) {
    res.extra_buffers["InstanceTransformBuffer{Name}"] = BufferBinding::Whole(set->transforms);
    res.extra_buffers["InstanceColorBuffer{Name}"] = BufferBinding::Whole(set->colors);
    res.extra_buffers["InstanceParamsBuffer{Name}"] = set->params_binding;
  }

  if (GpuBuffer* buffer = params_buffer(); buffer && buffer->cpu_data) {
    ModifierBlockWriter w(buffer->cpu_data.get(), ib::kSize);
    for (uint32_t c = 0; c < 4; ++c) w.Float(ib::kColor + 4 * c, color.value[c]);
    const float half[3] = {size.value[0] * 0.5f, size.value[1] * 0.5f, size.value[2] * 0.5f};
    w.Vec3(ib::kHalfSize, half);
    w.Float(ib::kLifetime, lifetime);
    w.Vec3(ib::kPositionRandomness, position_randomness);
    w.Float(ib::kLifetimeRandomness, lifetime_randomness);
    w.Float(ib::kEmissionCount, budget_.emission_count);
    w.Float(ib::kSeed, frame_seed);
    w.Int(ib::kPending, budget_.pending);
    w.Checkbox(ib::kRandomSourceInstance, random_source_instance);
    UploadBlock();
  }
  ApplyVariables();
  if (!lists) return;
  RenderTask task;
  task.owner = this;
  task.callback = [](Camera*, Timestep) {};
  lists->tasks.push_back(std::move(task));
}

// --- Twins --------------------------------------------------------------------------------

std::array<float, 4> geometry_emitter_randoms(float seed, uint32_t id, uint32_t generation, uint32_t k) {
  uint32_t seed_bits;
  std::memcpy(&seed_bits, &seed, 4);
  uint32_t h = particle_hash(seed_bits ^ 0x6a09e667u);
  h = particle_hash(h ^ id);
  h = particle_hash(h ^ (generation * 0x85ebca6bu));
  h = particle_hash(h ^ (k * 0xc2b2ae35u));
  std::array<float, 4> u{};
  for (uint32_t i = 0; i < 4; ++i) {
    h = particle_hash(h + i * 0x27d4eb2fu);
    u[i] = particle_unit(h);
  }
  return u;
}

std::array<float, 3> geometry_emitter_surface_point(const float a[3], const float b[3], const float c[3], float u1,
                                                    float u2, float distance) {
  const float r = std::sqrt(u1);
  const float wa = 1.0f - r, wb = r * (1.0f - u2), wc = r * u2;
  float e1[3], e2[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = b[k] - a[k];
    e2[k] = c[k] - a[k];
  }
  const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  std::array<float, 3> p{};
  for (int k = 0; k < 3; ++k) {
    p[k] = a[k] * wa + b[k] * wb + c[k] * wc;
    if (len > 0.0f) p[k] += n[k] / len * distance;
  }
  return p;
}

bool geometry_emitter_area_accepts(const uint8_t* block, const float point[3], float u) {
  namespace gb = geometry_emitter_block;
  float q[3];
  for (int k = 0; k < 3; ++k) {
    const float r = block_float(block, gb::kRadius + 4 * k);
    if (!(r > 0.0f)) return false;
    q[k] = (point[k] - block_float(block, gb::kPosition + 4 * k)) / r;
  }
  const float d = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  if (!(d < 1.0f)) return false;
  const float t = std::clamp(1.0f - d, 0.0f, 1.0f);
  float w = t;
  const int32_t mode = block_int(block, gb::kFalloffMode);
  if (mode == 1) w = t * t;
  else if (mode == 2) w = t * t * (3.0f - 2.0f * t);
  if (block_int(block, gb::kFalloffInverse) != 0) w = 1.0f - w;
  return u < w;
}

std::array<float, 3> instances_emitter_birth(const uint8_t* block, const float row0[4], const float row1[4],
                                             const float row2[4], uint32_t id, uint32_t generation) {
  namespace ib = instances_emitter_block;
  const float seed = block_float(block, ib::kSeed);
  uint32_t seed_bits;
  std::memcpy(&seed_bits, &seed, 4);
  uint32_t h = particle_hash(seed_bits ^ 0xbb67ae85u);
  h = particle_hash(h ^ id);
  h = particle_hash(h ^ (generation * 0x85ebca6bu));
  float local[3];
  for (uint32_t k = 0; k < 3; ++k) {
    h = particle_hash(h + k * 0x27d4eb2fu);
    const float u = particle_unit(h);
    local[k] = (2.0f * u - 1.0f) * block_float(block, ib::kHalfSize + 4 * k) *
               block_float(block, ib::kPositionRandomness + 4 * k);
  }
  const float* rows[3] = {row0, row1, row2};
  std::array<float, 3> p{};
  for (int r = 0; r < 3; ++r) p[r] = rows[r][0] * local[0] + rows[r][1] * local[1] + rows[r][2] * local[2] + rows[r][3];
  return p;
}
