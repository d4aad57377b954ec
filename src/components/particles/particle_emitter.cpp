/*
 * Turns an emission rate into whole births per frame, and publishes the texts and parameter block
 * through which an emitter takes part in a particle program. Build sets up the publisher,
 * ApplyVariables or a member's own PublishTexts call fills in the texts, and UpdateParams has the
 * member write its fields into the CPU block before uploading it. For emitters that evaluate
 * modifier factors, the injection function gathers the texts and buffers of the linked factors
 * into the same resource.
 */
#include "components/particles/particle_emitter.h"

#include <fmt/format.h>

#include <cmath>

#include "components/framework/modifier_injection.h"
#include "components/framework/particle_templates.h"
#include "engine/core/component_group.h"

int32_t emission_budget_advance(EmissionBudget& budget, float delta, float rate, PendingRule rule,
                                bool input_missing) {
  budget.emission_count = delta * rate;
  // Summed in double: 60 frames of 1/60 s at 500/s give 500, not 499.
  const double total = static_cast<double>(delta) * static_cast<double>(rate) + budget.carry;
  int32_t whole = 0;
  // Written as a negated comparison so that a NaN total lands here too: the carry is reset and the
  // cast below does not see it.
  if (input_missing || !(total > 0.0)) {
    budget.carry = 0.0;
  } else {
    const double truncated = std::trunc(total);
    // Clamped because casting a larger double to int32_t is undefined. In the ordinary case 0.016
    // s at 100/s totals about 1.6, so 1 birth and a carry of 0.6; the next such frame totals about
    // 2.2, so 2 births and a carry of 0.2.
    whole = truncated >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(truncated);
    budget.carry = total - truncated;
  }
  // A missing input wins over AtLeastOne: the minimum of one birth does not apply then.
  if (input_missing) whole = 0;
  else if (rule == PendingRule::AtLeastOne && whole < 1) whole = 1;
  budget.pending = whole;
  return whole;
}

Matrix particle_volume_matrix(const float position[3], const float radius[3]) {
  Matrix m = matIdentity();
  for (int axis = 0; axis < 3; ++axis) {
    m.at(axis, axis) = radius[axis];
    m.at(axis, 3) = position[axis];
  }
  return m;
}

void particle_emitter_inject_factors(ParticleModifierResource& resource, GpuBuffer* params, ComponentGroup* root,
                                     const InputPin& mf, const std::string& params_key,
                                     const std::string& transform_key) {
  resource.extra_buffers.clear();
  resource.extra_blocks.clear();
  if (params) resource.extra_buffers["{Name}"] = BufferBinding::Whole(params);
  std::string factor_params;
  std::string factor_calls;
  const std::vector<ModifierLink> links = modifier_links_of_input(root, mf);
  for (size_t i = 0; i < links.size(); ++i) {
    const ModifierLink& link = links[i];
    // i indexes both lists, so the links have to come one per connection and in the same order.
    if (!root || !find_component_by_pin_id(root, mf.connections[i])) continue;
    if (link.pin_type != PinTypeModifierFactor || !link.value) continue;
    const auto* snippet = static_cast<const ModifierSnippet*>(static_cast<const Resource*>(link.value));
    if (snippet->type != PinTypeModifierFactor || !snippet->params_buffer) continue;
    // Doubled braces are literal in fmt: i = 2 gives "{Name}_2", which leaves the placeholder in
    // place for the container to fill in.
    const std::string sub_name = fmt::format("{{Name}}_{0}", i);
    factor_params += replace_name_placeholder(snippet->paramsCode, sub_name);
    factor_calls += replace_name_placeholder(snippet->callCode, sub_name);
    resource.extra_buffers[sub_name] = BufferBinding::Whole(snippet->params_buffer);
  }
  resource.extra_blocks[params_key] = factor_params;
  resource.extra_blocks[transform_key] = factor_calls;
}

particleemitterfx::particleemitterfx(int32_t type_index, const std::string& name, const Shape& shape)
    : EngineComponent(type_index, name), shape_(shape), publisher_(name) {}

void particleemitterfx::Build() {
  // These callbacks reach virtuals, RegisterVariables being pure, so this cannot run from the
  // constructor.
  publisher_.Build(*this, kParticleProducerFamily, shape_.class_name, shape_.block_size,
                   [this] { RegisterVariables(); }, [this] { AddInputPins(); });
}

const ParticleModifierResource& particleemitterfx::resource() const {
  return static_cast<const ParticleModifierResource&>(publisher_.value());
}

ParticleModifierResource& particleemitterfx::resource_mut() {
  return static_cast<ParticleModifierResource&>(publisher_.value());
}

void particleemitterfx::InputChanged(int32_t) {
  InputsChanged();
  notify_output_changed(output()->id);
}

void particleemitterfx::ApplyVariables() {
  static const SnippetTemplate kNone{};
  const SnippetTemplate* texts = particle_snippet_template(shape_.class_name);
  if (!texts) texts = &kNone;
  PublishTexts(texts->call, texts->params, shape_.buffer);
}

void particleemitterfx::PublishTexts(const std::string& call, const std::string& params, PublishBuffer buffer) {
  publisher_.Publish(call, params, buffer);
  resource_mut().birth_try_calls = call.empty() ? 0 : shape_.birth_try_calls;
}

void particleemitterfx::UpdateParams(const Matrix& item_world) {
  uint8_t* bytes = publisher_.block();
  if (!bytes) return;
  ModifierBlockWriter writer(bytes, shape_.block_size);
  WriteFields(writer, item_world);
  publisher_.Upload();
}
