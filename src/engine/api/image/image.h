#pragma once
// CPU images and image files.
// - `GFXAPI::Image` owns its pixel block: tightly packed rows, row 0 first, each pixel
//   of the type's byte size. Loaders and `imgCreate` hand out a unique owner; the
//   receiver drops it when done (texture loaders right after the upload), which frees
//   the pixels and the record together.
// - Loaders read asset names through the asset file access (base folder or data
//   pack); `imgSavePNG` takes a plain file path. Every loader answers null on any
//   failure with nothing left allocated, and never reads or writes outside its
//   buffers, whatever the file holds.
// - Nothing here keeps shared state: loaders, conversions and the PNG writer may run on
//   worker threads (parallel resource loading, recorded-frame writers).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/image/image_types.h"

struct DataFile;

namespace GFXAPI {

struct Image {
  uint8_t* pixels = nullptr;  // zero-filled at creation; null for the depth types 2 to 4
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 1;
  uint32_t layers = 1;
  ImageType type = 0;

  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image();

  size_t RowBytes() const;
  size_t SizeBytes() const;
};

using ImagePtr = std::unique_ptr<Image>;

// Loads a ".png" or ".jpg" asset (ending compared in any letter case) into an rgba8,
// r8 or r16f image; null on failure, and for any other ending without a message.
ImagePtr imgLoad(const std::string& path);
// Loads a Radiance ".hdr" asset as rgb32f (every caller passes IMG_RGB32F).
ImagePtr imgLoadTypeHDR(const std::string& path, ImageType type);

}  // namespace GFXAPI

// New image of depth 1 and 1 layer; a zero-filled pixel block except for the depth
// types; null (nothing left allocated) when the block cannot be allocated.
GFXAPI::ImagePtr imgCreate(uint32_t width, uint32_t height, GFXAPI::ImageType type);

// Converts a run of pixels between the few pairs the loaders need (equal types copy);
// the destination holds count pixels of its type. Other pairs log and write nothing.
void imgConvert(const void* src, GFXAPI::ImageType src_type, void* dst, GFXAPI::ImageType dst_type,
                size_t count);

// The PNG reader over an open asset stream. The reader's diagnostics are appended to
// messages (the last one says why a load failed).
GFXAPI::ImagePtr imgLoadPNG(DataFile* stream, std::vector<std::string>& messages);

// Writes 8-bit RGBA pixels as an 8-bit RGB PNG, last input row first (read-backs
// arrive bottom-up), dropping alpha. The file is written whole or not at all (a
// temporary file beside it, then renamed); a failure logs an error and answers false.
bool imgSavePNG(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height);

// IEEE 754 half floats: from a float rounded to nearest, ties away from zero; and back.
uint16_t imgFloatToHalf(float value);
float imgHalfToFloat(uint16_t half);
// The same conversion as the 32-bit word packed GPU data takes: the half in the low 16
// bits, the high 16 bits zero (NaN keeps its sign: 0x7E00 or 0xFE00).
inline uint32_t floatToHalf(float value) { return imgFloatToHalf(value); }
