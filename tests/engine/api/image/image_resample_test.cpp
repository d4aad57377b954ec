// The bilinear resampler and environment-map thumbnails: samples against hand-worked
// values in every destination type, edges read without going past the image, rows
// longer than the row buffer, the half rounding of what it writes, the thumbnail's
// positions and sizes, and every source it must refuse.
#include "engine/api/image/image_resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "support/image_test_util.h"

namespace {

using GFXAPI::Image;
using GFXAPI::ImagePtr;

class ImageResample : public imagetest::ImageFileTest {};

// An rgb32f image whose pixel (x, y) is f(x, y).
template <typename F>
ImagePtr rgb_image(uint32_t width, uint32_t height, F f) {
  ImagePtr image = imgCreate(width, height, GFXAPI::IMG_RGB32F);
  auto* rgb = reinterpret_cast<float*>(image->pixels);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const std::array<float, 3> value = f(x, y);
      std::memcpy(rgb + (size_t{y} * width + x) * 3, value.data(), sizeof(value));
    }
  return image;
}

// Channel c of pixel (x, y) of an rgb32f, rgb16f or rgba16f image, as a float.
float channel(const Image& image, uint32_t x, uint32_t y, int c) {
  const size_t index = size_t{y} * image.width + x;
  if (image.type == GFXAPI::IMG_RGB32F) return reinterpret_cast<const float*>(image.pixels)[index * 3 + c];
  const int channels = image.type == GFXAPI::IMG_RGBA16F ? 4 : 3;
  return imgHalfToFloat(reinterpret_cast<const uint16_t*>(image.pixels)[index * channels + c]);
}

uint16_t half_bits(const Image& image, uint32_t x, uint32_t y, int c) {
  return reinterpret_cast<const uint16_t*>(image.pixels)[(size_t{y} * image.width + x) * 4 + c];
}

// A 3x2 source: red and green are linear and bilinear in x and y (so interpolation is
// exact), blue is an arbitrary table that shows each of the four weights.
ImagePtr three_by_two() {
  const float blue[2][3] = {{1, 4, 2}, {8, 0, 16}};
  return rgb_image(3, 2, [&](uint32_t x, uint32_t y) {
    return std::array<float, 3>{x + 10.0f * y, static_cast<float>(x * y), blue[y][x]};
  });
}

TEST_F(ImageResample, SamplesMatchHandWorkedValuesInEveryDestinationType) {
  struct Row {
    const char* what;
    float x, y;
    float rgb[3];
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Row rows[] = {
      {"first pixel", 0, 0, {0, 0, 1}},
      {"between four pixels", 1.5f, 0.25f, {4.0f, 0.375f, 4.25f}},
      {"last column, between rows", 2, 0.5f, {7, 1, 9}},
      {"last row, between columns", 0.5f, 1, {10.5f, 0.5f, 4}},
      {"last pixel", 2, 1, {12, 2, 16}},
      {"past the image is held to its corner", 5, 7, {12, 2, 16}},
      {"before the image is held to its start", -1, -3, {0, 0, 1}},
      {"NaN is held to the start", nan, nan, {0, 0, 1}},
  };
  const uint32_t samples = std::size(rows);
  // Two rows, the second with the positions reversed, into an image wider than the
  // samples: what lies past them must stay as it was.
  std::vector<float> positions;
  for (int r = 0; r < 2; ++r)
    for (uint32_t i = 0; i < samples; ++i) {
      const Row& row = rows[r == 0 ? i : samples - 1 - i];
      positions.insert(positions.end(), {row.x, row.y});
    }
  const ImagePtr source = three_by_two();
  for (GFXAPI::ImageType type : {GFXAPI::IMG_RGB32F, GFXAPI::IMG_RGB16F, GFXAPI::IMG_RGBA16F}) {
    SCOPED_TRACE(GFXAPI::imgGetInternalImageTypeName(type));
    ImagePtr destination = imgCreate(samples + 2, 3, type);
    std::memset(destination->pixels, 0x55, destination->SizeBytes());
    ASSERT_TRUE(imgResampleBilinear(*destination, samples, 2, *source, positions));
    for (int r = 0; r < 2; ++r)
      for (uint32_t i = 0; i < samples; ++i) {
        const Row& row = rows[r == 0 ? i : samples - 1 - i];
        for (int c = 0; c < 3; ++c) {
          const float want = type == GFXAPI::IMG_RGB32F ? row.rgb[c] : imgHalfToFloat(imgFloatToHalf(row.rgb[c]));
          EXPECT_EQ(channel(*destination, i, r, c), want) << row.what << ", row " << r << ", channel " << c;
        }
        if (type == GFXAPI::IMG_RGBA16F) {
          EXPECT_EQ(half_bits(*destination, i, r, 3), 0x3c00) << row.what;
        }
      }
    const size_t pixel_bytes = destination->RowBytes() / destination->width;
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < destination->width; ++x) {
        if (x < samples && y < 2) continue;
        const uint8_t* p = destination->pixels + (size_t{y} * destination->width + x) * pixel_bytes;
        for (size_t b = 0; b < pixel_bytes; ++b) ASSERT_EQ(p[b], 0x55) << "pixel " << x << "," << y << " was written";
      }
  }
}

// A row of 2 x 8192 + 100 samples is resampled in three pieces; each sample has its own
// position, so a piece written at the wrong offset, or not at all, shows.
TEST_F(ImageResample, RowsLongerThanTheBufferAreDoneInPieces) {
  const uint32_t samples = 2 * ImgResampleRowSamples + 100;
  const ImagePtr source = rgb_image(4, 3, [](uint32_t x, uint32_t y) {
    return std::array<float, 3>{static_cast<float>(x), static_cast<float>(y), 1.0f};
  });
  std::vector<float> positions;
  for (uint32_t row = 0; row < 2; ++row)
    for (uint32_t k = 0; k < samples; ++k)
      positions.insert(positions.end(), {static_cast<float>(k % 301) / 100.0f, static_cast<float>((k + row) % 9) / 4.0f});
  ImagePtr destination = imgCreate(samples, 2, GFXAPI::IMG_RGB32F);
  ASSERT_TRUE(imgResampleBilinear(*destination, samples, 2, *source, positions));
  for (uint32_t row = 0; row < 2; ++row)
    for (uint32_t k = 0; k < samples; ++k) {
      const float* p = &positions[(size_t{row} * samples + k) * 2];
      ASSERT_NEAR(channel(*destination, k, row, 0), p[0], 1e-5f) << "sample " << k << " of row " << row;
      ASSERT_NEAR(channel(*destination, k, row, 1), p[1], 1e-5f) << "sample " << k << " of row " << row;
      ASSERT_EQ(channel(*destination, k, row, 2), 1.0f) << "sample " << k << " of row " << row;
    }
}

// What the resampler writes into rgba16f: a one-pixel source gives back its value, so
// each row is one float through the whole path.
TEST_F(ImageResample, HalvesRoundToNearestTiesAwayFromZero) {
  struct Row {
    const char* what;
    float value;
    uint16_t half;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Row rows[] = {
      {"one", 1.0f, 0x3c00},
      {"minus zero", -0.0f, 0x8000},
      {"a third rounds down", 1.0f / 3.0f, 0x3555},
      {"tie between 1 and the next half goes up", 1.0f + 0x1p-11f, 0x3c01},
      {"negative tie goes away from zero", -(1.0f + 0x1p-11f), 0xbc01},
      {"tie at 2049 goes to 2050", 2049.0f, 0x6801},
      {"carry into the exponent", 2.0f - 0x1p-12f, 0x4000},
      {"largest half", 65504.0f, 0x7bff},
      {"just below the tie with 65536", 65519.99f, 0x7bff},
      {"tie with 65536 is infinity", 65520.0f, 0x7c00},
      {"65536", 65536.0f, 0x7c00},
      {"far overflow, negative", -1e9f, 0xfc00},
      {"smallest normal", 0x1p-14f, 0x0400},
      {"largest subnormal", 0x3ffp-24f, 0x03ff},
      {"smallest subnormal", 0x1p-24f, 0x0001},
      {"half the smallest subnormal ties away from zero", 0x1p-25f, 0x0001},
      {"below that is zero", 0x1.fffffep-26f, 0x0000},
      {"tiny negative is minus zero", -1e-30f, 0x8000},
      {"NaN", nan, 0x7e00},
      {"negative NaN", -nan, 0x7e00},
  };
  for (const Row& row : rows) {
    const ImagePtr source = rgb_image(1, 1, [&](uint32_t, uint32_t) { return std::array<float, 3>{row.value, 0, 0}; });
    ImagePtr destination = imgCreate(1, 1, GFXAPI::IMG_RGBA16F);
    const float position[2] = {0, 0};
    ASSERT_TRUE(imgResampleBilinear(*destination, 1, 1, *source, position)) << row.what;
    EXPECT_EQ(half_bits(*destination, 0, 0, 0), row.half) << row.what;
    EXPECT_EQ(half_bits(*destination, 0, 0, 3), 0x3c00) << row.what;
  }
}

TEST_F(ImageResample, ThumbnailPositionsAddTheirStepsUpFromZero) {
  // The 2048 x 1024 map: a 64 x 32 grid on 32-pixel steps.
  const std::vector<float> grid = imgThumbnailPositions(2048, 1024, 32);
  ASSERT_EQ(grid.size(), 64u * 32u * 2u);
  for (uint32_t j = 0; j < 32; ++j)
    for (uint32_t k = 0; k < 64; ++k) {
      ASSERT_EQ(grid[(j * 64 + k) * 2], 32.0f * k) << k << "," << j;
      ASSERT_EQ(grid[(j * 64 + k) * 2 + 1], 32.0f * j) << k << "," << j;
    }
  EXPECT_EQ(grid[63 * 2], 2016.0f);
  EXPECT_EQ(grid.back(), 992.0f);

  // 1000 / 7 added up six times lands one bit above 6 x (1000 / 7) in single precision.
  const std::vector<float> sevenths = imgThumbnailPositions(64, 1000, 7);
  ASSERT_EQ(sevenths.size(), 64u * 7u * 2u);
  EXPECT_EQ(sevenths[(6 * 64) * 2 + 1], 0x1.ac924cp+9f);
  EXPECT_EQ(sevenths[(6 * 64 + 5) * 2], 5.0f);

  // No rows asked for: one row, at the top.
  const std::vector<float> one = imgThumbnailPositions(6400, 10, 0);
  ASSERT_EQ(one.size(), 64u * 2u);
  EXPECT_EQ(one[63 * 2], 6300.0f);
  EXPECT_EQ(one[63 * 2 + 1], 0.0f);
}

TEST_F(ImageResample, ThumbnailsSampleTheirGridAndKeepOneRowForVeryWideMaps) {
  struct Row {
    const char* what;
    uint32_t width, height;
    uint32_t rows_asked;  // what the callers pass: height x 64 / width
    uint32_t rows;
    float step_x, step_y;
  };
  const Row rows[] = {
      {"2048 x 1024", 2048, 1024, 32, 32, 32, 32},
      {"6400 x 10, more than 64 times wider than high", 6400, 10, 10 * 64 / 6400, 1, 100, 10},
      {"narrower than the thumbnail", 16, 8, 32, 32, 0.25f, 0.25f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Red and green are the pixel's column and row, so each thumbnail pixel says where it
    // sampled; past the last column or row the edge pixel is read again.
    const ImagePtr source = rgb_image(row.width, row.height, [](uint32_t x, uint32_t y) {
      return std::array<float, 3>{static_cast<float>(x), static_cast<float>(y), 0.5f};
    });
    const ImagePtr thumbnail = imgCreateThumbnail(*source, row.rows_asked);
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->width, 64u);
    ASSERT_EQ(thumbnail->height, row.rows);
    EXPECT_EQ(thumbnail->type, GFXAPI::IMG_RGBA16F);
    for (uint32_t j = 0; j < row.rows; ++j)
      for (uint32_t k = 0; k < 64; ++k) {
        const float x = std::min(k * row.step_x, row.width - 1.0f);
        const float y = std::min(j * row.step_y, row.height - 1.0f);
        ASSERT_EQ(half_bits(*thumbnail, k, j, 0), imgFloatToHalf(x)) << k << "," << j;
        ASSERT_EQ(half_bits(*thumbnail, k, j, 1), imgFloatToHalf(y)) << k << "," << j;
        ASSERT_EQ(half_bits(*thumbnail, k, j, 2), 0x3800) << k << "," << j;
        ASSERT_EQ(half_bits(*thumbnail, k, j, 3), 0x3c00) << k << "," << j;
      }
  }
  EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();
}

// Only rgb32f pixels are read: anything else is refused whole, with an error, and the
// destination keeps what it held.
TEST_F(ImageResample, SourcesThatAreNotRgb32fAreRefused) {
  struct Row {
    const char* what;
    ImagePtr image;
  };
  std::vector<Row> rows;
  rows.push_back({"empty", std::make_unique<Image>()});
  for (GFXAPI::ImageType type : {GFXAPI::IMG_RGBA32F, GFXAPI::IMG_RGBA16F, GFXAPI::IMG_RGB16F, GFXAPI::IMG_RGBA8})
    rows.push_back({GFXAPI::imgGetInternalImageTypeName(type), imgCreate(4, 2, type)});
  auto sized_without_pixels = std::make_unique<Image>();
  sized_without_pixels->width = 4;
  sized_without_pixels->height = 2;
  sized_without_pixels->type = GFXAPI::IMG_RGB32F;
  rows.push_back({"rgb32f without pixels", std::move(sized_without_pixels)});

  const std::vector<float> positions(64 * 2, 0.5f);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.image->pixels) std::memset(row.image->pixels, 0x3c, row.image->SizeBytes());
    ImagePtr destination = imgCreate(64, 1, GFXAPI::IMG_RGBA16F);
    EXPECT_FALSE(imgResampleBilinear(*destination, 64, 1, *row.image, positions));
    EXPECT_EQ(std::count(destination->pixels, destination->pixels + destination->SizeBytes(), 0),
              static_cast<std::ptrdiff_t>(destination->SizeBytes()));
    EXPECT_EQ(imgCreateThumbnail(*row.image, 32), nullptr);
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("Cannot resample a 4x2 image of type rgba32f: only rgb32f images are read"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Cannot make a thumbnail of a 0x0 image of type"), std::string::npos) << log;
}

TEST_F(ImageResample, DestinationsItCannotFillAreLeftAlone) {
  const ImagePtr source = three_by_two();
  const std::vector<float> positions(8 * 4 * 2, 1.0f);
  struct Row {
    const char* what;
    GFXAPI::ImageType type;
    uint32_t width, height, samples, rows;
    size_t positions;
  };
  const Row rows[] = {
      {"an rgba8 destination", GFXAPI::IMG_RGBA8, 8, 4, 8, 4, positions.size()},
      {"an rgba32f destination", GFXAPI::IMG_RGBA32F, 8, 4, 8, 4, positions.size()},
      {"more samples than the destination is wide", GFXAPI::IMG_RGBA16F, 7, 4, 8, 4, positions.size()},
      {"more rows than the destination is high", GFXAPI::IMG_RGBA16F, 8, 3, 8, 4, positions.size()},
      {"one position short", GFXAPI::IMG_RGBA16F, 8, 4, 8, 4, positions.size() - 2},
  };
  for (const Row& row : rows) {
    ImagePtr destination = imgCreate(row.width, row.height, row.type);
    EXPECT_FALSE(imgResampleBilinear(*destination, row.samples, row.rows, *source,
                                     std::span<const float>(positions.data(), row.positions)))
        << row.what;
    EXPECT_EQ(std::count(destination->pixels, destination->pixels + destination->SizeBytes(), 0),
              static_cast<std::ptrdiff_t>(destination->SizeBytes()))
        << row.what;
  }
  EXPECT_NE(log_text().find("Cannot resample 8x4 samples into a 8x4 image of type rgba8"), std::string::npos)
      << log_text();
}

}  // namespace
