#pragma once
// Textures made from image files: 2D textures from PNG or JPEG assets, cube maps from
// equirectangular Radiance files, and the filling of mip chains.
// - Loaders answer null on any failure (the image readers have logged why); the CPU
//   images they decode are released before they return.
// - Main thread only (the cube conversion runs its own workers and waits for them).
#include <string>

namespace GFXAPI {
struct Texture;
}

// A 2D texture with a full mip chain holding the image in mip 0; rgba8 and rgb8 images
// get both sRGB flags. The other mips are left for txtGenerateMips.
GFXAPI::Texture* txtLoad(const std::string& name, const std::string& path);
// A cube texture from an equirectangular Radiance file; null when the file cannot be read.
GFXAPI::Texture* txtLoadCubemap(const std::string& name, const std::string& path);
// Fills mips 1 and up of a 2D texture from mip 0.
void txtGenerateMips(GFXAPI::Texture* texture);
