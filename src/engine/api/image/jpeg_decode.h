#pragma once
// JPEG decoding through the packaged stb_image, kept in a file of its own so that its
// build flags stay apart from the rest of the image code. Both calls first walk the
// file's markers and refuse damage the decoder would follow outside its tables.
#include <cstddef>
#include <cstdint>

namespace GFXAPI {

// Decodes JPEG bytes to tightly packed rgba8 rows, top row first, in a block from
// malloc (released with std::free). Null on failure, with `reason` set.
uint8_t* jpegDecodeRGBA8(const uint8_t* data, size_t size, int& width, int& height, const char*& reason);

// The frame size the JPEG names, read from its headers only. False when there is none
// or the markers are damaged.
bool jpegReadSize(const uint8_t* data, size_t size, int& width, int& height);

}  // namespace GFXAPI
