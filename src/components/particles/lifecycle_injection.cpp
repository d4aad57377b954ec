/*
 * Turns a container's modifier links into shader text and buffer bindings in one pass, in link
 * order. Each link is accepted only when its pin type and its value's head agree, then its texts
 * are appended with the instance name filled in. The name comes from the size of params_buffers,
 * so that vector is both a result and the counter, and an accepted link must push exactly one
 * entry, even a null one.
 */
#include "components/particles/lifecycle_injection.h"

#include <fmt/format.h>

#include "components/framework/snippet_templates.h"
#include "components/particles/particle_modifier_resource.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/engine_component.h"

namespace {

// The value's own head must agree with the pin it came through.
const Resource* head_of(const ModifierLink& link, int32_t type) {
  if (link.pin_type != type || !link.value) return nullptr;
  const auto* head = static_cast<const Resource*>(link.value);
  return head->type == type ? head : nullptr;
}

// A null buffer adds no binding, though its instance still keeps its number.
void bind_whole(BufferBindingMap& bindings, const std::string& name, const GpuBuffer* buffer) {
  if (buffer) bindings[name] = BufferBinding::Whole(buffer);
}

}  // namespace

ParticleLifecycleInjection particle_lifecycle_injection(const std::vector<ModifierLink>& links) {
  ParticleLifecycleInjection out;
  bool after_producer = false;
  for (const ModifierLink& link : links) {
    const std::string name = fmt::format("VM{0}", out.params_buffers.size());
    if (const Resource* head = head_of(link, PinTypeParticleModifier)) {
      const auto* resource = static_cast<const ParticleModifierResource*>(head);
      out.params += replace_name_placeholder(resource->paramsCode, name);
      out.transform += replace_name_placeholder(resource->callCode, name);
      for (const auto& [key, text] : resource->extra_blocks)
        out.extra_blocks[replace_name_placeholder(key, name)] = replace_name_placeholder(text, name);
      bind_whole(out.bindings, name, resource->params_buffer);
      for (const auto& [key, binding] : resource->extra_buffers)
        out.bindings[replace_name_placeholder(key, name)] = binding;
      out.params_buffers.push_back(resource->params_buffer);
      out.birth_try_calls += resource->birth_try_calls;
      after_producer = true;
    } else if (const Resource* factor_head = head_of(link, PinTypeModifierFactor)) {
      const auto* factor = static_cast<const ModifierSnippet*>(factor_head);
      out.params += replace_name_placeholder(factor->paramsCode, name);
      // For resource, factor, factor the line is added once, before the text of VM1. A skipped
      // link leaves the flag alone, so a factor after it still gets the line.
      if (after_producer) out.transform += ParticleFactorPositionLine;
      out.transform += replace_name_placeholder(factor->callCode, name);
      bind_whole(out.bindings, name, factor->params_buffer);
      out.params_buffers.push_back(factor->params_buffer);
      after_producer = false;
    } else if (link.value && link.pin_type != PinTypeParticleModifier && link.pin_type != PinTypeModifierFactor) {
      // A link without a value is passed over silently.
      out.refused.push_back(link.output_name);
    }
  }
  return out;
}
