#pragma once
// Lookup textures and built-in root materials, created once after deferredInit(); the
// material variables of the core find materials from then on.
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
