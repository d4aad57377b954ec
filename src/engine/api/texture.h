#pragma once
// Textures: the images components hold by integer id.
#include <cstdint>
#include <string>

#include "engine/api/image_types.h"

namespace GFXAPI {

struct Image;

// The handle components hold; id 0 means no GPU image.
struct Texture {
  int32_t id = 0;
  int32_t layers = 1;  // 6 for a cube
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t depth = 1;
  int32_t mips = 1;
  int32_t kind = 1;  // 1 2D, 2 cube, 3 volume
  ImageType type = 0;
  bool srgb_content = false;
  bool srgb = false;
  std::string name;
};

}  // namespace GFXAPI

// A new texture of one mip level (6 layers for a cube). Stands in for the texture
// table until it exists: the handle is filled in, but no GPU image is made (id 0).
GFXAPI::Texture* txtCreate(const std::string& name, int32_t kind, uint32_t width, uint32_t height,
                           GFXAPI::ImageType type);

// Uploads the whole image into one layer of the texture. Stands in for the transfer
// commands until they exist: nothing is uploaded.
void txtUpload(GFXAPI::Texture* texture, const GFXAPI::Image* image, int32_t layer);

// Uploads rows first_row to first_row + height - 1 of the image into the same rows of
// one layer of mip 0. Stands in for the transfer commands until they exist: nothing
// is uploaded.
void txtUploadRegion(int32_t id, int32_t layer, uint32_t first_row, uint32_t width, uint32_t height,
                     const GFXAPI::Image* image);

// Destroys a released texture's image; run when its frame slot comes round again.
void txtDestroyImage(int32_t id);
