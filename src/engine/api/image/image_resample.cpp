/*
 * Resamples float RGB images at given positions and builds fixed-width previews that way.
 * imgCreateThumbnail makes the destination, gets a grid of positions and hands both to
 * imgResampleBilinear, which checks types and sizes before it writes, then samples each row piece
 * by piece into a float buffer that write_samples converts to the destination type. The sampling
 * and writing helpers check none of this themselves, so they depend on those tests running first.
 */
#include "engine/api/image/image_resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "system/log.h"

namespace {

using GFXAPI::Image;
using Rgba = std::array<float, 4>;

// Non-zero sides matter because sample_bilinear computes width - 1 and height - 1 unsigned.
bool readable_source(const Image& image) {
  return image.pixels && image.width > 0 && image.height > 0 && image.type == GFXAPI::IMG_RGB32F;
}

// Must list only types write_samples can store; it treats whatever is not rgb32f as halves.
bool writable_destination(GFXAPI::ImageType type) {
  return type == GFXAPI::IMG_RGBA16F || type == GFXAPI::IMG_RGB16F || type == GFXAPI::IMG_RGB32F;
}

// A NaN of either sign is the one quiet NaN half, whatever its payload.
uint16_t to_half(float value) { return std::isnan(value) ? uint16_t{0x7e00} : imgFloatToHalf(value); }

Rgba sample_bilinear(const Image& source, float x, float y) {
  // Positions are meant to lie on the image; anything else (NaN included) is held to its
  // edge so the reads below stay inside the pixels.
  const float last_x = static_cast<float>(source.width - 1);
  const float last_y = static_cast<float>(source.height - 1);
  // Written as a negation because NaN fails every ordered comparison; x < 0 would let it through.
  if (!(x >= 0.0f)) x = 0.0f;
  if (!(y >= 0.0f)) y = 0.0f;
  x = std::min(x, last_x);
  y = std::min(y, last_y);
  // The float edge can round up past the real one: 16777219 becomes 16777220, so the index is
  // lowered again after truncation.
  const uint32_t x0 = std::min(static_cast<uint32_t>(x), source.width - 1);
  const uint32_t y0 = std::min(static_cast<uint32_t>(y), source.height - 1);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  // On the last column x1 equals x0, which keeps the right-hand reads inside the row.
  const uint32_t x1 = std::min(x0 + 1, source.width - 1);
  const uint32_t y1 = std::min(y0 + 1, source.height - 1);
  const auto* rgb = reinterpret_cast<const float*>(source.pixels);
  const float* p00 = rgb + (size_t{y0} * source.width + x0) * 3;
  const float* p10 = rgb + (size_t{y0} * source.width + x1) * 3;
  const float* p01 = rgb + (size_t{y1} * source.width + x0) * 3;
  const float* p11 = rgb + (size_t{y1} * source.width + x1) * 3;
  Rgba out{0.0f, 0.0f, 0.0f, 1.0f};
  // Blends across x first, then y: x = 2.25 takes 0.75 of column 2 and 0.25 of column 3.
  for (int c = 0; c < 3; ++c)
    out[c] = (1.0f - fy) * ((1.0f - fx) * p00[c] + fx * p10[c]) + fy * ((1.0f - fx) * p01[c] + fx * p11[c]);
  return out;
}

void write_samples(Image& destination, uint32_t first_sample, uint32_t row, const Rgba* samples, uint32_t count) {
  // The stride is the destination's own width, so columns beyond the requested samples stay
  // untouched.
  const size_t first = size_t{row} * destination.width + first_sample;
  if (destination.type == GFXAPI::IMG_RGB32F) {
    auto* out = reinterpret_cast<float*>(destination.pixels) + first * 3;
    for (uint32_t i = 0; i < count; ++i) std::memcpy(out + size_t{i} * 3, samples[i].data(), 3 * sizeof(float));
    return;
  }
  const uint32_t channels = destination.type == GFXAPI::IMG_RGBA16F ? 4 : 3;
  auto* out = reinterpret_cast<uint16_t*>(destination.pixels) + first * channels;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t c = 0; c < channels; ++c) out[size_t{i} * channels + c] = to_half(samples[i][c]);
}

}  // namespace

GFXAPI::ImageType imgResampleOutputType(GFXAPI::ImageType source_type) {
  // Other types pass through, so the answer may be one the resampler refuses: rgba8 stays rgba8.
  return source_type == GFXAPI::IMG_RGB32F || source_type == GFXAPI::IMG_RGBA32F ? GFXAPI::IMG_RGBA16F : source_type;
}

bool imgResampleBilinear(GFXAPI::Image& destination, uint32_t samples, uint32_t rows, const GFXAPI::Image& source,
                         std::span<const float> positions) {
  if (!readable_source(source)) {
    LOG_ERROR("Cannot resample a %ux%u image of type %s: only rgb32f images are read", source.width, source.height,
              GFXAPI::imgGetInternalImageTypeName(source.type));
    return false;
  }
  if (!destination.pixels || !writable_destination(destination.type) || destination.width < samples ||
      destination.height < rows) {
    LOG_ERROR("Cannot resample %ux%u samples into a %ux%u image of type %s", samples, rows, destination.width,
              destination.height, GFXAPI::imgGetInternalImageTypeName(destination.type));
    return false;
  }
  // Two floats make a position and an odd last one is ignored, so 5 floats count as 2 positions.
  if (positions.size() / 2 < size_t{samples} * rows) {
    LOG_ERROR("Cannot resample %ux%u samples from %zu positions", samples, rows, positions.size() / 2);
    return false;
  }
  std::vector<Rgba> buffer(std::min(samples, ImgResampleRowSamples));
  for (uint32_t row = 0; row < rows; ++row) {
    // Positions are packed by samples, not by the destination's width.
    const float* row_positions = positions.data() + size_t{row} * samples * 2;
    for (uint32_t first = 0; first < samples; first += ImgResampleRowSamples) {
      // 10000 samples go as pieces of 8192 and 1808.
      const uint32_t count = std::min(ImgResampleRowSamples, samples - first);
      for (uint32_t i = 0; i < count; ++i) {
        const float* p = row_positions + size_t{first + i} * 2;
        buffer[i] = sample_bilinear(source, p[0], p[1]);
      }
      write_samples(destination, first, row, buffer.data(), count);
    }
  }
  return true;
}

std::vector<float> imgThumbnailPositions(uint32_t width, uint32_t height, uint32_t rows) {
  rows = std::max(rows, 1u);
  // A source 128 wide steps by 2, so the columns land on 0, 2 and so on up to 126.
  const float step_x = static_cast<float>(width) / static_cast<float>(ImgThumbnailWidth);
  const float step_y = static_cast<float>(height) / static_cast<float>(rows);
  std::vector<float> positions;
  positions.reserve(size_t{ImgThumbnailWidth} * rows * 2);
  float y = 0.0f;
  for (uint32_t j = 0; j < rows; ++j, y += step_y) {
    // x restarts on each row, so rounding from the repeated additions does not build up from row
    // to row.
    float x = 0.0f;
    for (uint32_t k = 0; k < ImgThumbnailWidth; ++k, x += step_x) {
      positions.push_back(x);
      positions.push_back(y);
    }
  }
  return positions;
}

GFXAPI::ImagePtr imgCreateThumbnail(const GFXAPI::Image& image, uint32_t height) {
  if (!readable_source(image)) {
    LOG_ERROR("Cannot make a thumbnail of a %ux%u image of type %s: only rgb32f images are read", image.width,
              image.height, GFXAPI::imgGetInternalImageTypeName(image.type));
    return nullptr;
  }
  // The same raised row count goes to the image, the positions and the resampler, so a height of 0
  // gives one consistent row.
  const uint32_t rows = std::max(height, 1u);
  GFXAPI::ImagePtr thumbnail = imgCreate(ImgThumbnailWidth, rows, imgResampleOutputType(image.type));
  if (!thumbnail || !thumbnail->pixels) return nullptr;  // imgCreate logged it
  const std::vector<float> positions = imgThumbnailPositions(image.width, image.height, rows);
  if (!imgResampleBilinear(*thumbnail, ImgThumbnailWidth, rows, image, positions)) return nullptr;
  return thumbnail;
}
