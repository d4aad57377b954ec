#pragma once
// Texture bindings for passes that gather their images from framebuffers and shared
// targets. A missing texture (or one without an image) leaves its name out of the map;
// the context recording the pass then reports the name and skips the pass instead of
// binding nothing.
#include <cstdint>

#include "engine/api/binding_map.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"

namespace pass_textures {

// The texture attached at a slot, or null without a framebuffer.
inline GFXAPI::Texture* attached(const GFXAPI::Framebuffer* framebuffer, int32_t slot) {
  return framebuffer ? framebuffer->attachments[slot].texture : nullptr;
}

inline void put(TextureBindingMap& map, const char* name, const GFXAPI::Texture* texture,
                const TextureBinding& binding) {
  if (texture && texture->id) map[name] = binding;
}

// Mip 0 through the given sampler.
inline void sampled(TextureBindingMap& map, const char* name, const GFXAPI::Texture* texture, int32_t sampler) {
  if (texture && texture->id) map[name] = TextureBinding::SampledMip0(texture, sampler);
}

// Mip 0 as a storage image.
inline void storage(TextureBindingMap& map, const char* name, const GFXAPI::Texture* texture) {
  if (texture && texture->id) map[name] = TextureBinding::StorageImage(texture, 0);
}

// Every mip, filtered, black outside: how the voxel volumes are read.
inline void volume(TextureBindingMap& map, const char* name, const GFXAPI::Texture* texture) {
  if (texture && texture->id) map[name] = TextureBinding::SampledAllMips(texture, GFXAPI::SAMPLER_LINEAR_BORDER);
}

}  // namespace pass_textures
