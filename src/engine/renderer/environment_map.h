#pragma once
// CPU-side image work for environment maps: the six cube faces of an equirectangular
// image and the small thumbnails the editor shows.
// - Neither function frees its input; each answers new images owned by the caller.
// - ConvertEqurectToCubemap runs its faces on worker threads and returns when all six
//   are done; call it from the main thread.
#include <vector>

#include "engine/api/image.h"

// Face i (for cube layer i: +X, -X, +Y, -Y, +Z, -Z) is 1024 x 1024, rgba16f for a float
// input (rgb32f, rgba32f), else of the input's type. Empty for an empty input.
std::vector<GFXAPI::ImagePtr> ConvertEqurectToCubemap(const GFXAPI::Image& equirect);
// A new image 64 pixels wide and height rows, resampled bilinearly; rgb32f and
// rgba32f become rgba16f, other types keep theirs. Null for an empty input or height.
GFXAPI::ImagePtr imgCreateThumbnail(const GFXAPI::Image& image, uint32_t height);
