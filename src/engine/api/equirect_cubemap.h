#pragma once
// Equirectangular HDR maps to the six faces of a cube map, on the CPU: image work beside
// the image code, used by the texture loader to make cube textures (txtLoadCubemap).
// - Face i is cube layer i as the GPU samples it (+X, -X, +Y, -Y, +Z, -Z). Face 0 looks
//   at the map's centre column, face 1 at its first and last columns (longitude ±π),
//   faces 4 and 5 at the quarter and three-quarter columns, face 2 (+Y) at the first
//   row and face 3 (-Y) at the last. Every face pixel is a bilinear sample of the map at
//   the position cubemap_face_positions gives it (image_resample.h).
// - The faces are computed in a task arena made for the call, one task per face; the
//   calling thread works in it too and returns when all six are done, so the arena's
//   threads are never shared with the program's other arenas. The source stays with
//   the caller; it is only read.
// - Callable from any thread; nothing is shared between calls.
#include <cstdint>
#include <vector>

#include "engine/api/image/image.h"

// Edge of every face.
inline constexpr uint32_t EquirectCubemapFaceSize = 1024;

// Where every pixel of face `face` (0 to 5) samples a width x height map: pairs (x, y)
// in map pixels, EquirectCubemapFaceSize per row, row after row, formed in single
// precision from the face's yaw and pitch; all lie on the map. Empty for a face
// outside 0 to 5.
std::vector<float> cubemap_face_positions(int face, uint32_t width, uint32_t height);

// The work of one face: a new EquirectCubemapFaceSize square image of
// imgResampleOutputType, sampled from source. Null (with an error) for a source the
// resampler refuses or a face outside 0 to 5.
GFXAPI::ImagePtr cubemap_face_from_equirect(const GFXAPI::Image& source, int face);

// The six faces, 0 to 5, rgba16f, of an rgb32f map. Empty, with an error, for any other
// type or an image without pixels, and when a face cannot be allocated: never part of a
// cube. slots is the arena's thread count, the calling thread's included; 0 means one
// fewer than the hardware threads (at least 1), always lowered to what the process's
// task scheduler allows.
std::vector<GFXAPI::ImagePtr> ConvertEqurectToCubemap(const GFXAPI::Image& image, int slots = 0);
