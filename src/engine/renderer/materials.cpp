#include "engine/renderer/materials.h"

#include <optional>

#include "engine/api/default_textures.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/core/gradient.h"
#include "engine/renderer/material.h"

namespace {

std::optional<TextureBinding> sampled_mip0(GFXAPI::Texture* texture, int32_t sampler_type) {
  if (!texture || !texture->id) return std::nullopt;
  return TextureBinding::SampledMip0(texture, sampler_type);
}

std::optional<TextureBinding> lookup_texture(const char* name, int32_t sampler_type) {
  return sampled_mip0(materialsGetLookupTexture(name), sampler_type);
}

// The default-texture sources; the table calls them when it is first filled on a device.
void register_default_textures() {
  defaultTextureRegister("s_NoiseR", [] { return lookup_texture("noiseR", GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0); });
  defaultTextureRegister("s_NoiseRGBA",
                         [] { return lookup_texture("noiseRGBA", GFXAPI::SAMPLER_LINEAR_REPEAT_MIP0); });
  defaultTextureRegister("s_LTC1", [] { return lookup_texture("LTC1", GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0); });
  defaultTextureRegister("s_LTC2", [] { return lookup_texture("LTC2", GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0); });
  defaultTextureRegister("s_BRDF", [] { return lookup_texture("BRDF", GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0); });
  // Programs may sample gradients and curves before any project made them: an empty
  // gradient texture and the curve texture are made then.
  defaultTextureRegister("s_Gradients", [] {
    if (!gradientGetTexture()) gradientBakeTexture({});
    return sampled_mip0(gradientGetTexture(), GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  });
  defaultTextureRegister("s_Curves", [] {
    if (!curveGetTexture()) curveUploadTexture();
    return sampled_mip0(curveGetTexture(), GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  });
  defaultTextureRegister("s_BlueNoise", []() -> std::optional<TextureBinding> {
    const GFXAPI::TextureArray* blue_noise = materialsGetBlueNoiseArray();
    if (!blue_noise || !blue_noise->id) return std::nullopt;
    TextureBinding binding;
    binding.image_type = blue_noise->type;
    binding.flags = TEXTURE_BINDING_SAMPLED;
    binding.layer = -1;
    binding.sampler_type = GFXAPI::SAMPLER_NEAREST_REPEAT_MIP0;
    binding.elements.push_back({blue_noise->id, 0});
    return binding;
  });
}

}  // namespace

// Materials do not exist yet: nothing to create beyond the default-texture sources and
// the material variables' way to materials.
void materialsInit() {
  register_default_textures();
  material_install_variable_resolver();
}

// The lookup textures are not made yet: none exists.
GFXAPI::Texture* materialsGetLookupTexture(const char*) { return nullptr; }
GFXAPI::TextureArray* materialsGetBlueNoiseArray() { return nullptr; }
