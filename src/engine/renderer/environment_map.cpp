/*
 * Makes small preview images by resampling a source image. imgCreateThumbnail maps each output
 * pixel centre back to source coordinates, and resample blends four source pixels or copies the
 * nearest one, depending on the pixel type. Both rely on output_type for the format written.
 */
#include "engine/renderer/environment_map.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "system/timer.h"

namespace {

constexpr uint32_t kFaceSize = 1024;
constexpr uint32_t kThumbnailWidth = 64;

bool is_float_type(GFXAPI::ImageType type) { return type == GFXAPI::IMG_RGB32F || type == GFXAPI::IMG_RGBA32F; }

// Channels of the types whose bytes are blended one by one.
int byte_channels(GFXAPI::ImageType type) {
  switch (type) {
    case GFXAPI::IMG_RGBA8: return 4;
    case GFXAPI::IMG_RGB8: return 3;
    case GFXAPI::IMG_RG8: return 2;
    case GFXAPI::IMG_R8: return 1;
    // Zero also reads as false in resample, which sends such a type to the nearest-pixel copy.
    default: return 0;
  }
}

GFXAPI::ImageType output_type(GFXAPI::ImageType type) {
  return is_float_type(type) ? GFXAPI::IMG_RGBA16F : type;
}

// Writes the source sampled bilinearly at (fx, fy) (pixel centres at .5, clamped at the
// edges) into dst, one pixel of output_type(source type). Types that cannot be blended
// take the nearest pixel.
void resample(const GFXAPI::Image& src, float fx, float fy, uint8_t* dst) {
  // Shrinking 128 columns to 64 gives the first pixel fx = 1.0, so x = 0.5, x0 = 0, x1 = 1 and tx
  // = 0.5: an even mix of columns 0 and 1.
  const float x = std::clamp(fx - 0.5f, 0.0f, static_cast<float>(src.width - 1));
  const float y = std::clamp(fy - 0.5f, 0.0f, static_cast<float>(src.height - 1));
  const uint32_t x0 = static_cast<uint32_t>(x), y0 = static_cast<uint32_t>(y);
  // At the last column or row both neighbours are the same pixel, so no read leaves the image.
  const uint32_t x1 = std::min(x0 + 1, src.width - 1), y1 = std::min(y0 + 1, src.height - 1);
  const float tx = x - static_cast<float>(x0), ty = y - static_cast<float>(y0);
  const float weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
  const uint32_t xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
  const size_t pixel_bytes = src.RowBytes() / src.width;

  if (is_float_type(src.type)) {
    const int channels = src.type == GFXAPI::IMG_RGB32F ? 3 : 4;
    // Three-channel sources have no alpha to add, so it starts at 1; the output has four channels
    // either way.
    float sum[4] = {0, 0, 0, channels == 3 ? 1.0f : 0.0f};
    for (int k = 0; k < 4; ++k) {
      const auto* p = reinterpret_cast<const float*>(src.pixels + ys[k] * src.RowBytes() + xs[k] * pixel_bytes);
      for (int c = 0; c < channels; ++c) sum[c] += weights[k] * p[c];
    }
    auto* out = reinterpret_cast<uint16_t*>(dst);
    for (int c = 0; c < 4; ++c) out[c] = imgFloatToHalf(sum[c]);
    return;
  }
  if (const int channels = byte_channels(src.type)) {
    for (int c = 0; c < channels; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += weights[k] * src.pixels[ys[k] * src.RowBytes() + xs[k] * pixel_bytes + c];
      dst[c] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
    }
    return;
  }
  const uint32_t nx = std::min(static_cast<uint32_t>(fx), src.width - 1);
  const uint32_t ny = std::min(static_cast<uint32_t>(fy), src.height - 1);
  std::memcpy(dst, src.pixels + ny * src.RowBytes() + nx * pixel_bytes, pixel_bytes);
}

bool usable(const GFXAPI::Image& image) { return image.pixels && image.width > 0 && image.height > 0; }

}  // namespace

// The width is fixed at 64 whatever the height, so the aspect ratio is not kept. Returns null for
// an unusable source, a zero height or a failed allocation.
GFXAPI::ImagePtr imgCreateThumbnail(const GFXAPI::Image& image, uint32_t height) {
  if (!usable(image) || height == 0) return nullptr;
  GFXAPI::ImagePtr thumbnail = imgCreate(kThumbnailWidth, height, output_type(image.type));
  if (!thumbnail || !thumbnail->pixels) return nullptr;
  // Taken from the thumbnail, not the source: an RGB32F pixel has 12 bytes, its RGBA16F output 8.
  const size_t pixel_bytes = thumbnail->RowBytes() / thumbnail->width;
  const float scale_x = static_cast<float>(image.width) / kThumbnailWidth;
  const float scale_y = static_cast<float>(image.height) / static_cast<float>(height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < kThumbnailWidth; ++x) {
      resample(image, (x + 0.5f) * scale_x, (y + 0.5f) * scale_y,
               thumbnail->pixels + y * thumbnail->RowBytes() + x * pixel_bytes);
    }
  }
  return thumbnail;
}
