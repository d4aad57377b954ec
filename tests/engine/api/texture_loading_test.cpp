// Texture loading on lavapipe with validation on: PNG files become textures (the mip
// chains themselves are the mip downsample pass's, tested beside it); without a mip
// generator installed the mips stay as they are; Radiance files become filtered cube
// maps, checked against the direction they encode, at the face centres against the
// map's places each face looks at, and against a CPU Gaussian reference on a small cube.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/api/hooks.h"
#include "engine/api/texture_loading.h"
#include "engine/api/texture_upload.h"
#include "support/hook_scope.h"
#include "support/png_fixture.h"
#include "support/texture_loading_fixture.h"

namespace {

using loadingtest::Vec4;

constexpr float kPi = 3.14159265358979f;

class TextureLoadingGpu : public loadingtest::TextureLoadingTest {};

// The graphics layer cannot fill mips by itself: with no generator installed the call
// is an error and the levels keep what they held.
TEST_F(TextureLoadingGpu, WithoutAMipGeneratorTheMipsStayAsTheyAre) {
  testsupport::HookScope<ApiHookTable> hooks(ApiHooks());
  hooks.set(&ApiHookTable::generate_mips, nullptr);
  GFXAPI::Texture* texture = txtCreateWithMips("plain", GFXAPI::TEXTURE_KIND_2D, 16, 16, GFXAPI::IMG_RGBA8);
  ASSERT_NE(texture, nullptr);
  const std::vector<uint8_t> mip0(16 * 16 * 4, 255);
  const std::vector<uint8_t> mip1(8 * 8 * 4, 40);
  texturetest::write_texels(texture->id, 0, 0, mip0.data(), mip0.size());
  texturetest::write_texels(texture->id, 1, 0, mip1.data(), mip1.size());
  txtGenerateMips(texture);
  EXPECT_EQ(testsupport::read_texture(texture->id, 1, 0), mip1);
  EXPECT_NE(Log().find("No mip generator installed: the mips of plain are left as they are"), std::string::npos)
      << Log();
  txtRelease(texture);
}

// Greyscale PNGs stay linear; files that cannot be read give null.
TEST_F(TextureLoadingGpu, LoadFlagsAndFailures) {
  imagetest::PngDesc grey;
  grey.width = 8;
  grey.height = 4;
  grey.color_type = PNG_COLOR_TYPE_GRAY;
  grey.samples.assign(32, 200);
  WriteAsset("grey.png", imagetest::encode_png(grey));
  GFXAPI::Texture* texture = txtLoad("grey", "grey.png");
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->type, GFXAPI::IMG_R8);
  EXPECT_EQ(texture->mips, 4);
  EXPECT_FALSE(texture->srgb || texture->srgb_content);
  EXPECT_NEAR(loadingtest::fetch_texels(texture, 0, -1)[5][0], 200.0f / 255.0f, 1e-3f);
  txtRelease(texture);

  WriteAsset("broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
  WriteAsset("broken.hdr", {'#', '?', 'R', 'A', 'D'});
  EXPECT_EQ(txtLoad("missing", "missing.png"), nullptr);
  EXPECT_EQ(txtLoad("broken", "broken.png"), nullptr);
  EXPECT_EQ(txtLoadCubemap("missing", "missing.hdr"), nullptr);
  EXPECT_EQ(txtLoadCubemap("broken", "broken.hdr"), nullptr);
}

// The map encodes its own directions (0.5 + 0.5 d; its centre column looks along +X,
// longitude grows towards -Z from -π at column 0 to π at the last, row 0 is +Y and the
// last row -Y): after loading, the cube sampler must see the same direction everywhere
// at mip 0, and every level m must hold (within 0.01) the Gaussian-weighted mean of
// that linear function, 0.5 + 0.5 k_m n, with k_m the mean cosine of the level's kernel
// (computed here by quadrature) shrinking level by level.
TEST_F(TextureLoadingGpu, CubemapFromRadianceFile) {
  const uint32_t w = 256, h = 128;
  std::vector<float> rgb;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const float lon = (static_cast<float>(x) / (w - 1) * 2.0f - 1.0f) * kPi;
      const float lat = (static_cast<float>(y) / (h - 1) * 2.0f - 1.0f) * kPi / 2;  // positive downwards
      const float d[3] = {std::cos(lat) * std::cos(lon), -std::sin(lat), -std::cos(lat) * std::sin(lon)};
      for (float c : d) rgb.push_back(0.5f + 0.5f * c);
    }
  WriteAsset("sky.hdr", loadingtest::encode_hdr(w, h, rgb));

  GFXAPI::Texture* cube = txtLoadCubemap("sky", "sky.hdr");
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->kind, GFXAPI::TEXTURE_KIND_CUBE);
  EXPECT_EQ(cube->width, 1024u);
  EXPECT_EQ(cube->height, 1024u);
  EXPECT_EQ(cube->layers, 6);
  EXPECT_EQ(cube->mips, 11);
  EXPECT_EQ(cube->type, GFXAPI::IMG_RGBA16F);

  std::vector<Vec4> directions;
  for (int i = 0; i < 40; ++i) {
    const float z = -1.0f + (i + 0.5f) / 20.0f;
    const float phi = static_cast<float>(i) * 2.39996f;
    const float r = std::sqrt(1.0f - z * z);
    directions.push_back({r * std::cos(phi), z, r * std::sin(phi), 0});
  }
  float previous_k = 1.01f;
  for (int32_t mip : {0, 1, 3, 5, 7, 8, 10}) {
    SCOPED_TRACE(testing::Message() << "mip " << mip);
    // The mean cosine of the kernel the level is filtered with.
    float k = 1.0f;
    if (mip > 0) {
      const float size = static_cast<float>(1024 >> mip);
      const float sigma = 0.5f * 2.0f * mip * (0.5f * kPi) / size;
      const float theta_max = std::min(3.0f * sigma, kPi);
      double num = 0, den = 0;
      for (int i = 0; i < 20000; ++i) {
        const double t = (i + 0.5) / 20000.0 * theta_max;
        const double wgt = std::exp(-0.5 * t * t / (sigma * sigma)) * std::sin(t);
        num += wgt * std::cos(t);
        den += wgt;
      }
      k = static_cast<float>(num / den);
    }
    EXPECT_LT(k, previous_k);
    previous_k = k;
    const std::vector<Vec4> seen = loadingtest::sample_cube(cube, directions, mip);
    for (size_t i = 0; i < directions.size(); ++i)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(seen[i][c], 0.5f + 0.5f * k * directions[i][c], 0.01f) << "direction " << i;
  }
  txtRelease(cube);
  EXPECT_NE(Log().find("ConvertEqurectToCubemap:1024x1024"), std::string::npos);
}

// The six face centres of a loaded cube read back as the colours of the map's places
// they look at: +X the centre column, -X the first and last columns, +Z the quarter
// column, -Z the three-quarter column, +Y the top rows, -Y the bottom rows. The map is
// painted in six patches, each wide around its place, so a cube turned by a quarter or
// with a face in the wrong layer reads another patch's colour.
TEST_F(TextureLoadingGpu, FaceCentresReadTheMapAtTheirPlaces) {
  const uint32_t w = 256, h = 128;
  const std::array<float, 3> colours[6] = {{1.0f, 0.5f, 0.25f}, {0.25f, 1.0f, 0.5f}, {0.5f, 0.25f, 1.0f},
                                           {2.0f, 2.0f, 0.5f},  {0.5f, 2.0f, 2.0f}, {2.0f, 0.5f, 2.0f}};
  std::vector<float> rgb;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const float u = static_cast<float>(x) / (w - 1);  // 0 to 1 across the map
      int face;
      if (y < h / 4) {
        face = 2;
      } else if (y >= h - h / 4) {
        face = 3;
      } else if (u < 0.125f || u >= 0.875f) {
        face = 1;
      } else if (u < 0.375f) {
        face = 4;
      } else if (u < 0.625f) {
        face = 0;
      } else {
        face = 5;
      }
      rgb.insert(rgb.end(), colours[face].begin(), colours[face].end());
    }
  WriteAsset("patches.hdr", loadingtest::encode_hdr(w, h, rgb));
  GFXAPI::Texture* cube = txtLoadCubemap("patches", "patches.hdr");
  ASSERT_NE(cube, nullptr);
  const std::vector<Vec4> axes = {{1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 0}};
  const std::vector<Vec4> seen = loadingtest::sample_cube(cube, axes, 0);
  ASSERT_EQ(seen.size(), 6u);
  for (int f = 0; f < 6; ++f) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[f][c], colours[f][c], 0.01f) << "face " << f << " channel " << c;
    EXPECT_EQ(seen[f][3], 1.0f) << "face " << f;
  }
  txtRelease(cube);
}

// Gaussian blur of the whole sphere, brute force over every texel of mip 0 (weights:
// the kernel times the texel's solid angle), as the reference for a small cube.
std::vector<float> reference_blur(const std::vector<std::vector<float>>& faces, uint32_t size, uint32_t target,
                                  float blur, int face) {
  auto direction = [](int f, float sc, float tc, float out[3]) {
    const float table[6][3] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc}, {sc, -1, -tc}, {sc, -tc, 1}, {-sc, -tc, -1}};
    const float len = std::sqrt(table[f][0] * table[f][0] + table[f][1] * table[f][1] + table[f][2] * table[f][2]);
    for (int i = 0; i < 3; ++i) out[i] = table[f][i] / len;
    return len;
  };
  const float sigma = 0.5f * blur * (0.5f * kPi) / static_cast<float>(target);
  const float theta_max = std::min(3.0f * sigma, kPi);
  std::vector<float> out(size_t{target} * target * 4);
  for (uint32_t y = 0; y < target; ++y)
    for (uint32_t x = 0; x < target; ++x) {
      float n[3];
      direction(face, (x + 0.5f) / target * 2 - 1, (y + 0.5f) / target * 2 - 1, n);
      double sum[4] = {}, weights = 0;
      for (int f = 0; f < 6; ++f)
        for (uint32_t sy = 0; sy < size; ++sy)
          for (uint32_t sx = 0; sx < size; ++sx) {
            float d[3];
            const float len = direction(f, (sx + 0.5f) / size * 2 - 1, (sy + 0.5f) / size * 2 - 1, d);
            const float theta = std::acos(std::clamp(n[0] * d[0] + n[1] * d[1] + n[2] * d[2], -1.0f, 1.0f));
            if (theta > theta_max) continue;
            const double solid_angle = 1.0 / (len * len * len);  // per unit of face area
            const double wgt = std::exp(-0.5 * theta * theta / (sigma * sigma)) * solid_angle;
            for (int c = 0; c < 4; ++c) sum[c] += wgt * faces[f][(size_t{sy} * size + sx) * 4 + c];
            weights += wgt;
          }
      for (int c = 0; c < 4; ++c) out[(size_t{y} * target + x) * 4 + c] = static_cast<float>(sum[c] / weights);
    }
  return out;
}

// A 16-texel cube with a bright lobe: every level of every face against the brute-force
// reference, within 0.06 of a lobe that peaks at 4; the lobe's peak falls level by
// level. A cube without mips logs the warning and stays as it was.
TEST_F(TextureLoadingGpu, CubeBlurMatchesReference) {
  const uint32_t size = 16;
  GFXAPI::Texture* cube = txtCreateWithMips("lobe", GFXAPI::TEXTURE_KIND_CUBE, size, size, GFXAPI::IMG_RGBA16F);
  ASSERT_NE(cube, nullptr);
  ASSERT_EQ(cube->mips, 5);
  const float light[3] = {0.48f, 0.6f, 0.64f};
  std::vector<std::vector<float>> faces(6);
  for (int f = 0; f < 6; ++f) {
    GFXAPI::ImagePtr image = imgCreate(size, size, GFXAPI::IMG_RGBA16F);
    auto* halves = reinterpret_cast<uint16_t*>(image->pixels);
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        const float sc = (x + 0.5f) / size * 2 - 1, tc = (y + 0.5f) / size * 2 - 1;
        const float table[6][3] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc}, {sc, -1, -tc}, {sc, -tc, 1}, {-sc, -tc, -1}};
        const float* d = table[f];
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const float cosine = (d[0] * light[0] + d[1] * light[1] + d[2] * light[2]) / len;
        const float value[4] = {0.1f + 4.0f * std::pow(std::max(cosine, 0.0f), 4.0f), 0.5f, 0.25f + 0.25f * d[1] / len, 1};
        for (int c = 0; c < 4; ++c) {
          halves[(size_t{y} * size + x) * 4 + c] = imgFloatToHalf(value[c]);
          faces[f].push_back(imgHalfToFloat(halves[(size_t{y} * size + x) * 4 + c]));
        }
      }
    txtUpload(cube, image.get(), f);
  }
  GFXAPI::txtFilterCubemap(cube, 2.0f);

  float previous_peak = 5.0f;
  for (int32_t mip = 1; mip < cube->mips; ++mip) {
    const uint32_t target = size >> mip;
    float peak = 0;
    for (int f = 0; f < 6; ++f) {
      SCOPED_TRACE(testing::Message() << "mip " << mip << " face " << f);
      const std::vector<float> want = reference_blur(faces, size, target, 2.0f * mip, f);
      const std::vector<Vec4> got = loadingtest::fetch_texels(cube, mip, f);
      ASSERT_EQ(got.size(), size_t{target} * target);
      float worst = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(got[i][c] - want[i * 4 + c]));
        peak = std::max(peak, got[i][0]);
      }
      EXPECT_LT(worst, 0.06f);
    }
    EXPECT_LT(peak, previous_peak) << "mip " << mip;
    previous_peak = peak;
  }
  txtRelease(cube);

  GFXAPI::Texture* flat = txtCreate("flat", GFXAPI::TEXTURE_KIND_CUBE, 8, 8, GFXAPI::IMG_RGBA16F);
  ASSERT_NE(flat, nullptr);
  GFXAPI::txtFilterCubemap(flat, 2.0f);
  EXPECT_NE(Log().find("Cubemap didn't have mips assigned to it"), std::string::npos);
  EXPECT_EQ(txtGet(flat->id)->layout, VK_IMAGE_LAYOUT_UNDEFINED);
  txtRelease(flat);
}

}  // namespace
