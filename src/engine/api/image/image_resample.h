#pragma once
// Bilinear resampling of HDR images at listed positions, and the small previews of
// environment maps made with it (the cube faces of equirect_cubemap.h use it too).
// - Only rgb32f sources are read: that is what the Radiance loader gives. Anything else,
//   or an image without pixels, is refused with an error and nothing is written.
// - Positions are pairs (x, y) in source pixel units, column after column within a row,
//   rows one after another. A sample reads the 2x2 pixels at and after its truncated
//   position, those past the last column or row lowered onto it, so no position reads
//   outside the source.
// - Pixels go to the destination a row at a time through a buffer of at most
//   ImgResampleRowSamples samples; longer rows are done in pieces.
// - Pure functions of their arguments: callable from any thread, several at once as long
//   as each writes its own destination.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/api/image/image.h"

// Width of every environment-map thumbnail.
inline constexpr uint32_t ImgThumbnailWidth = 64;
// Samples of the resampler's row buffer.
inline constexpr uint32_t ImgResampleRowSamples = 8192;

// The type resampled images are made with: rgba16f for rgb32f and rgba32f sources, else
// the source's own type.
GFXAPI::ImageType imgResampleOutputType(GFXAPI::ImageType source_type);

// Fills samples 0 .. samples - 1 of rows 0 .. rows - 1 of destination with the source
// sampled bilinearly at positions (two floats per sample; alpha is 1). The destination
// may be rgba16f or rgb16f (halves rounded to nearest, ties away from zero; NaN is
// 0x7E00) or rgb32f. False, with an error and nothing written, for a source that is not
// rgb32f or has no pixels, another destination type, a destination smaller than
// samples x rows, or fewer positions than samples x rows.
bool imgResampleBilinear(GFXAPI::Image& destination, uint32_t samples, uint32_t rows, const GFXAPI::Image& source,
                         std::span<const float> positions);

// Where the thumbnail's pixels sample a width x height source: column k at
// k x (width / 64) and row j at j x (height / rows), each step added up from 0 in single
// precision. rows 0 is taken as 1.
std::vector<float> imgThumbnailPositions(uint32_t width, uint32_t height, uint32_t rows);

// A new image ImgThumbnailWidth pixels wide and height rows (one row when height is 0,
// which the callers' height x 64 / width gives for maps more than 64 times wider than
// high), of imgResampleOutputType. Null, with an error, for a source the resampler
// refuses. The source stays with the caller; the answer belongs to the caller.
GFXAPI::ImagePtr imgCreateThumbnail(const GFXAPI::Image& image, uint32_t height);
