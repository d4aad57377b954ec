/*
 * Drives two particle emitters whose births are placed by another component: one by the sub-items
 * of a linked entity, the other by a linked set of instances. Each Process resolves the link,
 * advances the emission budget with a flag for an unusable source, and only then refreshes the
 * parameters, because WriteFields copies the budget. The geometry emitter then injects modifier
 * factors and, with its area on, adds a render item. The instances emitter rebinds its buffers
 * before the refresh and adds a task if it was given lists.
 */
#include "components/particles/geometry_bound_emitters.h"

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

using Shape = particleemitterfx::Shape;
// The geometry emitter's block reaches the program through the extra buffer "{Name}".
constexpr Shape kGeometry{particleemittergeometryfx::kClassName, geometry_emitter_block::kSize,
                          PublishBuffer::Detached};
constexpr Shape kInstances{particleemitterinstancesfx::kClassName, instances_emitter_block::kSize,
                           PublishBuffer::Attached, 1};

// The seed counter of the instances emitters: one for the class.
uint32_t& instances_seed_counter() {
  static uint32_t counter = 1;
  return counter;
}

}  // namespace

// --- Geometry -----------------------------------------------------------------------------

EngineComponent* particleemittergeometryfx::Create(const std::string& name) {
  return publisher_create<particleemittergeometryfx>(name);
}

particleemittergeometryfx::particleemittergeometryfx(const std::string& name)
    : particleemitterfx(kTypeIndex, name, kGeometry) {}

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
  for (Cvar* v : {&position, &radius, &emission_rate}) mark_keyframable(*v);
}

// Process reaches the pins through the members and tests neither for null, so this has to run
// before the first Process. The pin lists are rebuilt last, once both pins are declared.
void particleemittergeometryfx::AddInputPins() {
  mf_ = new InputPin("mf", {PinTypeModifierFactor}, true);
  entity_ = new InputPin("fx_ent", {PinTypeEffectEntity}, false);
  declared_inputs.push_back(mf_);
  declared_inputs.push_back(entity_);
  RebuildPinLists();
}

// Each argument may be null. The variables are handed out even when the result is false, so a
// caller must check the result to know whether the gizmo applies.
bool particleemittergeometryfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  if (position_out) *position_out = &position;
  if (rotation_out) *rotation_out = nullptr;
  if (scale_out) *scale_out = &radius;
  return area_constrained.IsOn();
}

Matrix particleemittergeometryfx::VolumeMatrix() const { return particle_volume_matrix(position.value, radius.value); }

void particleemittergeometryfx::Process(FrameRenderLists* lists, Timestep timestep) {
  EngineComponent* source = nullptr;
  // Only the first link is followed. A null source is then treated like a source without
  // sub-items.
  if (!entity_->connections.empty() && CurrentRoot)
    source = find_component_by_pin_id(CurrentRoot, entity_->connections.front());
  const std::vector<int32_t> sub_items = source ? source->GetSubItems() : std::vector<int32_t>{};
  // The carry lasts only over frames that can emit.
  emission_budget_advance(budget_, timestep.delta, emission_rate.value[0], PendingRule::Truncated, sub_items.empty());
  // An idle frame keeps the previous range in the block. What marks it as idle is the flag given
  // to the budget, not a count of 0.
  if (!sub_items.empty()) {
    // Only a start and a count reach the block, so the indices must form an unbroken run: 12, 13,
    // 14 becomes first 12, count 3.
    first_sub_item_ = sub_items.front();
    sub_item_count_ = static_cast<int32_t>(sub_items.size());
  }
  // WriteFields reads budget_ and the sub-item range, so both must be settled before this call.
  UpdateParams();
  ApplyVariables();
  particle_emitter_inject_factors(resource_mut(), params_buffer(), CurrentRoot, *mf_,
                                  "INLINE_PARTICLE_EMITTER_GEOMETRY_PARAMS_BLOCK_{Name}",
                                  "INLINE_PARTICLE_EMITTER_GEOMETRY_TRANSFORM_BLOCK_{Name}");
  if (!area_constrained.IsOn()) return;
  // The callback holds a plain this pointer, so the emitter must outlive the frame's render items.
  push_component_item(lists, this, VolumeMatrix(),
                      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep step) {
                        PushAreaItem(camera, matrix, pass, step);
                      });
}

void particleemittergeometryfx::WriteFields(ModifierBlockWriter& w, const Matrix&) {
  using namespace geometry_emitter_block;
  w.Checkbox(kAreaConstrained, area_constrained);
  // Covers offsets 4, 8 and 12, which brings Position to 16, the start of the next 16-byte row.
  for (uint32_t k = 0; k < 3; ++k) w.Int(kReserved + 4 * k, 0);
  w.Vec3(kPosition, position);
  w.Choice(kFalloffMode, falloff);
  w.Vec3(kRadius, radius);
  w.Checkbox(kFalloffInverse, inverse_falloff);
  for (uint32_t c = 0; c < 4; ++c) w.Float(kColor + 4 * c, color.value[c]);
  w.Float(kLifetime, lifetime);
  w.Float(kLifetimeRandomness, lifetime_randomness);
  w.Float(kEmissionCount, budget_.emission_count);
  w.Float(kSeed, seed);
  w.Float(kSurfaceDistance, surface_distance);
  w.Int(kPending, budget_.pending);
  w.Int(kFirstSubItem, first_sub_item_);
  w.Int(kSubItemCount, sub_item_count_);
  w.Checkbox(kTransferAlpha, transfer_alpha);
}

// The volume is computed again from the current variables and passed beside the matrix the item
// was called with.
void particleemittergeometryfx::PushAreaItem(Camera* camera, const Matrix& matrix, int32_t, Timestep) {
  const float no_bounds[6] = {0, 0, 0, 0, 0, 0};
  frameitemPush(this, -1, camera, VolumeMatrix(), matrix, no_bounds, 1);
}

// --- Instances ----------------------------------------------------------------------------

EngineComponent* particleemitterinstancesfx::Create(const std::string& name) {
  // inst_ is still null while publisher_create runs, which is why LinkedSet tests it.
  auto* emitter = static_cast<particleemitterinstancesfx*>(publisher_create<particleemitterinstancesfx>(name));
  // This emitter's output comes before its input.
  emitter->inst_ = new InputPin("inst", {PinTypeInstances}, false);
  emitter->declared_inputs.push_back(emitter->inst_);
  emitter->RebuildPinLists();
  // Unlike the other emitters, the texts are there from creation.
  emitter->ApplyVariables();
  return emitter;
}

particleemitterinstancesfx::particleemitterinstancesfx(const std::string& name)
    : particleemitterfx(kTypeIndex, name, kInstances) {}

uint32_t particleemitterinstancesfx::seed_counter() { return instances_seed_counter(); }
// After a reset the seeds repeat, provided the emitters are processed in the same order with the
// same seed variables.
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
  mark_keyframable(emission_rate);
  mark_keyframable(color);
  // WriteFields still uploads the fourth component, so alpha keeps its place in the block.
  color.show_alpha = false;
}

void particleemitterinstancesfx::InputChanged(int32_t) { InputsChanged(); }

// The dynamic_cast turns both a null result and a resource of another kind into null, and a record
// may itself hold no buffers, so callers must handle null.
InstancingBuffers* particleemitterinstancesfx::LinkedSet() const {
  if (!inst_ || inst_->connections.empty() || !CurrentRoot) return nullptr;
  auto* record =
      dynamic_cast<InstancingResource*>(graph_output_resource(CurrentRoot, inst_->connections.front(), PinTypeInstances));
  return record ? record->buffers : nullptr;
}

void particleemitterinstancesfx::Process(FrameRenderLists* lists, Timestep timestep) {
  uint32_t& counter = instances_seed_counter();
  // With a seed variable of 50 and the counter at 1, this Process gets 51. The next one with the
  // same variable gets 52, even if it belongs to another emitter in the same frame.
  frame_seed_ = static_cast<float>(counter) + seed.value[0];
  ++counter;
  output()->value = static_cast<Resource*>(const_cast<ParticleModifierResource*>(&resource()));
  ParticleModifierResource& res = resource_mut();
  // Cleared first, so that buffers of a set that has since been unlinked do not stay bound.
  res.extra_buffers.clear();

  // The call text takes "% instance_count": an empty set (as the CPU last read its count
  // back) must not reach it with a budget, so it counts as no set.
  const InstancingBuffers* set = LinkedSet();
  const bool usable = set && set->params.instance_count > 0;
  emission_budget_advance(budget_, timestep.delta, emission_rate.value[0], PendingRule::Truncated, !usable);
  // A linked set is bound only when at least one whole birth is pending. In other frames, for
  // example at a rate of 0, the default set takes its place.
  if (budget_.pending <= 0 || !set) {
    instancing_init_default_buffers();
    set = instancing_default_buffers();
  }
  if (set) {
    res.extra_buffers["InstanceTransformBuffer{Name}"] = BufferBinding::Whole(set->transforms);
    res.extra_buffers["InstanceColorBuffer{Name}"] = BufferBinding::Whole(set->colors);
    res.extra_buffers["InstanceParamsBuffer{Name}"] = set->params_binding;
  }

  UpdateParams();
  ApplyVariables();
  // Without lists, the bindings and parameters are still refreshed; only the task is skipped.
  if (!lists) return;
  RenderTask task;
  task.owner = this;
  // The callback is empty: the task does no work of its own and only carries its owner into the
  // list.
  task.callback = [](Camera*, Timestep) {};
  lists->tasks.push_back(std::move(task));
}

void particleemitterinstancesfx::WriteFields(ModifierBlockWriter& w, const Matrix&) {
  using namespace instances_emitter_block;
  for (uint32_t c = 0; c < 4; ++c) w.Float(kColor + 4 * c, color.value[c]);
  // The block takes half extents: a size of 2, 1, 4 is stored as 1, 0.5, 2.
  const float half[3] = {size.value[0] * 0.5f, size.value[1] * 0.5f, size.value[2] * 0.5f};
  w.Vec3(kHalfSize, half);
  w.Float(kLifetime, lifetime);
  w.Vec3(kPositionRandomness, position_randomness);
  w.Float(kLifetimeRandomness, lifetime_randomness);
  w.Float(kEmissionCount, budget_.emission_count);
  // This is the sum taken in Process, not the seed variable, so it changes even when no variable
  // does.
  w.Float(kSeed, frame_seed_);
  w.Int(kPending, budget_.pending);
  w.Checkbox(kRandomSourceInstance, random_source_instance);
}
