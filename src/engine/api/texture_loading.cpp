#include "engine/api/texture_loading.h"

#include <vector>

#include "engine/api/image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_upload.h"
#include "engine/renderer/environment_map.h"

GFXAPI::Texture* txtLoad(const std::string& name, const std::string& path) {
  GFXAPI::ImagePtr image = GFXAPI::imgLoad(path);
  if (!image) return nullptr;
  GFXAPI::Texture* texture =
      txtCreateWithMips(name, GFXAPI::TEXTURE_KIND_2D, image->width, image->height, image->type);
  if (!texture) return nullptr;
  txtUpload(texture, image.get(), 0);
  if (image->type == GFXAPI::IMG_RGBA8 || image->type == GFXAPI::IMG_RGB8) {
    texture->srgb = true;
    texture->srgb_content = true;
  }
  return texture;
}

// Stands in for the prefiltered cube load: the faces are converted and uploaded into
// mip 0; the blurred mips are not filled yet.
GFXAPI::Texture* txtLoadCubemap(const std::string& name, const std::string& path) {
  GFXAPI::ImagePtr equirect = GFXAPI::imgLoadTypeHDR(path, GFXAPI::IMG_RGB32F);
  if (!equirect) return nullptr;
  std::vector<GFXAPI::ImagePtr> faces = ConvertEqurectToCubemap(*equirect);
  equirect.reset();
  if (faces.size() != 6 || !faces[0]) return nullptr;
  GFXAPI::Texture* cube = txtCreateWithMips(name, GFXAPI::TEXTURE_KIND_CUBE, faces[0]->width,
                                            faces[0]->height, faces[0]->type);
  if (!cube) return nullptr;
  for (int32_t face = 0; face < 6; ++face) {
    txtUpload(cube, faces[static_cast<size_t>(face)].get(), face);
    faces[static_cast<size_t>(face)].reset();
  }
  return cube;
}

// Stands in for the compute downsampler: the mips past 0 keep what they hold.
void txtGenerateMips(GFXAPI::Texture*) {}
