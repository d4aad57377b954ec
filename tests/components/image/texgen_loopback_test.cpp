// The spectrogram rows of the audio loopback generator on the CPU: the format its
// "Type" chooses, the size its "Width" and "Height" give, and how a new spectrum row
// enters the history.
#include "components/image/texgen_loopback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/api/image/image.h"
#include "system/audio_analyser.h"

namespace {

uint16_t texel(const GFXAPI::Image& image, uint32_t x, uint32_t y) {
  uint16_t value;
  // Rows are found through RowBytes, not width x 2, so the read stays right if rows are padded.
  // The copy avoids reading a uint16_t through a byte pointer. Two bytes per texel fits r16f only.
  std::memcpy(&value, image.pixels + y * image.RowBytes() + x * 2, 2);
  return value;
}

std::vector<float> ramp(float base) {
  std::vector<float> spectrum(kSpectrumBins);
  // Each bin gets its own value, so a shifted or swapped bin shows. Whole numbers up to 2048 are
  // exact as halves, which keeps 0 to 511 and 1000 to 1511 distinct after conversion.
  for (uint32_t k = 0; k < kSpectrumBins; ++k) spectrum[k] = base + static_cast<float>(k);
  return spectrum;
}

TEST(TexgenLoopback, TypeAndSizeVariables) {
  const struct {
    float type;
    GFXAPI::ImageType format;
  } formats[] = {{-1.0f, GFXAPI::IMG_R8}, {0.0f, GFXAPI::IMG_R8},   {0.99f, GFXAPI::IMG_R8},
                 {1.0f, GFXAPI::IMG_R16F}, {1.9f, GFXAPI::IMG_R16F}, {2.0f, GFXAPI::IMG_R8}};
  // Only values from 1 up to, but not including, 2 give r16f; everything else tried here falls
  // back to r8.
  for (const auto& c : formats) EXPECT_EQ(texgen_loopback_format(c.type), c.format) << c.type;

  const struct {
    float value;
    uint32_t extent;
  } extents[] = {{-5.0f, 1},
                 {0.0f, 1},
                 {1.0f, 1},
                 {256.0f, 256},
                 {std::numeric_limits<float>::quiet_NaN(), 1},
                 {1e20f, 2147483647u}};
  // Sizes below 1 and NaN become 1, and 1e20 is held at 2147483647 because converting an
  // out-of-range float to an integer is undefined.
  for (const auto& c : extents) EXPECT_EQ(texgen_loopback_extent(c.value), c.extent) << c.value;
}

TEST(TexgenLoopback, NewRowEntersAtTheTopAndTheOthersMoveDownOne) {
  struct Case {
    const char* name;
    uint32_t width, height;
  };
  for (const Case& c : {Case{"defaults", 512, 512}, Case{"Width 256", 256, 3}, Case{"Height 1", 512, 1},
                        Case{"Width 600", 600, 2}}) {
    GFXAPI::ImagePtr image = imgCreate(c.width, c.height, GFXAPI::IMG_R16F);
    ASSERT_TRUE(image) << c.name;
    // Texels beyond the 512 bins: whatever row 0 held stays there.
    for (uint32_t x = 512; x < c.width; ++x) {
      // The ramps hold no negative value, so -1 can only come from this loop.
      const uint16_t marker = imgFloatToHalf(-1.0f);
      std::memcpy(image->pixels + x * 2, &marker, 2);
    }
    const std::vector<float> first = ramp(0.0f);
    const std::vector<float> second = ramp(1000.0f);
    texgen_loopback_push_row(*image, first.data());
    texgen_loopback_push_row(*image, second.data());
    const uint32_t bins = std::min(c.width, kSpectrumBins);
    for (uint32_t x = 0; x < bins; ++x) {
      ASSERT_EQ(texel(*image, x, 0), imgFloatToHalf(second[x])) << c.name << " x " << x;
      // The height checks keep the reads inside images of one or two rows.
      if (c.height > 1) { ASSERT_EQ(texel(*image, x, 1), imgFloatToHalf(first[x])) << c.name << " x " << x; }
      if (c.height > 2) { ASSERT_EQ(texel(*image, x, 2), 0u) << c.name << " x " << x; }
    }
    for (uint32_t x = 512; x < c.width; ++x) {
      EXPECT_EQ(texel(*image, x, 0), imgFloatToHalf(-1.0f)) << c.name << " x " << x;
      // Row 1 has the marker too, because moving down copies the full width of row 0 and not just
      // its bins. Reading row 1 is valid here: the only case wider than 512 has two rows.
      EXPECT_EQ(texel(*image, x, 1), imgFloatToHalf(-1.0f)) << c.name << " x " << x;
    }
  }
}

TEST(TexgenLoopback, HalvesOfOddValuesAndR8Untouched) {
  GFXAPI::ImagePtr image = imgCreate(4, 1, GFXAPI::IMG_R16F);
  std::vector<float> spectrum(kSpectrumBins, 0.0f);
  spectrum[0] = std::numeric_limits<float>::quiet_NaN();
  spectrum[1] = -std::numeric_limits<float>::quiet_NaN();
  spectrum[2] = 1e6f;    // beyond the largest half
  spectrum[3] = 65519.0f;  // just below the midpoint to infinity
  texgen_loopback_push_row(*image, spectrum.data());
  // Either sign of NaN gives the same positive half.
  EXPECT_EQ(texel(*image, 0, 0), 0x7e00u);
  EXPECT_EQ(texel(*image, 1, 0), 0x7e00u);
  // 1e6 becomes infinity, while 65519 lies below the midpoint 65520 and rounds down to 65504, the
  // largest finite half.
  EXPECT_EQ(texel(*image, 2, 0), 0x7c00u);
  EXPECT_EQ(texel(*image, 3, 0), 0x7bffu);

  GFXAPI::ImagePtr r8 = imgCreate(4, 2, GFXAPI::IMG_R8);
  texgen_loopback_push_row(*r8, ramp(3.0f).data());
  for (size_t i = 0; i < r8->SizeBytes(); ++i) EXPECT_EQ(r8->pixels[i], 0u) << i;
}

// The row conversion is written for vectors; it must give imgFloatToHalf's value (NaN:
// 0x7E00) for every float. Every 4099th bit pattern (all exponents, both signs, odd
// mantissas) and the edges of each case, through a full-width row.
TEST(TexgenLoopback, RowHalvesEqualTheScalarConversionAcrossTheFloats) {
  std::vector<uint32_t> patterns;
  // The counter is 64 bits wide because a 32-bit one would wrap past the end and loop forever.
  for (uint64_t bits = 0; bits <= 0xffffffffull; bits += 4099) patterns.push_back(static_cast<uint32_t>(bits));
  // The edges sit on and beside rounding limits. For example 0x3f801000 is 1 + 2^-11, exactly
  // halfway between two halves, and 0x33000000 is 2^-25, half of the smallest one.
  for (uint32_t edge : {0x00000000u, 0x00000001u, 0x007fffffu, 0x00800000u, 0x32ffffffu, 0x33000000u, 0x33000001u,
                        0x337fffffu, 0x33800000u, 0x387fefffu, 0x387ff000u, 0x387fffffu, 0x38800000u, 0x38801000u,
                        0x38802000u, 0x3f800fffu, 0x3f801000u, 0x3f803000u, 0x477fefffu, 0x477ff000u, 0x7f7fffffu,
                        0x7f800000u, 0x7f800001u, 0x7fc00000u, 0x7fffffffu}) {
    patterns.push_back(edge);
    // Sets the sign bit, so each edge is also tried as a negative value.
    patterns.push_back(edge | 0x80000000u);
  }
  while (patterns.size() % kSpectrumBins) patterns.push_back(0x3f800000u);
  // With a height of 1 each push simply overwrites the row, so one image serves all batches.
  GFXAPI::ImagePtr image = imgCreate(kSpectrumBins, 1, GFXAPI::IMG_R16F);
  std::vector<float> spectrum(kSpectrumBins);
  // The padding above makes the count a multiple of the row length, so the last copy does not read
  // past the end.
  for (size_t at = 0; at < patterns.size(); at += kSpectrumBins) {
    // Copies raw bits, so NaN patterns reach the conversion unchanged.
    std::memcpy(spectrum.data(), patterns.data() + at, kSpectrumBins * sizeof(float));
    texgen_loopback_push_row(*image, spectrum.data());
    for (uint32_t x = 0; x < kSpectrumBins; ++x) {
      const float value = spectrum[x];
      const uint16_t want = std::isnan(value) ? uint16_t{0x7e00} : imgFloatToHalf(value);
      ASSERT_EQ(texel(*image, x, 0), want) << std::hex << patterns[at + x];
    }
  }
}

}  // namespace
