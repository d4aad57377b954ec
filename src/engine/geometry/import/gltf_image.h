#pragma once
// The textures of a glTF file's images.
// - An image stored in the file (a buffer view or a data URI) is decoded from memory:
//   PNG, or JPEG, which most binary files carry; any other format, or damaged bytes,
//   give no texture. Such textures are made anew on every load, once per buffer view:
//   images that share a view share its texture, named after the first of them.
// - An image given by URI is the file named by the decoded last URI component in the
//   model's own folder ("textures/my%20wall.png" of "models/robot.gltf" is
//   "models/my wall.png"). A decoded name that could leave the folder or name nothing
//   (gltf_image_file_name_is_safe), or a symbolic link that leads out of the folder,
//   gives no texture and opens nothing. Loaded files are kept in GltfTextureCache under
//   the image's resource name for the whole run, and a later load of that name takes
//   the cached texture.
// - Every texture gets its mips generated and the resource name.
// Main thread only (textures are made and uploaded).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace GFXAPI {
struct Texture;
}
namespace gltfp {
struct Document;
}

// Resource name -> texture loaded from an image file; filled, never emptied.
extern std::map<std::string, GFXAPI::Texture*> GltfTextureCache;

// Buffer view -> the texture decoded from it, for one load of one file.
using GltfViewTextures = std::map<int32_t, GFXAPI::Texture*>;

// The texture of image `index` of the file at `path` (asset-relative), named `name`;
// null when there is none (logged, except for an image with neither bytes nor URI).
// view_textures holds what this load of the file has decoded from its buffer views.
GFXAPI::Texture* gltf_image_texture(const gltfp::Document& file, const std::string& path, size_t index,
                                    const std::string& name, GltfViewTextures& view_textures);

// Test hook: forget the cached textures (they are not released).
void gltf_image_cache_reset_for_tests();
