#pragma once
// Textures: the images components hold by integer id.
#include <cstdint>

namespace GFXAPI {
struct Texture;
}

// Destroys a released texture's image; run when its frame slot comes round again.
void txtDestroyImage(int32_t id);
