// The four-point ramp on the CPU: the mode an "Interpolation Type" value picks, and the
// three ramp shapes against what the formulas give (bit for bit at the joints and ends,
// where a formula lands exactly on a value), through the table function and through a
// generator's Generate.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "../scene/scene_fixture.h"
#include "components/image/texgen_4point_ramp.h"

namespace {

uint32_t bits(float value) {
  uint32_t word = 0;
  std::memcpy(&word, &value, sizeof(word));
  return word;
}

TEST(FourPointRampTable, InterpolationTypeIsClampedThenTruncated) {
  const struct {
    float value;
    int32_t mode;
  } rows[] = {{0.0f, 0},  {0.99f, 0}, {1.0f, 1},  {1.9f, 1}, {2.0f, 2},
              {3.0f, 2},  {250.0f, 2}, {-1.0f, 0}, {-0.5f, 0},
              {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 2}};
  for (const auto& row : rows) EXPECT_EQ(texgen4pointramp_mode(row.value), row.mode) << "value " << row.value;
}

TEST(FourPointRampTable, LinearReachesV1AtTexel85AndHoldsV3Past254) {
  const float v[4] = {0.0f, 1.0f, 1.0f, 1.0f};
  std::array<float, kRampTexels> values;
  texgen4pointramp_table(v, 1, values);
  EXPECT_EQ(values[0], 0.0f);
  EXPECT_EQ(bits(values[84]), bits(84.0f / 85.0f));
  for (uint32_t i = 85; i < kRampTexels; ++i) ASSERT_EQ(values[i], 1.0f) << "texel " << i;

  // Three segments of 85 texels between four distinct values: exact at the joints.
  const float w[4] = {-1.0f, 0.25f, -0.5f, 0.75f};
  texgen4pointramp_table(w, 1, values);
  EXPECT_EQ(values[0], w[0]);
  EXPECT_EQ(values[85], w[1]);
  EXPECT_EQ(values[170], w[2]);
  EXPECT_EQ(values[255], w[3]);
  for (uint32_t i = 0; i < kRampTexels; ++i) {
    const uint32_t h = i / 85;
    const double l = (i % 85) / 85.0;
    const double expected = (1.0 - l) * w[std::min(h, 3u)] + l * w[std::min(h + 1, 3u)];
    ASSERT_NEAR(values[i], expected, 1e-6) << "texel " << i;
  }
}

TEST(FourPointRampTable, DiscreteStepsAt64_128And192) {
  const float v[4] = {-1.0f, -0.25f, 0.5f, 1.0f};
  std::array<float, kRampTexels> values;
  texgen4pointramp_table(v, 0, values);
  for (uint32_t i = 0; i < kRampTexels; ++i) ASSERT_EQ(values[i], v[i / 64]) << "texel " << i;
  EXPECT_NE(values[63], values[64]);
  EXPECT_NE(values[127], values[128]);
  EXPECT_NE(values[191], values[192]);
}

TEST(FourPointRampTable, BezierPassesThroughV0AndV3OnlyApproachingV1AndV2) {
  const float v[4] = {0.2f, -1.0f, 1.0f, -0.6f};
  std::array<float, kRampTexels> values;
  texgen4pointramp_table(v, 2, values);
  EXPECT_EQ(values[0], v[0]);
  EXPECT_EQ(values[255], v[3]);
  float low = values[0], high = values[0];
  for (uint32_t i = 0; i < kRampTexels; ++i) {
    const double t = i / 255.0;
    const double u = 1.0 - t;
    const double expected = u * u * u * v[0] + 3 * u * u * t * v[1] + 3 * u * t * t * v[2] + t * t * t * v[3];
    ASSERT_NEAR(values[i], expected, 2e-6) << "texel " << i;
    low = std::min(low, values[i]);
    high = std::max(high, values[i]);
  }
  EXPECT_GT(low, v[1]);
  EXPECT_LT(high, v[2]);
}

// The generator itself, in a project without a device: the variables choose the table,
// and the CPU image holds it in all four channels of every texel.
class FourPointRampGenerator : public SceneTest {};

TEST_F(FourPointRampGenerator, GenerateFillsTheCpuImageFromTheVariables) {
  texgen4pointrampfx ramp("Ramp");
  ASSERT_NE(ramp.cpu_image(), nullptr);
  EXPECT_EQ(ramp.cpu_image()->width, kRampTexels);
  EXPECT_EQ(ramp.cpu_image()->height, 1u);
  EXPECT_EQ(ramp.cpu_image()->type, GFXAPI::IMG_RGBA32F);

  // Defaults: zero everywhere.
  ramp.Generate(Timestep{});
  for (float value : ramp.values()) ASSERT_EQ(value, 0.0f);

  ramp.v0.value[0] = 0.0f;
  ramp.v1.value[0] = 1.0f;
  ramp.v2.value[0] = 1.0f;
  ramp.v3.value[0] = 1.0f;
  // Ignored by the ramp.
  ramp.base_value.value[0] = 5.0f;
  ramp.scale.value[0] = -3.0f;
  const struct {
    float type;
    int32_t mode;
  } rows[] = {{3.0f, 2}, {-1.0f, 0}, {1.9f, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE("Interpolation Type " + std::to_string(row.type));
    ramp.interpolation_type.value[0] = row.type;
    ramp.Generate(Timestep{});
    std::array<float, kRampTexels> expected;
    const float v[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    texgen4pointramp_table(v, row.mode, expected);
    EXPECT_EQ(ramp.values(), expected);
    const auto* texels = reinterpret_cast<const float*>(ramp.cpu_image()->pixels);
    for (uint32_t i = 0; i < kRampTexels; ++i)
      for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(bits(texels[i * 4 + c]), bits(expected[i])) << i << "/" << c;
  }
}

}  // namespace
