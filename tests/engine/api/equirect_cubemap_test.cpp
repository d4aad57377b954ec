// Equirectangular maps to cube faces on the CPU: the sample positions at the face
// centres and poles, the positions against the direction a cube sampler gives every
// texel, a map that stores its own directions coming out as those directions, the same
// six faces from a single thread slot, and every source it must refuse.
#include "engine/api/equirect_cubemap.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "support/image_test_util.h"

namespace {

using GFXAPI::Image;
using GFXAPI::ImagePtr;

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kN = EquirectCubemapFaceSize;

class EquirectCubemap : public imagetest::ImageFileTest {};

// The unit direction a cube sampler maps to face coordinates sc, tc (-1 to 1) of face
// f: +X, -X, +Y, -Y, +Z, -Z, each with its own s and t axes.
void cube_direction(int f, double sc, double tc, double out[3]) {
  const double table[6][3] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc}, {sc, -1, -tc}, {sc, -tc, 1}, {-sc, -tc, -1}};
  const double len = std::sqrt(table[f][0] * table[f][0] + table[f][1] * table[f][1] + table[f][2] * table[f][2]);
  for (int i = 0; i < 3; ++i) out[i] = table[f][i] / len;
}

// The map's layout: the centre column looks along +X and longitude grows towards -Z,
// from -π at column 0 to π at the last column; row 0 is straight up (+Y), the last row
// straight down.
void map_direction(double x, double y, uint32_t width, uint32_t height, double out[3]) {
  const double longitude = (x / (width - 1) * 2 - 1) * kPi;
  const double latitude = (y / (height - 1) * 2 - 1) * kPi / 2;  // positive downwards
  out[0] = std::cos(latitude) * std::cos(longitude);
  out[1] = -std::sin(latitude);
  out[2] = -std::cos(latitude) * std::sin(longitude);
}

ImagePtr direction_map(uint32_t width, uint32_t height) {
  ImagePtr map = imgCreate(width, height, GFXAPI::IMG_RGB32F);
  auto* rgb = reinterpret_cast<float*>(map->pixels);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double d[3];
      map_direction(x, y, width, height, d);
      for (int c = 0; c < 3; ++c) rgb[(size_t{y} * width + x) * 3 + c] = static_cast<float>(d[c]);
    }
  return map;
}

TEST_F(EquirectCubemap, CentresAndPolesSampleTheirPlaces) {
  const uint32_t w = 2048, h = 1024;
  const float any = -1;  // the longitude of a pole
  struct Row {
    const char* what;
    int face;
    float x, y;
  };
  const Row rows[] = {
      {"face 0 looks at the map's centre", 0, 1023.5f, 511.5f},
      {"face 1 looks at its last column", 1, 2047.0f, 511.5f},
      {"face 2 looks at the first row", 2, any, 0.0f},
      {"face 3 looks at the last row", 3, any, 1023.0f},
      {"face 4 looks at the quarter column", 4, 511.75f, 511.5f},
      {"face 5 looks at the three-quarter column", 5, 1535.25f, 511.5f},
  };
  for (const Row& row : rows) {
    const std::vector<float> positions = cubemap_face_positions(row.face, w, h);
    ASSERT_EQ(positions.size(), size_t{kN} * kN * 2) << row.what;
    const size_t centre = (size_t{512} * kN + 512) * 2;
    if (row.x != any) {
      EXPECT_EQ(positions[centre], row.x) << row.what;
    }
    EXPECT_EQ(positions[centre + 1], row.y) << row.what;
    float min_x = w, max_x = 0, min_y = h, max_y = 0;
    for (size_t i = 0; i < positions.size(); i += 2) {
      min_x = std::min(min_x, positions[i]), max_x = std::max(max_x, positions[i]);
      min_y = std::min(min_y, positions[i + 1]), max_y = std::max(max_y, positions[i + 1]);
    }
    EXPECT_GE(min_x, 0.0f) << row.what;
    EXPECT_LE(max_x, w - 1.0f) << row.what;
    EXPECT_GE(min_y, 0.0f) << row.what;
    EXPECT_LE(max_y, h - 1.0f) << row.what;
  }
  EXPECT_TRUE(cubemap_face_positions(6, w, h).empty());
  EXPECT_TRUE(cubemap_face_positions(-1, w, h).empty());
}

// For texels spread over every face: the direction a cube sampler gives the texel's
// centre lands within a map pixel of the position the face samples there (the faces
// sample at texel corners, half a texel from the centres, a quarter of a map pixel at
// this size). The distance is the angle between the two directions on the sphere, in
// map rows, so it stays meaningful near the poles where a column is no width at all.
TEST_F(EquirectCubemap, PositionsFollowTheCubeSamplerDirections) {
  const uint32_t w = 2048, h = 1024;
  const double row_angle = kPi / (h - 1);
  for (int f = 0; f < 6; ++f) {
    const std::vector<float> positions = cubemap_face_positions(f, w, h);
    double worst = 0;
    int checked = 0;
    for (uint32_t j = 0; j < kN; j += (j + 37 < kN ? 37 : std::max(kN - 1 - j, 1u)))
      for (uint32_t i = 0; i < kN; i += (i + 41 < kN ? 41 : std::max(kN - 1 - i, 1u))) {
        double want[3];
        cube_direction(f, (i + 0.5) / kN * 2 - 1, (j + 0.5) / kN * 2 - 1, want);
        const double x = positions[(size_t{j} * kN + i) * 2];
        const double y = positions[(size_t{j} * kN + i) * 2 + 1];
        double got[3];
        map_direction(x, y, w, h, got);
        const double cosine = got[0] * want[0] + got[1] * want[1] + got[2] * want[2];
        const double pixels = std::acos(std::clamp(cosine, -1.0, 1.0)) / row_angle;
        ASSERT_LT(pixels, 1.0) << "face " << f << " texel " << i << "," << j << " samples (" << x << ", " << y
                               << "), direction (" << want[0] << ", " << want[1] << ", " << want[2] << ")";
        worst = std::max(worst, pixels);
        ++checked;
      }
    EXPECT_GT(checked, 700) << "face " << f;
    EXPECT_LT(worst, 0.5) << "face " << f;
  }
}

// A map that stores its own directions: every face texel must hold the direction a cube
// sampler gives it, in rgba16f with alpha exactly 1.
TEST_F(EquirectCubemap, FacesHoldTheirDirections) {
  const uint32_t w = 256, h = 128;
  const ImagePtr map = direction_map(w, h);
  const std::vector<ImagePtr> faces = ConvertEqurectToCubemap(*map);
  ASSERT_EQ(faces.size(), 6u);
  EXPECT_EQ(map->width, w);  // the source stays with the caller
  for (int f = 0; f < 6; ++f) {
    SCOPED_TRACE(testing::Message() << "face " << f);
    ASSERT_NE(faces[f], nullptr);
    EXPECT_EQ(faces[f]->width, kN);
    EXPECT_EQ(faces[f]->height, kN);
    EXPECT_EQ(faces[f]->type, GFXAPI::IMG_RGBA16F);
    const auto* halves = reinterpret_cast<const uint16_t*>(faces[f]->pixels);
    float worst = 0;
    for (uint32_t y = 0; y < kN; y += 31)
      for (uint32_t x = 0; x < kN; x += 29) {
        double d[3];
        cube_direction(f, (x + 0.5) / kN * 2 - 1, (y + 0.5) / kN * 2 - 1, d);
        const uint16_t* p = halves + (size_t{y} * kN + x) * 4;
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(imgHalfToFloat(p[c]) - static_cast<float>(d[c])));
        ASSERT_EQ(p[3], 0x3c00) << x << "," << y;
      }
    // Half a texel between corner and centre, bilinear interpolation between map
    // pixels, and half precision.
    EXPECT_LT(worst, 0.01f);
  }
  EXPECT_NE(log_text().find("ConvertEqurectToCubemap:1024x1024"), std::string::npos);
}

// The calling thread works in the arena too: with one slot, or with a scheduler that
// allows a single thread, all six faces still come out, the same to the bit.
TEST_F(EquirectCubemap, OneThreadSlotMakesTheSameSixFaces) {
  const ImagePtr map = direction_map(64, 32);
  const std::vector<ImagePtr> parallel = ConvertEqurectToCubemap(*map);
  const std::vector<ImagePtr> one_slot = ConvertEqurectToCubemap(*map, 1);
  std::vector<ImagePtr> one_thread;
  {
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one_thread = ConvertEqurectToCubemap(*map);
  }
  ASSERT_EQ(parallel.size(), 6u);
  const std::vector<ImagePtr>* others[] = {&one_slot, &one_thread};
  for (const std::vector<ImagePtr>* faces : others) {
    ASSERT_EQ(faces->size(), 6u);
    for (int f = 0; f < 6; ++f) {
      ASSERT_NE((*faces)[f], nullptr) << "face " << f;
      ASSERT_EQ((*faces)[f]->SizeBytes(), parallel[f]->SizeBytes());
      EXPECT_EQ(std::memcmp((*faces)[f]->pixels, parallel[f]->pixels, parallel[f]->SizeBytes()), 0) << "face " << f;
    }
  }
}

// Only rgb32f maps are read; anything else gives no faces and an error.
TEST_F(EquirectCubemap, MapsThatAreNotRgb32fGiveNoFaces) {
  struct Row {
    const char* what;
    ImagePtr image;
    const char* logged;
  };
  std::vector<Row> rows;
  rows.push_back({"empty", std::make_unique<Image>(), "Cannot convert a 0x0 image of type"});
  rows.push_back({"rgba32f", imgCreate(4, 2, GFXAPI::IMG_RGBA32F),
                  "Cannot convert a 4x2 image of type rgba32f to a cubemap"});
  rows.push_back({"rgba8", imgCreate(8, 4, GFXAPI::IMG_RGBA8), "Cannot convert a 8x4 image of type rgba8 to a cubemap"});
  rows.push_back({"rgb16f", imgCreate(6, 2, GFXAPI::IMG_RGB16F), "Cannot convert a 6x2 image of type rgb16f to a cubemap"});
  rows.push_back({"r32ui", imgCreate(2, 2, GFXAPI::IMG_R32UI), "Cannot convert a 2x2 image of type r32ui to a cubemap"});
  auto no_pixels = std::make_unique<Image>();
  no_pixels->width = 16;
  no_pixels->height = 8;
  no_pixels->type = GFXAPI::IMG_RGB32F;
  rows.push_back({"rgb32f without pixels", std::move(no_pixels), "Cannot convert a 16x8 image of type rgb32f"});
  for (const Row& row : rows) {
    EXPECT_TRUE(ConvertEqurectToCubemap(*row.image).empty()) << row.what;
    EXPECT_NE(log_text().find(row.logged), std::string::npos) << row.what << "\n" << log_text();
  }
  EXPECT_EQ(log_text().find("ConvertEqurectToCubemap:1024x1024"), std::string::npos) << "nothing was converted";
}

}  // namespace
