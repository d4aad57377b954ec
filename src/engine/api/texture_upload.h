#pragma once
// Uploads of CPU images into textures. Main thread only.
#include <cstdint>

#include "engine/api/image.h"
#include "engine/api/texture.h"

// Uploads the whole image into one layer of the texture.
void txtUpload(GFXAPI::Texture* texture, const GFXAPI::Image* image, int32_t layer);
// Uploads rows first_row .. first_row + height - 1 of the image into the same rows of
// one layer of mip 0.
void txtUploadRegion(int32_t id, int32_t layer, uint32_t first_row, uint32_t width, uint32_t height,
                     const GFXAPI::Image* image);
