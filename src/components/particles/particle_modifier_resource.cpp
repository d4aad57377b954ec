/*
 * Supplies the publishing description shared by emitters and particle modifiers, and a function
 * that resets a particle resource to a given name, texts and buffer.
 */
#include "components/particles/particle_modifier_resource.h"

#include "engine/core/engine_component.h"

namespace {
// Returned through the base type, but the static_casts in the resource() accessors of emitters and
// modifiers rely on the object being a ParticleModifierResource.
std::unique_ptr<ModifierSnippet> make_particle_resource(const std::string& name) {
  return std::make_unique<ParticleModifierResource>(name);
}
}  // namespace

const PublisherFamily kParticleProducerFamily{PinTypeParticleModifier, "modifier",
                                              PublisherNameOrder::ClassThenComponent, make_particle_resource};

void init_particle_modifier_resource(ParticleModifierResource& resource, const std::string& name,
                                     const std::string& call_text, const std::string& params_text,
                                     GpuBuffer* params_buffer) {
  resource.type = 11;
  resource.name = name;
  resource.callCode = call_text;
  resource.paramsCode = params_text;
  resource.params_buffer = params_buffer;
  resource.extra_buffers.clear();
  resource.extra_blocks.clear();
  resource.birth_try_calls = 0;
}
