// Equirectangular maps to cube faces on the CPU: a map that stores its own directions
// must come out with every face texel holding the direction a cube sampler gives that
// texel; 8-bit maps keep their type; inputs it cannot read give no faces and an error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/api/equirect_cubemap.h"
#include "support/image_test_util.h"

namespace {

using GFXAPI::ImagePtr;

constexpr float kPi = 3.14159265358979f;

class EquirectCubemap : public imagetest::ImageFileTest {};

// Face texel (x, y) of face f looks along this direction (the cube sampling convention).
void face_direction(int f, uint32_t x, uint32_t y, uint32_t size, float out[3]) {
  const float sc = (x + 0.5f) / size * 2 - 1, tc = (y + 0.5f) / size * 2 - 1;
  const float table[6][3] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc}, {sc, -1, -tc}, {sc, -tc, 1}, {-sc, -tc, -1}};
  const float len = std::sqrt(table[f][0] * table[f][0] + table[f][1] * table[f][1] + table[f][2] * table[f][2]);
  for (int i = 0; i < 3; ++i) out[i] = table[f][i] / len;
}

TEST_F(EquirectCubemap, FacesHoldTheirDirections) {
  const uint32_t w = 256, h = 128;
  ImagePtr map = imgCreate(w, h, GFXAPI::IMG_RGB32F);
  ASSERT_NE(map, nullptr);
  auto* rgb = reinterpret_cast<float*>(map->pixels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Row 0 is up (+Y), the centre column looks along -Z, columns run towards +X.
      const float lon = ((x + 0.5f) / w - 0.5f) * 2.0f * kPi;
      const float lat = (y + 0.5f) / h * kPi;
      float* p = rgb + (size_t{y} * w + x) * 3;
      p[0] = std::sin(lat) * std::sin(lon);
      p[1] = std::cos(lat);
      p[2] = -std::sin(lat) * std::cos(lon);
    }
  const std::vector<ImagePtr> faces = ConvertEqurectToCubemap(*map);
  ASSERT_EQ(faces.size(), 6u);
  EXPECT_EQ(map->width, w);  // the input stays with the caller
  for (int f = 0; f < 6; ++f) {
    SCOPED_TRACE(testing::Message() << "face " << f);
    ASSERT_NE(faces[f], nullptr);
    EXPECT_EQ(faces[f]->width, EquirectCubemapFaceSize);
    EXPECT_EQ(faces[f]->height, 1024u);
    EXPECT_EQ(faces[f]->type, GFXAPI::IMG_RGBA16F);
    const auto* halves = reinterpret_cast<const uint16_t*>(faces[f]->pixels);
    float worst = 0;
    for (uint32_t y = 0; y < 1024; y += 31)
      for (uint32_t x = 0; x < 1024; x += 29) {
        float d[3];
        face_direction(f, x, y, 1024, d);
        const uint16_t* p = halves + (size_t{y} * 1024 + x) * 4;
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(imgHalfToFloat(p[c]) - d[c]));
        EXPECT_EQ(imgHalfToFloat(p[3]), 1.0f);
      }
    // Bilinear interpolation between neighbouring directions, the rows next to the
    // poles clamped, and half precision.
    EXPECT_LT(worst, 0.015f);
  }
  EXPECT_NE(log_text().find("ConvertEqurectToCubemap:1024x1024"), std::string::npos);
}

TEST_F(EquirectCubemap, EightBitMapsKeepTheirType) {
  ImagePtr map = imgCreate(8, 4, GFXAPI::IMG_RGBA8);
  ASSERT_NE(map, nullptr);
  for (uint32_t i = 0; i < 8 * 4; ++i) {
    const uint8_t texel[4] = {10, 128, 250, 255};
    std::memcpy(map->pixels + i * 4, texel, 4);
  }
  const std::vector<ImagePtr> faces = ConvertEqurectToCubemap(*map);
  ASSERT_EQ(faces.size(), 6u);
  for (const ImagePtr& face : faces) {
    ASSERT_EQ(face->type, GFXAPI::IMG_RGBA8);
    EXPECT_EQ(face->pixels[0], 10);
    EXPECT_EQ(face->pixels[1], 128);
    EXPECT_EQ(face->pixels[face->SizeBytes() - 2], 250);
  }
}

TEST_F(EquirectCubemap, UnreadableInputsGiveNoFaces) {
  GFXAPI::Image empty;  // no pixels, no size
  EXPECT_TRUE(ConvertEqurectToCubemap(empty).empty());
  ImagePtr integer = imgCreate(4, 2, GFXAPI::IMG_R32UI);
  ASSERT_NE(integer, nullptr);
  EXPECT_TRUE(ConvertEqurectToCubemap(*integer).empty());
  EXPECT_NE(log_text().find("Cannot convert a 4x2 image of type"), std::string::npos) << log_text();
}

}  // namespace
