#include "components/particles/particle_emitter.h"

#include <fmt/format.h>

#include <cmath>

#include "components/framework/modifier_injection.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"

int32_t emission_budget_advance(EmissionBudget& budget, float delta, float rate, PendingRule rule,
                                bool input_missing) {
  budget.emission_count = delta * rate;
  // Summed in double: 60 frames of 1/60 s at 500/s give 500, not 499.
  const double total = static_cast<double>(delta) * static_cast<double>(rate) + budget.carry;
  int32_t whole = 0;
  if (input_missing || !(total > 0.0)) {
    budget.carry = 0.0;
  } else {
    const double truncated = std::trunc(total);
    whole = truncated >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(truncated);
    budget.carry = total - truncated;
  }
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
    if (!root || !find_component_by_pin_id(root, mf.connections[i])) continue;
    if (link.pin_type != PinTypeModifierFactor || !link.value) continue;
    const auto* snippet = static_cast<const ModifierSnippet*>(static_cast<const Resource*>(link.value));
    if (snippet->type != PinTypeModifierFactor || !snippet->params_buffer) continue;
    const std::string sub_name = fmt::format("{{Name}}_{0}", i);
    factor_params += replace_name_placeholder(snippet->paramsCode, sub_name);
    factor_calls += replace_name_placeholder(snippet->callCode, sub_name);
    resource.extra_buffers[sub_name] = BufferBinding::Whole(snippet->params_buffer);
  }
  resource.extra_blocks[params_key] = factor_params;
  resource.extra_blocks[transform_key] = factor_calls;
}

particleemitterfx::particleemitterfx(int32_t type_index, const std::string& name, const char* class_name,
                                     uint32_t block_size)
    : EngineComponent(type_index, name), class_name_(class_name), block_size_(block_size), node_(name, nullptr) {}

particleemitterfx::~particleemitterfx() { gpubufferRelease(buffer_); }

void particleemitterfx::Build() {
  {
    ScopedCvarBranch branch(&node_);
    RegisterVariables();
  }
  node_.owner = this;
  const std::string resource_name = fmt::format("{0}/{1}", class_name_, name);
  buffer_ = gpubufferCreate(resource_name, block_size_);
  resource_ = std::make_unique<ParticleModifierResource>(resource_name);
  init_particle_modifier_resource(*resource_, resource_name, std::string(), std::string(), buffer_);
  AddInputPins();
  output_ = AddOutputPin("modifier", PinTypeParticleModifier);
  output_->value = static_cast<Resource*>(resource_.get());
}

void particleemitterfx::InputChanged(int32_t) {
  InputsChanged();
  notify_output_changed(output_->id);
}

void particleemitterfx::PublishTexts(const std::string& call, const std::string& params, bool attach_buffer) {
  resource_->params_buffer = attach_buffer ? buffer_ : nullptr;
  // Same-length assignments reuse the strings' storage: nothing is allocated per frame.
  resource_->callCode = call;
  resource_->paramsCode = params;
}

void particleemitterfx::UploadBlock() {
  if (!buffer_ || !buffer_->cpu_data) return;
  gpubufferUploadNow(buffer_, 0, buffer_->size, buffer_->cpu_data.get());
  buffer_->dirty = false;
}
