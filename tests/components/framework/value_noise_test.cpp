/*
 * Checks the shared noise tables first, then the values sampled from them: known results inside
 * cells, zero at lattice points and for coordinates that are not finite or exceed the int range,
 * and a repeat every 256 cells.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "components/framework/value_noise.h"

namespace {

// Values of the shared tables that only the documented construction gives: the
// components drawn z first, two generator words per component (low word first), the
// shuffle from a restarted generator.
TEST(PerlinNoise, TablesAreTheSeededOnes) {
  const PerlinNoise& noise = perlin_noise();
  EXPECT_NEAR(noise.gradients[0][0], 0.43206f, 1e-5f);
  EXPECT_NEAR(noise.gradients[0][1], -0.79655f, 1e-5f);
  EXPECT_NEAR(noise.gradients[0][2], 0.42289f, 1e-5f);
  // Pins the shuffle order itself, which the sorted check below cannot see.
  const std::vector<int32_t> start(noise.permutation.begin(), noise.permutation.begin() + 10);
  EXPECT_EQ(start, (std::vector<int32_t>{100, 187, 44, 67, 70, 169, 19, 81, 131, 7}));

  std::vector<int32_t> sorted(noise.permutation.begin(), noise.permutation.begin() + 256);
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(sorted[i], i) << "the first half is a permutation of 0..255";
    // The second half mirrors the first, so entry 300 must equal entry 44.
    EXPECT_EQ(noise.permutation[256 + i], noise.permutation[i]) << i;
    const auto& g = noise.gradients[i];
    EXPECT_NEAR(g[0] * g[0] + g[1] * g[1] + g[2] * g[2], 1.0f, 1e-5f) << "gradient " << i;
  }
  EXPECT_EQ(&perlin_noise(), &noise) << "one shared instance";
}

// The last row takes its expectation from the noise itself: 2147483520 is 2^31 - 128, so its
// remainder by 256 is 128 and both points must sample alike.
TEST(PerlinNoise, SamplesAtPointsAndWhereThereIsNoLattice) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* what;
    std::array<float, 3> point;
    float expected;
  } rows[] = {
      {"cell centre", {0.5f, 0.5f, 0.5f}, -0.32932f},
      {"inside a far cell", {1.25f, 2.5f, 3.75f}, 0.10568f},
      {"origin", {0, 0, 0}, 0.0f},
      {"lattice point", {3, -7, 250}, 0.0f},
      {"lattice point past 256 wraps", {259, 1, -2}, 0.0f},
      {"NaN", {nan, 0.5f, 0.5f}, 0.0f},
      {"infinity", {0.5f, inf, 0.5f}, 0.0f},
      {"minus infinity", {0.5f, 0.5f, -inf}, 0.0f},
      {"beyond the int range", {0.5f, 0.5f, 3e9f}, 0.0f},
      {"below the int range", {-3e9f, 0.5f, 0.5f}, 0.0f},
      {"largest float below 2^31", {2147483520.0f, 0.5f, 0.5f},
       perlin_noise().noise({static_cast<float>(2147483520 % 256), 0.5f, 0.5f})},
  };
  for (const Row& row : rows) {
    // A NaN result fails here too, since no comparison with NaN holds.
    EXPECT_NEAR(perlin_noise().noise(row.point), row.expected, 1e-5f) << row.what;
  }
  // The lattice repeats every 256 cells on each axis, negative cells included.
  const float here = perlin_noise().noise({0.25f, 0.625f, 0.875f});
  // Guards the two comparisons below, which a noise of constant zero would also pass.
  EXPECT_NE(here, 0.0f);
  EXPECT_FLOAT_EQ(perlin_noise().noise({256.25f, 0.625f, 0.875f}), here);
  // -255.375 + 256 = 0.625, exact in float, so the fraction within the cell is unchanged.
  EXPECT_FLOAT_EQ(perlin_noise().noise({0.25f, -255.375f, 0.875f}), here);
}

}  // namespace
