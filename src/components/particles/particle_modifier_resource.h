#pragma once
// What every emitter and particle modifier publishes on its "modifier" output (pin type
// 11) for a particle container to paste into its lifecycle program: a ModifierSnippet
// head (call text, params text, parameter buffer; all with "{Name}") and two maps the
// container also names after the producer's instance:
// - extra_buffers: bindings the producer's texts declare besides its parameter block
//   (binding names may hold "{Name}");
// - extra_blocks: define name -> GLSL text, for code that must carry the instance name
//   before the shader build inlines it (both may hold "{Name}").
// - birth_try_calls: how many claims through prt_birth_claim_try (a try that can find no
//   source) the call text makes; the container gives each a region of its try record.
// The producer owns the resource and every buffer it names; main thread only.
#include <cstdint>
#include <map>
#include <string>

#include "components/framework/modifier_snippet.h"
#include "components/framework/snippet_publisher.h"
#include "engine/api/binding_map.h"

struct ParticleModifierResource : ModifierSnippet {
  explicit ParticleModifierResource(std::string name) : ModifierSnippet(11, std::move(name)) {}

  BufferBindingMap extra_buffers;
  std::map<std::string, std::string> extra_blocks;
  uint32_t birth_try_calls = 0;
};

// What emitters and particle modifiers pass to their publisher core: the output
// "modifier", pin type 11, the class name first, a ParticleModifierResource as the value.
extern const PublisherFamily kParticleProducerFamily;

// Type 11, the name, the two texts and the buffer (may be null); both maps emptied and
// no try calls (a producer whose text makes some says so afterwards).
void init_particle_modifier_resource(ParticleModifierResource& resource, const std::string& name,
                                     const std::string& call_text, const std::string& params_text,
                                     GpuBuffer* params_buffer);
