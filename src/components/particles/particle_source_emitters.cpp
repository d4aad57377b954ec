#include "components/particles/particle_source_emitters.h"

#include <cmath>
#include <cstring>

#include "components/framework/particle_templates.h"
#include "components/modifiers/modifier_block.h"
#include "components/particles/particle_container.h"
#include "components/particles/primitive_emitters.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/entity_resource.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_lists.h"

namespace {

const SnippetTemplate& source_texts_of(const char* class_name) {
  static const SnippetTemplate kNone{};
  const SnippetTemplate* pair = particle_snippet_template(class_name);
  return pair ? *pair : kNone;
}

// The emitter is listed in the frame like any scene item; its callback has nothing to do.
void push_idle_item(FrameRenderLists* lists, EngineComponent* owner) {
  if (!lists) return;
  push_component_item(lists, owner, matIdentity(), [](Camera*, const Matrix&, int32_t, Timestep) {});
}

InputPin* make_mf_input() { return new InputPin("mf", {PinTypeModifierFactor}, true); }

// The random chain both emission functions walk (the include files hold the same).
uint32_t source_chain_start(float seed, uint32_t id, uint32_t generation) {
  uint32_t seed_bits;
  std::memcpy(&seed_bits, &seed, 4);
  uint32_t h = particle_hash(seed_bits ^ 0x2545f491u);
  h = particle_hash(h ^ id);
  return particle_hash(h ^ (generation * 0x85ebca6bu));
}
uint32_t source_chain_next(uint32_t h) { return particle_hash(h + 0x27d4eb2fu); }
float source_place_unit(uint32_t h) { return particle_unit(particle_hash(h ^ 0x5bd1e995u)); }
float source_life_unit(uint32_t h) { return particle_unit(particle_hash(h ^ 0x1b873593u)); }

float block_float(const uint8_t* block, uint32_t at) {
  float v;
  std::memcpy(&v, block + at, 4);
  return v;
}

}  // namespace

bool source_life_qualifies(const SourceLife& life, float min_elapsed, float min_remaining) {
  return life.alive && life.age >= min_elapsed && life.lifetime - life.age >= min_remaining;
}

SourceBirth particles_emitter_pick(const uint8_t* block, uint32_t id, uint32_t generation, uint32_t max_particles,
                                   const std::function<SourceLife(uint32_t)>& life_of,
                                   const std::function<float(uint32_t)>& factor_at) {
  using namespace particles_source_block;
  SourceBirth birth;
  if (max_particles == 0) return birth;
  uint32_t h = source_chain_start(block_float(block, kSeed), id, generation);
  for (uint32_t t = 0; t < kSourceTries; ++t) {
    h = source_chain_next(h);
    const uint32_t source = h % max_particles;
    if (source == id) continue;
    if (!source_life_qualifies(life_of(source), block_float(block, kMinElapsed), block_float(block, kMinRemaining)))
      continue;
    if (factor_at(source) < block_float(block, kThreshold)) continue;
    birth.born = true;
    birth.source = source;
    birth.lifetime = block_float(block, kLifetime) * (1.0f - block_float(block, kLifetimeRandomness) * source_life_unit(h));
    return birth;
  }
  return birth;
}

SourceBirth ribbon_emitter_pick(const uint8_t* block, uint32_t id, uint32_t generation, uint32_t sources,
                                const std::function<SourceLife(uint32_t)>& life_of,
                                const std::function<bool(uint32_t, float, float*)>& point_of,
                                const std::function<float(const float*)>& factor_at) {
  using namespace ribbon_source_block;
  SourceBirth birth;
  if (sources == 0) return birth;
  uint32_t h = source_chain_start(block_float(block, kSeed), id, generation);
  for (uint32_t t = 0; t < kSourceTries; ++t) {
    h = source_chain_next(h);
    const uint32_t ring = h % sources;
    if (!source_life_qualifies(life_of(ring), block_float(block, kMinElapsed), block_float(block, kMinRemaining)))
      continue;
    float point[3];
    if (!point_of(ring, source_place_unit(h), point)) continue;
    if (factor_at(point) < block_float(block, kThreshold)) continue;
    birth.born = true;
    birth.source = ring;
    std::memcpy(birth.position, point, sizeof(point));
    birth.lifetime = block_float(block, kLifetime) * (1.0f - block_float(block, kLifetimeRandomness) * source_life_unit(h));
    return birth;
  }
  return birth;
}

particlerendererribbonfx* ribbon_renderer_of_entity_output(ComponentGroup* root, int32_t output_id) {
  auto* entity = static_cast<EntityResource*>(graph_output_resource(root, output_id, PinTypeEntity));
  // An untyped output passes the lookup with whatever it forwards: the head must agree.
  if (!entity || entity->type != PinTypeEntity || !entity->component) return nullptr;
  if (entity->component->type_index != particlerendererribbonfx::kTypeIndex) return nullptr;
  return dynamic_cast<particlerendererribbonfx*>(entity->component);
}

namespace {

particlecontainerfx* source_container_of_output(ComponentGroup* root, int32_t output_id) {
  particlecontainerfx* container = particle_container_of_output(root, output_id);
  return container && container->type_index == particlecontainerfx::kTypeIndex ? container : nullptr;
}

// "max particles" as the ribbon emitter reads it: truncated, 0 when negative or NaN.
int32_t source_count(const particlecontainerfx& container) {
  const float value = container.max_particles.value[0];
  if (!(value >= 1.0f)) return 0;
  return value >= 2147483647.0f ? 2147483647 : static_cast<int32_t>(value);
}

}  // namespace

// --- Particles emitter ----------------------------------------------------------------------

EngineComponent* particleemitterparticlesfx::Create(const std::string& name) {
  return particle_emitter_create<particleemitterparticlesfx>(name);
}

particleemitterparticlesfx::particleemitterparticlesfx(const std::string& name)
    : particleemitterfx(kTypeIndex, name, kClassName, particles_source_block::kSize) {}

void particleemitterparticlesfx::RegisterVariables() {
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterFloat(&emission_rate, "Emission Rate", 500.0f, 0.0f, 10000.0f);
  CvarTreeRegisterFloat(&min_elapsed_lifetime, "Min Elapsed Lifetime", 0.0f, 0.0f, 60.0f);
  CvarTreeRegisterFloat(&min_remaining_lifetime, "Min Remaining Lifetime", 0.0f, 0.0f, 60.0f);
  CvarTreeRegisterFloat(&modifier_factor_threshold, "Modifier Factor Threshold", 0.5f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&lifetime, "Lifetime", 10.0f, 0.0f, 1000.0f);
  CvarTreeRegisterFloat(&lifetime_randomness, "Lifetime Randomness", 0.2f, 0.0f, 1.0f);
  CvarTreeRegisterColor(&color, "Color", white);
  CvarTreeRegisterFloat(&seed, "Seed", 50.0f, 0.0f, 100.0f);
  CvarTreeRegisterBool(&rotate_seed, "Rotate Seed", 1.0f);
  Keyframable(emission_rate);
  Keyframable(lifetime);
  color.show_alpha = false;
}

void particleemitterparticlesfx::AddInputPins() {
  mf_ = make_mf_input();
  declared_inputs.push_back(mf_);
  RebuildPinLists();
}

void particleemitterparticlesfx::ApplyVariables() {
  const SnippetTemplate& texts = source_texts_of(kClassName);
  PublishTexts(texts.call, texts.params, true);
}

void particleemitterparticlesfx::Process(FrameRenderLists* lists, Timestep timestep) {
  using namespace particles_source_block;
  emission_budget_advance(budget_, timestep.delta, emission_rate.value[0], PendingRule::Truncated);
  GpuBuffer* buffer = params_buffer();
  if (buffer && buffer->cpu_data) {
    ModifierBlockWriter w(buffer->cpu_data.get(), kSize);
    for (int c = 0; c < 4; ++c) w.Float(kColor + 4 * c, color.value[c]);
    w.Float(kLifetime, lifetime);
    w.Float(kLifetimeRandomness, lifetime_randomness);
    w.Float(kEmissionCount, budget_.emission_count);
    float seed_value = seed.value[0];
    if (rotate_seed.IsOn()) seed_value += static_cast<float>(static_cast<uint32_t>(FrameNumber) & 0xFFFFFu);
    w.Float(kSeed, seed_value);
    w.Int(kPending, budget_.pending);
    w.Float(kThreshold, modifier_factor_threshold);
    w.Float(kMinElapsed, min_elapsed_lifetime);
    w.Float(kMinRemaining, min_remaining_lifetime);
    UploadBlock();
  }
  ApplyVariables();
  particle_emitter_inject_factors(resource_mut(), buffer, CurrentRoot, *mf_,
                                  "INLINE_PARTICLE_EMITTER_PARTICLES_PARAMS_BLOCK_{Name}",
                                  "INLINE_PARTICLE_EMITTER_PARTICLES_TRANSFORM_BLOCK_{Name}");
  push_idle_item(lists, this);
}

// --- Ribbon emitter -------------------------------------------------------------------------

EngineComponent* particleemitterribbonfx::Create(const std::string& name) {
  return particle_emitter_create<particleemitterribbonfx>(name);
}

particleemitterribbonfx::particleemitterribbonfx(const std::string& name)
    : particleemitterfx(kTypeIndex, name, kClassName, ribbon_source_block::kSize) {}

void particleemitterribbonfx::RegisterVariables() {
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterFloat(&emission_rate, "Emission Rate", 500.0f, 0.0f, 10000.0f);
  CvarTreeRegisterFloat(&modifier_factor_threshold, "Modifier Factor Threshold", 0.5f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&min_remaining_lifetime, "Min Remaining Lifetime", 1.0f, 0.0f, 20.0f);
  CvarTreeRegisterFloat(&min_elapsed_lifetime, "Min Elapsed Lifetime", 1.0f, 0.0f, 20.0f);
  CvarTreeRegisterFloat(&lifetime, "Lifetime", 10.0f, 0.0f, 1000.0f);
  CvarTreeRegisterFloat(&lifetime_randomness, "Lifetime Randomness", 0.2f, 0.0f, 1.0f);
  CvarTreeRegisterColor(&color, "Color", white);
  CvarTreeRegisterFloat(&seed, "Seed", 50.0f, 0.0f, 100.0f);
  for (Cvar* v : {&emission_rate, &modifier_factor_threshold, &min_remaining_lifetime, &min_elapsed_lifetime})
    Keyframable(*v);
  color.show_alpha = false;
}

void particleemitterribbonfx::AddInputPins() {
  mf_ = make_mf_input();
  particles_ = new InputPin("particles", {PinTypeParticles}, false);
  renderer_ = new InputPin("ribbon renderer", {PinTypeEntity}, false);
  declared_inputs.push_back(mf_);
  declared_inputs.push_back(particles_);
  declared_inputs.push_back(renderer_);
  RebuildPinLists();
}

// Heard from InputChanged too: a connection change reaches the container twice.
void particleemitterribbonfx::InputsChanged() {
  if (notifying_) return;
  notifying_ = true;
  notify_output_changed(output()->id);
  notifying_ = false;
}

// A container that feeds "particles" and takes "modifier" answers our notice with one of
// its own, which comes back here: dropped, or the two would call each other for ever.
void particleemitterribbonfx::InputChanged(int32_t) {
  if (notifying_) return;
  notifying_ = true;
  notify_output_changed(output()->id);  // what InputsChanged says
  notify_output_changed(output()->id);  // and the frame's own notice
  notifying_ = false;
}

void particleemitterribbonfx::ApplyVariables() {
  const SnippetTemplate& texts = source_texts_of(kClassName);
  PublishTexts(texts.call, texts.params, true);
}

void particleemitterribbonfx::Process(FrameRenderLists* lists, Timestep timestep) {
  using namespace ribbon_source_block;
  GpuBuffer* buffer = params_buffer();
  ApplyVariables();
  particle_emitter_inject_factors(resource_mut(), buffer, CurrentRoot, *mf_,
                                  "INLINE_PARTICLE_EMITTER_RIBBON_PARAMS_BLOCK_{Name}",
                                  "INLINE_PARTICLE_EMITTER_RIBBON_TRANSFORM_BLOCK_{Name}");

  renderer_found_ = renderer_->connections.empty()
                        ? nullptr
                        : ribbon_renderer_of_entity_output(CurrentRoot, renderer_->connections.front());
  container_found_ =
      particles_->connections.empty() ? nullptr : source_container_of_output(CurrentRoot, particles_->connections.front());

  bool starved = false;    // pending forced to 0
  bool no_texts = false;   // the emitter contributes no code this frame
  int32_t sources = 0;
  if (renderer_found_ && container_found_) {
    BufferBindingMap history;
    particlerendererribbonfx::BindRibbonStates(renderer_found_, history, kRibbonEmitterBindingPattern);
    if (history.empty()) {
      // The renderer has no container (or history) to lend: declaring the blocks would
      // leave them unbound.
      starved = true;
      no_texts = true;
    } else {
      for (const auto& [key, binding] : history) resource_mut().extra_buffers[key] = binding;
    }
    sources = source_count(*container_found_);
    if (sources < 1) starved = true;
  } else {
    starved = true;
    no_texts = true;
    ReportMessage(2, kRequiredInputMessage);
  }
  if (no_texts) PublishTexts(std::string(), std::string(), true);

  emission_budget_advance(budget_, timestep.delta, emission_rate.value[0], PendingRule::AtLeastOne, starved);
  if (buffer && buffer->cpu_data) {
    ModifierBlockWriter w(buffer->cpu_data.get(), kSize);
    for (int c = 0; c < 4; ++c) w.Float(kColor + 4 * c, color.value[c]);
    w.Float(kLifetime, lifetime);
    w.Float(kLifetimeRandomness, lifetime_randomness);
    w.Float(kEmissionCount, budget_.emission_count);
    w.Float(kSeed, seed);
    w.Int(kPending, budget_.pending);
    w.Float(kThreshold, modifier_factor_threshold);
    // Kept from the last frame that had a source of 1 or more.
    if (sources >= 1) w.Int(kSourceMaxParticles, sources);
    w.Float(kMinRemaining, min_remaining_lifetime);
    w.Float(kMinElapsed, min_elapsed_lifetime);
    UploadBlock();
  }
  push_idle_item(lists, this);
}
