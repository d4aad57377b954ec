/*
 * Turns images into GPU textures: one path uploads an image the caller has decoded and fills in
 * its mip chain, the other reads an HDR file, shrinks it and uploads the small copy without
 * generating mips.
 */
#include "engine/renderer/resource_loaders.h"

#include <string>

#include "engine/api/image/image.h"
#include "engine/api/image/image_resample.h"
#include "engine/api/texture.h"
#include "engine/api/texture_loading.h"
#include "engine/api/texture_upload.h"
#include "engine/core/import/gltf_import.h"
#include "engine/core/import/model_load.h"

GFXAPI::Texture* resourceLoadTexture(const std::string& name, GFXAPI::Image* image) {
  GFXAPI::Texture* texture =
      txtCreateWithMips(name, GFXAPI::TEXTURE_KIND_2D, image->width, image->height, image->type);
  if (!texture) return nullptr;
  txtUpload(texture, image, 0);
  if (image->type == GFXAPI::IMG_RGBA8 || image->type == GFXAPI::IMG_RGB8) {
    texture->srgb = true;
    texture->srgb_content = true;
  }
  // Comes after the upload, because the smaller levels are made from level 0.
  txtGenerateMips(texture);
  return texture;
}

GFXAPI::Texture* resourceLoadEnvironmentMapThumbnail(const std::string& name, const std::string& path) {
  GFXAPI::ImagePtr full = GFXAPI::imgLoadTypeHDR(path, GFXAPI::IMG_RGB32F);
  if (!full) return nullptr;
  // Keeps the map's aspect ratio; a map more than 64 times wider than high gets 0 here,
  // which the thumbnail makes one row.
  const uint32_t rows = full->width ? full->height * ImgThumbnailWidth / full->width : 0;
  // At a thumbnail width of 64, a map of 2048 by 1024 gives 1024 * 64 / 2048 = 32 rows.
  GFXAPI::ImagePtr small = imgCreateThumbnail(*full, rows);
  // The full-size pixels are released before the texture is made, since the thumbnail is an image
  // of its own.
  full.reset();
  if (!small) return nullptr;
  GFXAPI::Texture* thumbnail =
      txtCreate(name + " Thumbnail", GFXAPI::TEXTURE_KIND_2D, small->width, small->height, small->type);
  if (thumbnail) txtUpload(thumbnail, small.get(), 0);
  return thumbnail;
}
