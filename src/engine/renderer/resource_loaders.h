#pragma once
// The renderer's loaders of file-backed resources, which start-up hands to the core's
// resources.json reader (the load_* rows of CoreHooks, engine/core/hooks.h):
// - textures: a decoded image becomes a texture with a full mip chain; 8-bit colour
//   images are marked sRGB.
// - environment maps: a prefiltered cube from an equirectangular HDR file
//   (txtLoadCubemap), and a thumbnail 64 pixels wide for the editor.
// - model files: the model importer's object (entLoadLWO); scene files: the glTF
//   reader (cgltf_load_file).
// Main thread only.
#include <string>

namespace GFXAPI {
struct Image;
struct Texture;
}  // namespace GFXAPI

// The texture of a decoded image (the image stays the caller's); null when none can be
// made.
GFXAPI::Texture* resourceLoadTexture(const std::string& name, GFXAPI::Image* image);
// The editor's thumbnail of an environment map file; null when none can be made.
GFXAPI::Texture* resourceLoadEnvironmentMapThumbnail(const std::string& name, const std::string& path);
