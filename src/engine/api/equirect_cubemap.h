#pragma once
// Equirectangular maps to cube faces, on the CPU: image work beside the image code,
// used by the texture loader to make cubemaps from HDR maps (txtLoadCubemap).
// - Face i is meant for cube layer i (+X, -X, +Y, -Y, +Z, -Z) and its texel (x, y) holds
//   the direction a cube sampler maps to that texel. The map's row 0 is straight up
//   (+Y) and its last row straight down; its centre column looks along -Z and its
//   columns run towards +X (longitude atan2(x, -z)). Samples are bilinear, wrapping
//   round in longitude and clamped at the poles.
// - The faces are computed on the workers of a task arena made for the call (one
//   thread fewer than the hardware threads), one task per face; the call returns when
//   all six are done. The input stays with the caller.
// - Callable from any thread; nothing is shared between calls.
#include <cstdint>
#include <vector>

#include "engine/api/image/image.h"

// Edge of every face.
inline constexpr uint32_t EquirectCubemapFaceSize = 1024;

// Six faces of EquirectCubemapFaceSize squared: rgba16f for rgb32f and rgba32f input,
// else the input's own type. Empty (with an error) for an input it cannot read: no
// pixels, an empty size, or a type other than rgba8, rgb8, rgb32f, rgba32f, rgb16f and
// rgba16f.
std::vector<GFXAPI::ImagePtr> ConvertEqurectToCubemap(const GFXAPI::Image& image);
