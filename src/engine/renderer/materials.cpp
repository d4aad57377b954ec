#include "engine/renderer/materials.h"

// Materials do not exist yet: nothing to create.
void materialsInit() {}

// The lookup textures are not made yet: none exists.
GFXAPI::Texture* materialsGetLookupTexture(const char*) { return nullptr; }
GFXAPI::TextureArray* materialsGetBlueNoiseArray() { return nullptr; }
