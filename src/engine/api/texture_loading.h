#pragma once
// Textures made from image files, and their mip chains filled on the GPU.
// - txtLoad makes a 2D texture with a full mip chain from a PNG or JPEG asset, the image
//   in mip 0; callers run txtGenerateMips next. txtLoadCubemap makes a prefiltered cube
//   from an equirectangular Radiance file. Loaders answer null on any failure (the image
//   readers have logged why) and release the CPU images they decode before returning.
// - txtGenerateMips is the graphics layer's entry to the mip generator, a render pass
//   of the renderer that start-up hands over (ApiHooks().generate_mips, engine/api/
//   hooks.h; the mip downsample pass). Without one it logs an error and leaves the
//   mips as they are.
// - GFXAPI::txtFilterCubemap fills mips 1 and up of an rgba16f cube with blurred copies of
//   mip 0 ("shaders/blurcube.comp"), one dispatch per mip and face with barriers on just
//   that mip and face; the blur grows linearly with the level. Every mip, down to one
//   texel, is written.
// - The cube filter's program is built at the first call that needs it and lives until
//   the device goes away (txtLoadingShutdown).
// - Main thread only (the cube conversion runs its own workers and waits for them).
#include <string>

namespace GFXAPI {
struct Texture;

// Fills mips 1 and up of a cube from its mip 0; the blur amount of mip m is step * m.
void txtFilterCubemap(GFXAPI::Texture* texture, float step);
}  // namespace GFXAPI

// A 2D texture with a full mip chain holding the image in mip 0; rgba8 and rgb8 images
// get both sRGB flags. The other mips are left for txtGenerateMips.
GFXAPI::Texture* txtLoad(const std::string& name, const std::string& path);
// A prefiltered cube texture (1024 x 1024 faces, full mip chain) from an equirectangular
// Radiance file; null when the file cannot be read or converted.
GFXAPI::Texture* txtLoadCubemap(const std::string& name, const std::string& path);
// Fills mips 1 and up of a 2D texture from mip 0 through the mip generator hook.
void txtGenerateMips(GFXAPI::Texture* texture);

// Forgets the cube filter's program (the device is going away).
void txtLoadingShutdown();
