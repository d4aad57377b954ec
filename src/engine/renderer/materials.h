#pragma once
// Lookup textures and built-in root materials, created once after deferredInit().
// materialsInit also registers the shared lookup tables as the graphics layer's default
// textures (engine/api/default_textures.h), so every program that declares one of them
// gets it bound: "s_NoiseR", "s_NoiseRGBA", "s_LTC1", "s_LTC2", "s_BRDF", "s_Gradients",
// "s_Curves" and "s_BlueNoise", in that order.
// It also gives the material variables of the core their way to materials.
void materialsInit();

namespace GFXAPI {
struct Texture;
struct TextureArray;
}  // namespace GFXAPI

// The lookup texture of that name ("LTC1", "LTC2", "BRDF", "noiseR", "noiseRGBA");
// null until materialsInit has made it.
GFXAPI::Texture* materialsGetLookupTexture(const char* name);
// The "BlueNoiseArray" array texture; null until materialsInit has made it.
GFXAPI::TextureArray* materialsGetBlueNoiseArray();
