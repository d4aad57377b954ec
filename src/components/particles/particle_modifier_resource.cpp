#include "components/particles/particle_modifier_resource.h"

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
}
