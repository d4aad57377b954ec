// The shared gradient and curve textures are real textures: these tests need the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/core/gradient.h"
#include "support/vulkan_fixture.h"

namespace {

// Checks on the device that the shared gradient and curve textures have the expected size and
// format and keep the same objects when baked or uploaded again. The gradient test builds its
// input with the two helpers, bakes, then reads the result from the image's CPU-side pixels as raw
// 16-bit halves. Both textures are 128 texels wide and 256 rows high.
GradientEntry stop(float r, float g, float b, float position, float a = 1.0f) { return {r, g, b, a, position}; }

GradientData gradient_of(std::vector<GradientEntry> entries) {
  GradientData g;
  g.entries = std::move(entries);
  return g;
}

using GradientTextureGpu = testsupport::VulkanTest;

TEST_F(GradientTextureGpu, BakeWritesRowNPerGradientAndKeepsTheOtherRows) {
  gradientBakeTexture({});  // the first bake makes the texture, whatever ran before
  GFXAPI::Texture* texture = gradientGetTexture();
  GFXAPI::Image* image = gradientGetImage();
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(texture->name, "ColorGradientTexture");
  EXPECT_EQ(texture->kind, 1);
  EXPECT_EQ(texture->width, 128u);
  EXPECT_EQ(texture->height, 256u);
  EXPECT_EQ(texture->type, GFXAPI::IMG_RGBA16F);
  EXPECT_EQ(image->width, 128u);
  EXPECT_EQ(image->height, 256u);
  EXPECT_EQ(image->type, GFXAPI::IMG_RGBA16F);

  auto* texels = reinterpret_cast<uint16_t*>(image->pixels);
  // A marker in every channel makes any write by the next bake visible; the texels pointer is read
  // again afterwards, so that bake must reuse this pixel buffer.
  std::fill(texels, texels + 128 * 256 * 4, uint16_t{0xabcd});

  GradientData red = gradient_of({stop(1, 0, 0, 0)});
  GradientData empty;
  GradientData ramp = gradient_of({stop(0, 0, 0, 0), stop(1, 1, 1, 1)});
  // The row is the position in this list: the gradient without entries still takes row 1, so ramp
  // lands in row 2.
  gradientBakeTexture({&red, &empty, &ramp});
  EXPECT_EQ(red.texture_row, 0);
  EXPECT_EQ(empty.texture_row, 1);
  EXPECT_EQ(ramp.texture_row, 2);
  EXPECT_EQ(gradientGetTexture(), texture) << "made once, kept";
  EXPECT_EQ(gradientGetImage(), image);

  // 0x3c00 is 1.0 as a half float. The lone red stop is expected with alpha 0 although its a is 1;
  // the empty gradient gives black with alpha 1.
  const uint16_t red_texel[4] = {0x3c00, 0, 0, 0}, empty_texel[4] = {0, 0, 0, 0x3c00};
  for (int j = 0; j < 128; ++j) {
    for (int c = 0; c < 4; ++c) {
      ASSERT_EQ(texels[(0 * 128 + j) * 4 + c], red_texel[c]) << "row 0 column " << j;
      ASSERT_EQ(texels[(1 * 128 + j) * 4 + c], empty_texel[c]) << "row 1 column " << j;
    }
  }
  uint16_t ramp_row[128 * 4];
  gradientBakeRow(ramp, ramp_row);
  EXPECT_EQ(std::memcmp(texels + 2 * 128 * 4, ramp_row, sizeof(ramp_row)), 0);
  // 0x380b is about 0.505, just past the middle of the ramp.
  EXPECT_EQ(texels[(2 * 128 + 64) * 4], 0x380b);
  // Starts at row 3, the first one without a gradient.
  for (size_t i = 3 * 128 * 4; i < 256u * 128 * 4; ++i) ASSERT_EQ(texels[i], 0xabcd) << "texel " << i / 4;
}

TEST_F(GradientTextureGpu, UploadCreatesTheTextureOnce) {
  curveUploadTexture();
  GFXAPI::Texture* texture = curveGetTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->name, "CurveTexture");
  EXPECT_EQ(texture->width, 128u);
  EXPECT_EQ(texture->height, 256u);
  EXPECT_EQ(texture->type, GFXAPI::IMG_R16F);
  ASSERT_NE(curveGetImage(), nullptr);
  EXPECT_EQ(curveGetImage()->width, 128u);
  EXPECT_EQ(curveGetImage()->height, 256u);
  EXPECT_EQ(curveGetImage()->type, GFXAPI::IMG_R16F);
  curveUploadTexture();
  // The pointer was taken after the first upload, so this holds even if the texture already
  // existed before the test.
  EXPECT_EQ(curveGetTexture(), texture);
}

}  // namespace
