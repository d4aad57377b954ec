#pragma once
// Textures found by their debug names, for tools that let a person pick one by name
// (the editor's texture preview). Names are not unique: a lookup answers the first match
// in the texture map's iteration order, which has no other meaning. Main thread only.
#include <string>

namespace GFXAPI {
struct TextureImage;
}

// The first record whose debug name is exactly name (an empty name finds a texture
// named ""); null when there is none.
GFXAPI::TextureImage* txtFindByDebugName(const std::string& name);
