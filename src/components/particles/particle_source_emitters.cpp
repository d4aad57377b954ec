/*
 * Fills the shader parameter blocks of two emitters that spawn from particles already alive.
 * Process works out the frame's emission budget and then calls UpdateParams, whose WriteFields
 * copies budget and variables to the offsets named in the header, so the budget has to be advanced
 * first. The particles emitter works from its own variables and the factors on its "mf" pin. The
 * ribbon emitter also resolves two linked components through CurrentRoot and emits nothing while
 * they cannot serve it. It passes input changes on to its output, with one flag stopping the echo.
 */
#include "components/particles/particle_source_emitters.h"

#include "components/particles/particle_container.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/core/entity_resource.h"
#include "engine/core/graph/graph_notices.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_lists.h"

namespace {

using Shape = particleemitterfx::Shape;
constexpr Shape kParticles{particleemitterparticlesfx::kClassName, particles_source_block::kSize,
                           PublishBuffer::Attached};
constexpr Shape kRibbon{particleemitterribbonfx::kClassName, ribbon_source_block::kSize, PublishBuffer::Attached, 1};

// The emitter is listed in the frame like any scene item; its callback has nothing to do.
void push_idle_item(FrameRenderLists* lists, EngineComponent* owner) {
  push_component_item(lists, owner, matIdentity(), [](Camera*, const Matrix&, int32_t, Timestep) {});
}

InputPin* make_mf_input() { return new InputPin("mf", {PinTypeModifierFactor}, true); }

}  // namespace

particlerendererribbonfx* ribbon_renderer_of_entity_output(ComponentGroup* root, int32_t output_id) {
  // The cast is provisional: component may be relied on only once the type test below has
  // confirmed that this really is an entity.
  auto* entity = static_cast<EntityResource*>(graph_output_resource(root, output_id, PinTypeEntity));
  // An untyped output passes the lookup with whatever it forwards: the head must agree.
  if (!entity || entity->type != PinTypeEntity || !entity->component) return nullptr;
  if (entity->component->type_index != particlerendererribbonfx::kTypeIndex) return nullptr;
  // The row number alone does not prove the class, so the dynamic_cast turns a component that
  // merely carries the same index into null.
  return dynamic_cast<particlerendererribbonfx*>(entity->component);
}

namespace {

particlecontainerfx* source_container_of_output(ComponentGroup* root, int32_t output_id) {
  particlecontainerfx* container = particle_container_of_output(root, output_id);
  // Stricter than the shared lookup: a container found there under another type index counts as
  // missing, which leaves the ribbon emitter starved.
  return container && container->type_index == particlecontainerfx::kTypeIndex ? container : nullptr;
}

// "max particles" as the ribbon emitter reads it: truncated, 0 when negative or NaN.
int32_t source_count(const particlecontainerfx& container) {
  const float value = container.max_particles.value[0];
  // The negated comparison is what catches NaN, because NaN >= 1 is false; writing value < 1 would
  // let it through to the cast. A value of 0.9 also gives 0.
  if (!(value >= 1.0f)) return 0;
  // The float literal rounds up to 2147483648, one more than int32_t can hold, so any value from
  // there on is clamped before the cast, which would otherwise be undefined. The next smaller
  // float, 2147483520, still fits; an ordinary 1000.7 becomes 1000.
  return value >= 2147483647.0f ? 2147483647 : static_cast<int32_t>(value);
}

}  // namespace

// --- Particles emitter ----------------------------------------------------------------------

EngineComponent* particleemitterparticlesfx::Create(const std::string& name) {
  return publisher_create<particleemitterparticlesfx>(name);
}

particleemitterparticlesfx::particleemitterparticlesfx(const std::string& name)
    : particleemitterfx(kTypeIndex, name, kParticles) {}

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
  mark_keyframable(emission_rate);
  mark_keyframable(lifetime);
  // Only the display of alpha is turned off: WriteFields still sends all four channels, so the
  // shader gets the stored alpha, 1 by default.
  color.show_alpha = false;
}

void particleemitterparticlesfx::AddInputPins() {
  // Process dereferences mf_ without a test, so this has to run before the first Process.
  mf_ = make_mf_input();
  declared_inputs.push_back(mf_);
  RebuildPinLists();
}

void particleemitterparticlesfx::Process(FrameRenderLists* lists, Timestep timestep) {
  // Advanced before UpdateParams, because WriteFields reads emission_count and pending from
  // budget_; the other order would upload the previous frame's numbers.
  emission_budget_advance(budget_, timestep.delta, emission_rate.value[0], PendingRule::Truncated);
  UpdateParams();
  ApplyVariables();
  particle_emitter_inject_factors(resource_mut(), params_buffer(), CurrentRoot, *mf_,
                                  "INLINE_PARTICLE_EMITTER_PARTICLES_PARAMS_BLOCK_{Name}",
                                  "INLINE_PARTICLE_EMITTER_PARTICLES_TRANSFORM_BLOCK_{Name}");
  push_idle_item(lists, this);
}

void particleemitterparticlesfx::WriteFields(ModifierBlockWriter& w, const Matrix&) {
  using namespace particles_source_block;
  for (uint32_t c = 0; c < 4; ++c) w.Float(kColor + 4 * c, color.value[c]);
  w.Float(kLifetime, lifetime);
  w.Float(kLifetimeRandomness, lifetime_randomness);
  w.Float(kEmissionCount, budget_.emission_count);
  float seed_value = seed.value[0];
  // Gives each frame another seed: 50 becomes 53 on frame 3. The mask wraps the frame number at
  // 1048576, so with a seed in its registered range the sum stays far below 2^24 and a float can
  // still tell neighbouring frames apart. Without it a long session would end up repeating seeds.
  if (rotate_seed.IsOn()) seed_value += static_cast<float>(static_cast<uint32_t>(FrameNumber) & 0xFFFFFu);
  w.Float(kSeed, seed_value);
  w.Int(kPending, budget_.pending);
  w.Float(kThreshold, modifier_factor_threshold);
  w.Float(kMinElapsed, min_elapsed_lifetime);
  w.Float(kMinRemaining, min_remaining_lifetime);
}

// --- Ribbon emitter -------------------------------------------------------------------------

EngineComponent* particleemitterribbonfx::Create(const std::string& name) {
  return publisher_create<particleemitterribbonfx>(name);
}

particleemitterribbonfx::particleemitterribbonfx(const std::string& name)
    : particleemitterfx(kTypeIndex, name, kRibbon) {}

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
  // The list differs from the particles emitter's: here both lifetime thresholds and the factor
  // threshold can be keyframed, but "Lifetime" cannot.
  for (Cvar* v : {&emission_rate, &modifier_factor_threshold, &min_remaining_lifetime, &min_elapsed_lifetime})
    mark_keyframable(*v);
  color.show_alpha = false;
}

void particleemitterribbonfx::AddInputPins() {
  // Process reads all three pointers without a null test, so the pins must exist before the first
  // frame. An unconnected pin is an empty connections list, not a null pointer.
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
  // Shares its flag with InputChanged, so a notice sent from either method blocks re-entry into
  // both.
  if (notifying_) return;
  notifying_ = true;
  notify_output_changed(output()->id);
  notifying_ = false;
}

// A container that feeds "particles" and takes "modifier" answers our notice with one of
// its own, which comes back here: dropped, or the two would call each other for ever.
// The two notices are one change: the container answers them once.
void particleemitterribbonfx::InputChanged(int32_t) {
  if (notifying_) return;
  notifying_ = true;
  {
    // The inner braces destroy the burst while notifying_ is still true, so an answer sent when
    // the burst closes is dropped too. Clearing the flag inside the braces would reopen the loop.
    GraphNoticeBurst burst;
    notify_output_changed(output()->id);  // what InputsChanged says
    notify_output_changed(output()->id);  // and the frame's own notice
  }
  notifying_ = false;
}

void particleemitterribbonfx::Process(FrameRenderLists* lists, Timestep timestep) {
  ApplyVariables();
  particle_emitter_inject_factors(resource_mut(), params_buffer(), CurrentRoot, *mf_,
                                  "INLINE_PARTICLE_EMITTER_RIBBON_PARAMS_BLOCK_{Name}",
                                  "INLINE_PARTICLE_EMITTER_RIBBON_TRANSFORM_BLOCK_{Name}");

  // Looked up again on each Process rather than kept from the connection change, so a pointer from
  // an earlier frame is not reused after the graph was edited. Only the first connection counts.
  renderer_found_ = renderer_->connections.empty()
                        ? nullptr
                        : ribbon_renderer_of_entity_output(CurrentRoot, renderer_->connections.front());
  container_found_ =
      particles_->connections.empty() ? nullptr : source_container_of_output(CurrentRoot, particles_->connections.front());

  bool starved = false;    // pending forced to 0
  bool no_texts = false;   // the emitter contributes no code this frame
  sources_ = 0;
  if (renderer_found_ && container_found_) {
    // Collected in a local map first, so that an empty result can be recognised before anything
    // reaches the published resource.
    BufferBindingMap history;
    particlerendererribbonfx::BindRibbonStates(renderer_found_, history, kRibbonEmitterBindingPattern);
    if (history.empty()) {
      // The renderer has no container (or history) to lend: declaring the blocks would
      // leave them unbound.
      starved = true;
      no_texts = true;
    } else {
      // Assignment by key replaces last frame's binding of the same name, so repeating this every
      // frame adds no duplicates.
      for (const auto& [key, binding] : history) resource_mut().extra_buffers[key] = binding;
    }
    sources_ = source_count(*container_found_);
    // A source container with no usable slots only stops emission. The buffers are bound in this
    // case, so the emitter's texts may stay and the container's program need not change.
    if (sources_ < 1) starved = true;
  } else {
    starved = true;
    no_texts = true;
    ReportMessage(2, kRequiredInputMessage);
  }
  // Comes after ApplyVariables and the factor injection, so that the empty texts are the last ones
  // this Process publishes.
  if (no_texts) PublishTexts(std::string(), std::string(), PublishBuffer::Attached);

  // Has to wait until the inputs are resolved, since they decide starved, and has to precede
  // UpdateParams, which writes both the budget and sources_ into the block.
  emission_budget_advance(budget_, timestep.delta, emission_rate.value[0], PendingRule::AtLeastOne, starved);
  UpdateParams();
  push_idle_item(lists, this);
}

void particleemitterribbonfx::WriteFields(ModifierBlockWriter& w, const Matrix&) {
  using namespace ribbon_source_block;
  for (uint32_t c = 0; c < 4; ++c) w.Float(kColor + 4 * c, color.value[c]);
  w.Float(kLifetime, lifetime);
  w.Float(kLifetimeRandomness, lifetime_randomness);
  w.Float(kEmissionCount, budget_.emission_count);
  // Sent as it stands, with no frame number added: this emitter has no "Rotate Seed".
  w.Float(kSeed, seed);
  w.Int(kPending, budget_.pending);
  w.Float(kThreshold, modifier_factor_threshold);
  // Kept from the last frame that had a source of 1 or more.
  if (sources_ >= 1) w.Int(kSourceMaxParticles, sources_);
  w.Float(kMinRemaining, min_remaining_lifetime);
  w.Float(kMinElapsed, min_elapsed_lifetime);
}
