/*
 * Builds the bindings that go into binding maps: the texture factories share one helper and differ
 * only in flags, sampler type and mip, while buffer bindings come from a transient range or a
 * whole buffer.
 */
#include "engine/api/binding_map.h"

#include "engine/api/gpu_buffer.h"
#include "engine/api/texture.h"

namespace {

TextureBinding one_element(const GFXAPI::Texture* texture, int32_t flags, int32_t sampler_type, int32_t mip) {
  TextureBinding binding;
  binding.flags = flags;
  binding.sampler_type = sampler_type;
  // A null texture leaves the element list empty and the image type at -1.
  if (texture) {
    binding.image_type = texture->type;
    binding.elements.push_back({texture->id, mip});
  }
  return binding;
}

}  // namespace

TextureBinding TextureBinding::SampledAllMips(const GFXAPI::Texture* texture, int32_t sampler_type) {
  return one_element(texture, TEXTURE_BINDING_SAMPLED, sampler_type, -1);
}

TextureBinding TextureBinding::SampledMip0(const GFXAPI::Texture* texture, int32_t sampler_type) {
  return one_element(texture, TEXTURE_BINDING_SAMPLED, sampler_type, 0);
}

TextureBinding TextureBinding::StorageImage(const GFXAPI::Texture* texture, int32_t mip) {
  return one_element(texture, 0, 0, mip);
}

// The offset must stay within int32_t, where -1 marks CPU data.
BufferBinding::BufferBinding(const GpuTransientRange& range)
    : source(range.buffer), size(range.size), offset(static_cast<int32_t>(range.offset)) {}

BufferBinding BufferBinding::Whole(const GpuBuffer* buffer) {
  // Null gives {null, 0, 0}; with offset 0, IsCpuData() stays false.
  return {buffer, buffer ? static_cast<uint32_t>(buffer->size) : 0u, 0};
}
