// The shared gradient and curve textures hold on the GPU what the bake wrote into their
// CPU images. A program of its own: the textures are made once per process, and the
// device must be the one they were made on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/gradient.h"
#include "support/texture_gpu_util.h"
#include "support/vulkan_fixture.h"

namespace {

using GradientReadback = testsupport::VulkanTest;

uint8_t to_byte(uint16_t half) {
  const float value = std::clamp(imgHalfToFloat(half), 0.0f, 1.0f);
  return static_cast<uint8_t>(std::lround(value * 255.0f));
}

TEST_F(GradientReadback, ColorGradientTextureAndCurveRowsReadBackWhatWasBaked) {
  GradientData warm;
  warm.entries = {{1.0f, 0.2f, 0.0f, 1.0f, 0.0f}, {0.1f, 0.3f, 0.9f, 1.0f, 1.0f}};
  GradientData grey;
  grey.entries = {{0.5f, 0.5f, 0.5f, 1.0f, 0.0f}};
  gradientBakeTexture({&warm, &grey});
  GFXAPI::Texture* texture = gradientGetTexture();
  GFXAPI::Image* image = gradientGetImage();
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->name, "ColorGradientTexture");

  // Exact texels: the half floats themselves.
  const size_t bytes = 128 * 256 * 8;
  std::vector<uint8_t> texels = testsupport::read_texture(texture->id, 0, 0);
  ASSERT_EQ(texels.size(), bytes);
  EXPECT_EQ(std::memcmp(texels.data(), image->pixels, bytes), 0) << "the texture holds the CPU image";

  // Through the read-back as 8-bit colour, bottom row first.
  std::vector<uint8_t> colour(128 * 256 * 4);
  ASSERT_TRUE(txtReadback(texture, colour.data()));
  const auto* halves = reinterpret_cast<const uint16_t*>(image->pixels);
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 128; x += 9) {
      for (int c = 0; c < 4; ++c) {
        const int want = to_byte(halves[(row * 128 + x) * 4 + c]);
        const int got = colour[((255 - row) * 128 + x) * 4 + c];
        ASSERT_NEAR(got, want, 1) << "row " << row << " column " << x << " channel " << c;
      }
    }
  }

  // A curve's row: rising evenly from 0 to 1 across the 128 columns.
  CvarCurve linear;
  linear.interpolation = 1;
  linear.points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
  const int32_t row = curveBakeToTexture(linear);
  ASSERT_GE(row, 0);
  GFXAPI::Texture* curves = curveGetTexture();
  ASSERT_NE(curves, nullptr);
  std::vector<uint8_t> curve_texels = testsupport::read_texture(curves->id, 0, 0);
  const auto* curve_halves = reinterpret_cast<const uint16_t*>(curve_texels.data()) + row * 128;
  EXPECT_EQ(std::memcmp(curve_halves, curveGetImage()->pixels + row * 128 * 2, 128 * 2), 0);
  EXPECT_NEAR(imgHalfToFloat(curve_halves[64]), 64.0f / 127.0f, 1e-3f);
  EXPECT_EQ(imgHalfToFloat(curve_halves[127]), 1.0f);
}

}  // namespace
