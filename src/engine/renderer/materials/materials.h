#pragma once
// The global lookup textures and the fifteen root materials, made by materialsInit at
// start-up after deferredInit().
// - Lookup textures, in this order: "LTC1" and "LTC2" (64 x 64 rgba32f, the compiled-in
//   area-light tables of ltc_tables.h), "BRDF" (256 x 256 rg16f, the file
//   "internal/brdf_256_256_halffloat.raw"), "noiseR" (256 x 256 r8) and "noiseRGBA"
//   (256 x 256 rgba8) from the seeded xorshift generator, and "BlueNoiseArray" (128 x 128,
//   16 layers, rgba8, layer i from "internal/textures/bluenoise/128/LDR_RGBA_{i}.png").
//   A missing or malformed data file is logged and leaves its texture (or layer) zero.
//   They live as long as the device; when it goes away they are forgotten, and the next
//   materialsInit makes them again.
// - materialsInit also registers them (with the gradient and curve textures) as the
//   graphics layer's default textures (engine/api/default_textures.h), so every program
//   that declares one of them gets it bound: "s_NoiseR", "s_NoiseRGBA", "s_LTC1",
//   "s_LTC2", "s_BRDF", "s_Gradients", "s_Curves" and "s_BlueNoise", in that order.
// - Roots (RootMaterialRegistry, material.h) are built once per process, on the first
//   materialsInit (or materialsBuildRoots); they need no device.
// - The core's material variables reach materials through its hooks (material.h's
//   materialFindUnderRoot and materialName, which start-up hands over).
// Main thread only.
#include <cstdint>
#include <vector>

#include "engine/api/shader/shader_precompile.h"

void materialsInit();
// The first half of materialsInit: the lookup textures on the current device (once per
// device) and their default-texture sources.
void materialsCreateLookupTextures();
// The fifteen roots, built and registered in their fixed order; roots already
// registered under a name keep their place.
void materialsBuildRoots();
// Appends the stages materialsBuildRoots would build now, in its order, so start-up can
// compile them ahead (shader_precompile.h).
void materialsAppendShaderRequests(std::vector<ShaderStageRequest>& requests);

namespace GFXAPI {
struct Texture;
struct TextureArray;
}  // namespace GFXAPI

// The lookup texture of that name ("LTC1", "LTC2", "BRDF", "noiseR", "noiseRGBA");
// null until materialsInit has made it.
GFXAPI::Texture* materialsGetLookupTexture(const char* name);
// The "BlueNoiseArray" array texture; null until materialsInit has made it.
GFXAPI::TextureArray* materialsGetBlueNoiseArray();

// The texels of "noiseR" (one byte each) and "noiseRGBA" (four), 256 x 256, row 0
// first, from the shared xorshift generator seeded with its fixed seeds.
void materialsMakeNoise(std::vector<uint8_t>& noise_r, std::vector<uint8_t>& noise_rgba);
