#include "engine/renderer/materials.h"

#include "engine/renderer/material.h"

// Materials do not exist yet: nothing to create, only the variables' way to them.
void materialsInit() { material_install_variable_resolver(); }

// The lookup textures are not made yet: none exists.
GFXAPI::Texture* materialsGetLookupTexture(const char*) { return nullptr; }
GFXAPI::TextureArray* materialsGetBlueNoiseArray() { return nullptr; }
