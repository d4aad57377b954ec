// The sample production's sky is what the generator writes, byte for byte, and it reads
// back through the program's own Radiance loader as the dusk it is meant to be: a blue
// zenith, a warm horizon brighter than both the zenith and the ground, and a sun far
// brighter than white, which is what the lighting picks up from the environment; below
// the horizon a ground, not a void: every texel carries light and its patches differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/api/image/image.h"
#include "engine/api/image/image_types.h"
#include "support/scratch_test.h"
#include "system/data_file.h"

namespace {

using DemoSkyTest = testsupport::ScratchTest;

struct Rgb {
  float r, g, b;
  float sum() const { return r + g + b; }
};

// The mean colour of row y.
Rgb row_mean(const GFXAPI::Image& image, uint32_t y) {
  const auto* p = reinterpret_cast<const float*>(image.pixels) + size_t{y} * image.width * 3;
  Rgb mean{0, 0, 0};
  for (uint32_t x = 0; x < image.width; ++x) {
    mean.r += p[3 * x];
    mean.g += p[3 * x + 1];
    mean.b += p[3 * x + 2];
  }
  const float n = static_cast<float>(image.width);
  return {mean.r / n, mean.g / n, mean.b / n};
}

TEST_F(DemoSkyTest, CommittedSkyIsTheGeneratorsOutputAndReadsAsADuskSky) {
  const std::string source = SOLVANE_SOURCE_DIR;
  const std::string command = std::string("'") + DEMO_SKY_GENERATOR + "' '" + (dir_ / "sky.hdr").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string made = testsupport::read_file(dir_ / "sky.hdr");
  const std::string committed = testsupport::read_file(source + "/assets/textures/demo_sky.hdr");
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(made == committed) << "assets/textures/demo_sky.hdr differs from what the generator writes";

  dataSetBasePath((source + "/assets/").c_str());
  const GFXAPI::ImagePtr sky = GFXAPI::imgLoadTypeHDR("textures/demo_sky.hdr", GFXAPI::IMG_RGB32F);
  ASSERT_NE(sky, nullptr);
  ASSERT_EQ(sky->width, 512u);  // equirectangular: twice as wide as high
  ASSERT_EQ(sky->height, 256u);

  const Rgb zenith = row_mean(*sky, 0);
  const Rgb horizon = row_mean(*sky, sky->height / 2 - 1);
  const Rgb ground = row_mean(*sky, sky->height - 1);
  EXPECT_GT(zenith.b, zenith.r) << "the zenith is blue";
  EXPECT_GT(horizon.r, horizon.b) << "the horizon is warm";
  EXPECT_GT(horizon.sum(), zenith.sum());
  EXPECT_GT(horizon.sum(), 2.0f * ground.sum()) << "the ground is darker than the sky above it";

  float dimmest_ground = 1e9f, lightest_ground = 0.0f;
  for (uint32_t y = sky->height / 2 + 8; y < sky->height; ++y) {
    const auto* row = reinterpret_cast<const float*>(sky->pixels) + size_t{y} * sky->width * 3;
    for (uint32_t x = 0; x < sky->width; ++x) {
      const float sum = row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
      dimmest_ground = std::min(dimmest_ground, sum);
      lightest_ground = std::max(lightest_ground, sum);
    }
  }
  EXPECT_GT(dimmest_ground, 0.25f) << "a dark void below the horizon";
  EXPECT_GT(lightest_ground, 1.5f * dimmest_ground) << "a flat ground, without patches";

  // The sun: one small bright disc above the horizon, far beyond the range of white.
  const auto* p = reinterpret_cast<const float*>(sky->pixels);
  float brightest = 0.0f;
  uint32_t sun_row = 0, over_ten = 0;
  for (uint32_t y = 0; y < sky->height; ++y) {
    for (uint32_t x = 0; x < sky->width; ++x) {
      const float* c = p + (size_t{y} * sky->width + x) * 3;
      const float value = std::max({c[0], c[1], c[2]});
      if (value > 10.0f) ++over_ten;
      if (value > brightest) {
        brightest = value;
        sun_row = y;
      }
    }
  }
  EXPECT_GT(brightest, 20.0f);
  EXPECT_LT(sun_row, sky->height / 2) << "the sun stands above the horizon";
  EXPECT_GT(over_ten, 0u);
  EXPECT_LT(over_ten, 200u) << "a disc, not a bright sky";
}

}  // namespace
