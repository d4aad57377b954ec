#pragma once
// The small thumbnails of environment maps the editor shows (the cube faces come from
// engine/api/equirect_cubemap.h). The input is not freed; the answer belongs to the caller.

#include "engine/api/image/image.h"

// A new image 64 pixels wide and height rows, resampled bilinearly; rgb32f and
// rgba32f become rgba16f, other types keep theirs. Null for an empty input or height.
GFXAPI::ImagePtr imgCreateThumbnail(const GFXAPI::Image& image, uint32_t height);
