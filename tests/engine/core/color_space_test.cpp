#include "engine/core/color_space.h"

#include <gtest/gtest.h>

namespace {

struct LabCase {
  const char* what;
  ColorRgb rgb;  // 0 to 255
  ColorLab lab;  // reference values for sRGB against the D65 white
};

TEST(ColorSpace, KnownColoursConvertToTheirLabValuesAndBack) {
  const LabCase cases[] = {
      {"white", {255, 255, 255}, {100.0, 0.0, 0.0}},
      {"black", {0, 0, 0}, {0.0, 0.0, 0.0}},
      {"red", {255, 0, 0}, {53.2408, 80.0925, 67.2032}},
      {"green", {0, 255, 0}, {87.7347, -86.1827, 83.1793}},
      {"blue", {0, 0, 255}, {32.2970, 79.1875, -107.8602}},
      {"grey 128", {128, 128, 128}, {53.5850, 0.0, 0.0}},
      {"orange", {255, 128, 0}, {67.0548, 42.8260, 74.0176}},
      // The gradient's unscaled white: 1/255 on the linear toe of the sRGB curve,
      // Y = 100 / 255 / 12.92, and L = 116 * 7.787 * Y / 100 on the Lab toe.
      {"gradient white", {1, 1, 1}, {0.2741735, 0.0, 0.0}},
  };
  for (const LabCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ColorLab lab = colorRgbToLab(c.rgb);
    const double tolerance = c.rgb.r <= 1 ? 1e-4 : 0.01;
    EXPECT_NEAR(lab.l, c.lab.l, tolerance);
    EXPECT_NEAR(lab.a, c.lab.a, tolerance);
    EXPECT_NEAR(lab.b, c.lab.b, tolerance);
    const ColorRgb back = colorLabToRgb(lab);
    // The two seven-digit matrices are inverses to about 2e-6 of full scale.
    EXPECT_NEAR(back.r, c.rgb.r, 1e-3);
    EXPECT_NEAR(back.g, c.rgb.g, 1e-3);
    EXPECT_NEAR(back.b, c.rgb.b, 1e-3);
  }
}

TEST(ColorSpace, XyzUsesTheD65WhiteScaledTo100) {
  const ColorXyz white = colorRgbToXyz({255, 255, 255});
  EXPECT_NEAR(white.x, 95.047, 1e-3);
  EXPECT_NEAR(white.y, 100.000, 1e-3);
  EXPECT_NEAR(white.z, 108.883, 1e-3);
  // Mid grey crosses the sRGB curve's bend: ((128/255 + 0.055) / 1.055)^2.4.
  EXPECT_NEAR(colorRgbToXyz({128, 128, 128}).y, 21.5861, 1e-3);
  const ColorRgb back = colorXyzToRgb(white);
  EXPECT_NEAR(back.r, 255.0, 1e-3);
  EXPECT_NEAR(back.g, 255.0, 1e-3);
  EXPECT_NEAR(back.b, 255.0, 1e-3);
}

TEST(ColorSpace, GradientRangeIsLinearSoOvershootSurvivesTheRoundTrip) {
  // Gradient curves overshoot a little past 0 and 1; those colours must come back
  // unchanged, negative channels included.
  const ColorRgb cases[] = {{-0.0625, 0.5238, 0.5386}, {1.05, -0.01, 0.0}, {0.25, 0.5, 1.0}};
  for (const ColorRgb& c : cases) {
    const ColorRgb back = colorLabToRgb(colorRgbToLab(c));
    EXPECT_NEAR(back.r, c.r, 1e-6);
    EXPECT_NEAR(back.g, c.g, 1e-6);
    EXPECT_NEAR(back.b, c.b, 1e-6);
  }
  // Linear: the Lab of a mix is the mix of the Labs.
  const ColorLab a = colorRgbToLab({1, 0, 0}), b = colorRgbToLab({0, 0, 1});
  const ColorLab mid = colorRgbToLab({0.5, 0, 0.5});
  EXPECT_NEAR(mid.l, (a.l + b.l) / 2, 1e-9);
  EXPECT_NEAR(mid.a, (a.a + b.a) / 2, 1e-9);
  EXPECT_NEAR(mid.b, (a.b + b.b) / 2, 1e-9);
}

}  // namespace
