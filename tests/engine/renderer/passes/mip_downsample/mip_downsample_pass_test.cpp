// The mip downsample pass on lavapipe with validation on: PNG files loaded as textures
// get mip chains checked level by level against a CPU box filter; rgba16f through the
// other program, chains shorter than the halvings, and types without a downsampler.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/png_fixture.h"
#include "engine/api/texture_loading.h"
#include "support/renderer_hooks.h"
#include "support/texture_loading_fixture.h"
#include "engine/api/texture_upload.h"
#include "engine/renderer/passes/mip_downsample/mip_downsample_pass.h"

namespace {

using loadingtest::Vec4;
using Levels = std::vector<std::vector<float>>;  // per mip: rgba floats, row 0 first

// The reference chain: each level the 2 x 2 box average of the one above in full
// precision, reads clamped to the level (odd sizes drop their last row or column).
Levels box_chain(const std::vector<float>& mip0, uint32_t width, uint32_t height, int32_t mips) {
  Levels levels{mip0};
  uint32_t w = width, h = height;
  for (int32_t m = 1; m < mips; ++m) {
    const uint32_t nw = std::max(w / 2, 1u), nh = std::max(h / 2, 1u);
    std::vector<float> next(size_t{nw} * nh * 4);
    const std::vector<float>& prev = levels.back();
    for (uint32_t y = 0; y < nh; ++y)
      for (uint32_t x = 0; x < nw; ++x)
        for (int c = 0; c < 4; ++c) {
          float sum = 0;
          for (int k = 0; k < 4; ++k) {
            const uint32_t px = std::min(2 * x + (k & 1), w - 1), py = std::min(2 * y + (k >> 1), h - 1);
            sum += prev[(size_t{py} * w + px) * 4 + c];
          }
          next[(size_t{y} * nw + x) * 4 + c] = sum * 0.25f;
        }
    levels.push_back(std::move(next));
    w = nw;
    h = nh;
  }
  return levels;
}

// Deterministic texel pattern with detail at every scale.
uint8_t pattern(uint32_t x, uint32_t y, int c) {
  uint32_t v = x * 73856093u ^ y * 19349663u ^ static_cast<uint32_t>(c) * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return static_cast<uint8_t>((v & 0x7f) + ((x / 7 + y / 5) % 2) * 128);
}

// The graphics layer's mip generation runs the pass, as after start-up.
class MipDownsamplePass : public loadingtest::TextureLoadingTest {
 protected:
  void SetUp() override {
    TextureLoadingTest::SetUp();
    renderer_hooks_.fill_mips();
  }

  testsupport::RendererHooksScope renderer_hooks_;
};

// Mips of loaded PNGs against the CPU box filter in full precision: at most 1/255 per
// channel (the 8-bit store of mip 5, from which the last work group continues, and the
// final store each round by up to half a step).
TEST_F(MipDownsamplePass, PngMipChainsMatchBoxFilter) {
  struct Case {
    uint32_t width, height;
    int32_t mips;
  };
  // Several work groups and the last group's levels; odd sizes; a single row.
  const Case cases[] = {{256, 128, 9}, {100, 60, 7}, {64, 1, 7}, {128, 128, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    imagetest::PngDesc desc;
    desc.width = c.width;
    desc.height = c.height;
    desc.color_type = PNG_COLOR_TYPE_RGBA;
    std::vector<float> mip0;
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x)
        for (int ch = 0; ch < 4; ++ch) {
          desc.samples.push_back(pattern(x, y, ch));
          mip0.push_back(pattern(x, y, ch) / 255.0f);
        }
    WriteAsset("picture.png", imagetest::encode_png(desc));

    GFXAPI::Texture* texture = txtLoad("picture", "picture.png");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->mips, c.mips);
    EXPECT_EQ(texture->type, GFXAPI::IMG_RGBA8);
    EXPECT_TRUE(texture->srgb && texture->srgb_content);
    txtGenerateMips(texture);
    EXPECT_EQ(txtGet(texture->id)->layout, VK_IMAGE_LAYOUT_GENERAL);

    const Levels expected = box_chain(mip0, c.width, c.height, c.mips);
    for (int32_t m = 0; m < c.mips; ++m) {
      const std::vector<Vec4> texels = loadingtest::fetch_texels(texture, m, -1);
      ASSERT_EQ(texels.size() * 4, expected[m].size()) << "mip " << m;
      int worst = 0;
      for (size_t i = 0; i < texels.size(); ++i)
        for (int ch = 0; ch < 4; ++ch) {
          const int got = static_cast<int>(std::lround(texels[i][ch] * 255.0f));
          const int want = static_cast<int>(std::lround(expected[m][i * 4 + ch] * 255.0f));
          worst = std::max(worst, std::abs(got - want));
        }
      EXPECT_LE(worst, 1) << "mip " << m;
    }
    txtRelease(texture);
  }
  EXPECT_EQ(Log().find("Dispatch"), std::string::npos) << Log();
}

// rgba16f through the other program; and a chain shorter than the halvings (3 of 8
// levels), whose missing outputs are bound to its last mip: no invalid view, the
// levels it has are right.
TEST_F(MipDownsamplePass, FloatAndShortChains) {
  for (int32_t mips : {8, 3}) {
    SCOPED_TRACE(testing::Message() << mips << " mips");
    GFXAPI::Texture handle;
    handle.width = 128;
    handle.height = 128;
    handle.mips = mips;
    handle.type = GFXAPI::IMG_RGBA16F;
    handle.name = "float";
    ASSERT_TRUE(txtCreateImage(&handle));
    GFXAPI::ImagePtr image = imgCreate(128, 128, GFXAPI::IMG_RGBA16F);
    std::vector<float> mip0;
    auto* halves = reinterpret_cast<uint16_t*>(image->pixels);
    for (uint32_t i = 0; i < 128 * 128 * 4; ++i) {
      const float v = static_cast<float>(pattern(i / 4 % 128, i / 512, static_cast<int>(i % 4))) / 16.0f - 4.0f;
      halves[i] = imgFloatToHalf(v);
      mip0.push_back(imgHalfToFloat(halves[i]));
    }
    txtUpload(&handle, image.get(), 0);
    txtGenerateMips(&handle);
    const Levels expected = box_chain(mip0, 128, 128, mips);
    for (int32_t m = 1; m < mips; ++m) {
      const std::vector<Vec4> texels = loadingtest::fetch_texels(&handle, m, -1);
      float worst = 0;
      for (size_t i = 0; i < texels.size(); ++i)
        for (int ch = 0; ch < 4; ++ch) worst = std::max(worst, std::fabs(texels[i][ch] - expected[m][i * 4 + ch]));
      EXPECT_LT(worst, 0.01f) << "mip " << m;  // half precision of values up to 12
    }
    txtDestroyImage(handle.id);
  }
  EXPECT_EQ(Log().find("Binding"), std::string::npos) << Log();
}

// Types without a downsampler keep their mips; one-mip textures are left alone.
TEST_F(MipDownsamplePass, OtherTypesAreLeftAlone) {
  GFXAPI::Texture* texture = txtCreateWithMips("r16f", GFXAPI::TEXTURE_KIND_2D, 16, 16, GFXAPI::IMG_R16F);
  ASSERT_NE(texture, nullptr);
  const std::vector<uint16_t> mip1(8 * 8, imgFloatToHalf(0.75f));
  texturetest::write_texels(texture->id, 1, 0, mip1.data(), mip1.size() * 2);
  txtGenerateMips(texture);
  for (const Vec4& t : loadingtest::fetch_texels(texture, 1, -1)) EXPECT_FLOAT_EQ(t[0], 0.75f);

  GFXAPI::Texture* single = txtCreate("single", GFXAPI::TEXTURE_KIND_2D, 16, 16, GFXAPI::IMG_RGBA8);
  ASSERT_NE(single, nullptr);
  txtGenerateMips(single);
  EXPECT_EQ(txtGet(single->id)->layout, VK_IMAGE_LAYOUT_UNDEFINED);
  EXPECT_EQ(Log().find("skipped"), std::string::npos) << Log();
  txtRelease(texture);
  txtRelease(single);
}

}  // namespace
