/*
 * Checks gradients and curves from evaluation through half-float rows to the shared textures, and
 * gradients on their way to and from JSON. Small helpers build a gradient from stops and compare
 * evaluated colours with tables of expected values; the row tests then look at the exact 16-bit
 * patterns the bakes store. The texture tests work on images shared by the whole process, so the
 * curve fixture restarts the row count before each test. The JSON tests cover the written text,
 * the defaults on reading, and malformed elements, which must leave the caller's name and gradient
 * as they were.
 */
#include "engine/core/gradient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support/core_fixture.h"
#include "engine/api/texture.h"
#include "engine/core/cvar/cvar.h"

namespace {

using ::testing::HasSubstr;

// Position comes before alpha here, while GradientEntry stores alpha first. So stop(1, 1, 1, 1) is
// white at position 1 with the default alpha of 1, not a stop with its alpha given.
GradientEntry stop(float r, float g, float b, float position, float a = 1.0f) { return {r, g, b, a, position}; }

// Keeps the stops in the order given; nothing is sorted here, so a test that needs sorted stops
// must list them that way.
GradientData gradient_of(std::vector<GradientEntry> entries) {
  GradientData g;
  g.entries = std::move(entries);
  return g;
}

struct Rgba {
  float c[4];
};

// The result starts uninitialised, so the evaluator has to write all four channels, also for a
// gradient without stops.
Rgba evaluate(const GradientData& g, float t) {
  Rgba out;
  GradientCieLABCurveEvaluator().Evaluate(out.c, t, g);
  return out;
}

// Expected values below are the centripetal Catmull-Rom curve worked out by hand on
// the red, green and blue channels: for colours of 0 to 1 the Lab conversion is
// linear, so the curve through the Lab values maps back to the curve through RGB.
struct EvalCase {
  const char* what;
  float t;
  float r, g, b, a;
};

// Colour channels may differ by 2e-6 because the curve goes through a colour conversion and back.
// Alpha is compared exactly, since the expected values are plain 0 or 1.
void expect_cases(const GradientData& g, const std::vector<EvalCase>& cases) {
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " at t=" << c.t);
    const Rgba out = evaluate(g, c.t);
    EXPECT_NEAR(out.c[0], c.r, 2e-6);
    EXPECT_NEAR(out.c[1], c.g, 2e-6);
    EXPECT_NEAR(out.c[2], c.b, 2e-6);
    EXPECT_EQ(out.c[3], c.a);
  }
}

// A gradient without stops is black with alpha 1, while one stop gives its colour with alpha 0,
// even though the stop's own alpha is 0.9. Positions outside 0 to 1 behave the same way.
TEST(GradientEvaluate, EmptyAndSingleStopGradientsAreFlat) {
  expect_cases(GradientData{}, {{"empty", -1.0f, 0, 0, 0, 1},
                                {"empty", 0.0f, 0, 0, 0, 1},
                                {"empty", 0.6f, 0, 0, 0, 1},
                                {"empty", 3.0f, 0, 0, 0, 1}});
  const GradientData one = gradient_of({stop(0.2f, 0.4f, 0.8f, 0.3f, 0.9f)});
  expect_cases(one, {{"before the stop", 0.1f, 0.2f, 0.4f, 0.8f, 0},
                     {"at the stop", 0.3f, 0.2f, 0.4f, 0.8f, 0},
                     {"after the stop", 0.9f, 0.2f, 0.4f, 0.8f, 0},
                     {"past 1", 7.0f, 0.2f, 0.4f, 0.8f, 0}});
}

TEST(GradientEvaluate, BlackToWhiteFollowsTheCentripetalCurve) {
  // P0 black at -0.1, P1 black at 0, P2 white at 1, P3 white at 1.1: knots 0,
  // sqrt(0.1), 1 + sqrt(0.1), 1 + 2 sqrt(0.1); both tangents 1 - 1 / (1 + sqrt(0.1)).
  const GradientData g = gradient_of({stop(0, 0, 0, 0), stop(1, 1, 1, 1)});
  // Quarter, worked through: the tangent is 1 - 1 / 1.3162278 = 0.2402531. At s = 0.25 the Hermite
  // blend gives 3s^2 - 2s^3 = 0.15625 for the end value, plus 0.2402531 * (2s^3 - 3s^2 + s) =
  // 0.2402531 * 0.09375 = 0.0225237, together 0.1787737. Equal tangents cancel at the middle and
  // make three quarters the mirror image, 1 - 0.1787737.
  expect_cases(g, {{"start", 0.0f, 0, 0, 0, 0},
                   {"quarter", 0.25f, 0.1787737f, 0.1787737f, 0.1787737f, 0},
                   {"middle", 0.5f, 0.5f, 0.5f, 0.5f, 0},
                   {"three quarters", 0.75f, 0.8212263f, 0.8212263f, 0.8212263f, 0},
                   {"end", 1.0f, 1, 1, 1, 0},
                   {"below 0 clamps", -0.5f, 0, 0, 0, 0},
                   {"above 1 clamps", 1.5f, 1, 1, 1, 0}});
}

TEST(GradientEvaluate, ThreeStopsHitTheirColoursAndCurveBetween) {
  const GradientData g = gradient_of({stop(1, 0, 0, 0), stop(0, 1, 0, 0.5f), stop(0, 0, 1, 1)});
  // Blue in the first segment: it is 0 at both ends, but the blue stop beyond gives it an end
  // tangent of 0.5. Halfway, that tangent has weight 0.125 - 0.25 = -0.125, so blue is -0.0625.
  // The evaluator does not clamp this. The second segment mirrors the first with red and blue
  // exchanged.
  expect_cases(g, {{"red stop", 0.0f, 1, 0, 0, 0},
                   {"green stop", 0.5f, 0, 1, 0, 0},
                   {"blue stop", 1.0f, 0, 0, 1, 0},
                   // P0 red at -0.1, P1 red, P2 green, P3 blue at 1: blue dips below 0.
                   {"first segment", 0.25f, 0.5238729f, 0.5386271f, -0.0625f, 0},
                   {"second segment", 0.75f, -0.0625f, 0.5386271f, 0.5238729f, 0}});
}

TEST(GradientEvaluate, StopsSharingAPositionGiveNoNaN) {
  // Blue and green both at 0.5: left of it the neighbour beyond blue would sit at a
  // zero distance, so it is replaced like an end point (blue again, at 1.1). The first
  // of the two stops is the one the curve uses on both sides.
  const GradientData g =
      gradient_of({stop(1, 0, 0, 0), stop(0, 0, 1, 0.5f), stop(0, 1, 0, 0.5f), stop(1, 1, 1, 1)});
  // At 0.25 green is exactly 0, which shows that the second stop of the pair has no influence
  // there. Red and blue add up to 1, as they would between red and blue alone.
  expect_cases(g, {{"left of the pair", 0.25f, 0.5267197f, 0, 0.4732803f, 0},
                   {"at the pair", 0.5f, 0, 0, 1, 0}});
  // The sweep reaches the shared position itself at j = 50, as well as the columns close to it on
  // both sides.
  for (int j = 0; j <= 100; ++j) {
    const Rgba out = evaluate(g, j / 100.0f);
    for (float c : out.c) ASSERT_TRUE(std::isfinite(c)) << "t=" << j / 100.0f;
  }
  // A stop outside 0..1 would put the substitute end point on the wrong side of it.
  const GradientData outside = gradient_of({stop(1, 0, 0, -0.5f), stop(0, 0, 1, 1.5f)});
  // The substitutes at -0.1 and 1.1 lie between these two stops, so a knot distance taken from
  // them would have the wrong sign, and its square root would be NaN. Only finiteness is checked,
  // not a particular colour.
  for (int j = 0; j <= 10; ++j) {
    const Rgba out = evaluate(outside, j / 10.0f);
    for (float c : out.c) ASSERT_TRUE(std::isfinite(c)) << "t=" << j / 10.0f;
  }
}

// The conversion the bakes use, case by case: 10 mantissa bits kept, plus 1 when the
// first dropped bit is set; overflow to infinity; subnormals down to 2^-25; NaN to
// 0x7e00 with its sign.
TEST(GradientHalves, RoundingCases) {
  struct Case {
    const char* what;
    float value;
    uint16_t half;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  uint32_t payload_bits = 0x7fa12345u;  // a signalling-style NaN with a payload
  float payload_nan;
  // Copying the bytes keeps the bit pattern; a cast would convert the integer's numeric value
  // instead.
  std::memcpy(&payload_nan, &payload_bits, sizeof(payload_nan));
  // Exact ties go up, not to the even neighbour: 1 + 2^-11 lies midway between 0x3c00 and 0x3c01
  // and gives 0x3c01. In the same way 65520 becomes infinity and 2^-25 becomes 0x0001. For 2 -
  // 2^-12 the ten kept bits are all set, so the added 1 carries from 0x3fff to 0x4000, which is 2.
  const Case cases[] = {
      {"one", 1.0f, 0x3c00},
      {"minus one", -1.0f, 0xbc00},
      {"half", 0.5f, 0x3800},
      {"minus half", -0.5f, 0xb800},
      {"zero", 0.0f, 0x0000},
      {"minus zero", -0.0f, 0x8000},
      {"first dropped bit set rounds up", 1.0f + 0x1p-11f, 0x3c01},
      {"first dropped bit clear rounds down", 1.0f + 0x1p-11f - 0x1p-23f, 0x3c00},
      {"carry raises the exponent", 2.0f - 0x1p-12f, 0x4000},
      {"largest half", 65504.0f, 0x7bff},
      {"just below the overflow tie", 65519.99f, 0x7bff},
      {"overflow", 65520.0f, 0x7c00},
      {"far overflow", -1e9f, 0xfc00},
      {"smallest normal", 0x1p-14f, 0x0400},
      {"largest subnormal", 0x3ffp-24f, 0x03ff},
      {"subnormal 2^-20", 0x1p-20f, 0x0010},
      {"smallest subnormal", 0x1p-24f, 0x0001},
      {"2^-25 rounds up to the smallest subnormal", 0x1p-25f, 0x0001},
      {"below 2^-25 is zero", 0x1.fffffep-26f, 0x0000},
      {"negative subnormal", -0x1p-24f, 0x8001},
      {"infinity", std::numeric_limits<float>::infinity(), 0x7c00},
      {"NaN", nan, 0x7e00},
      {"negative NaN", -nan, 0xfe00},
      {"NaN with a payload", payload_nan, 0x7e00},
  };
  for (const Case& c : cases) EXPECT_EQ(imgFloatToHalf(c.value), c.half) << c.what;
}

TEST(GradientBakeRow, SingleStopRowStoresItsChannelsAsHalves) {
  // Each stop channel goes through the half conversion as it is; alpha is always 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // An alpha of 0.7 makes the zero in the fourth channel meaningful: the stop's alpha must not
  // reach the row.
  const GradientData g = gradient_of({stop(1.0f, 0.5f, 0x1p-20f, 0.5f, 0.7f)});
  uint16_t row[kGradientTextureWidth * 4];
  gradientBakeRow(g, row);
  for (int j = 0; j < kGradientTextureWidth; ++j) {
    ASSERT_EQ(row[j * 4 + 0], 0x3c00) << j;
    ASSERT_EQ(row[j * 4 + 1], 0x3800) << j;
    ASSERT_EQ(row[j * 4 + 2], 0x0010) << j;
    ASSERT_EQ(row[j * 4 + 3], 0x0000) << j;
  }
  // No clamping takes place on the way into the row: -2 is stored as 0xc000, and both NaN signs
  // survive.
  const GradientData odd = gradient_of({stop(nan, -nan, -2.0f, 0.0f)});
  gradientBakeRow(odd, row);
  EXPECT_EQ(row[0], 0x7e00);
  EXPECT_EQ(row[1], 0xfe00);
  EXPECT_EQ(row[2], 0xc000);
  EXPECT_EQ(row[3], 0x0000);

  // The row still holds the previous bake, so these values also show that an empty gradient
  // overwrites it, with alpha 1 (0x3c00) this time.
  gradientBakeRow(GradientData{}, row);
  EXPECT_EQ(row[127 * 4 + 0], 0x0000);
  EXPECT_EQ(row[127 * 4 + 3], 0x3c00);
}

TEST(GradientBakeRow, BlackToWhiteColumnsAreTheCurveAtJOver127) {
  // Column 32 as an example: 0.1809336 is 0.125 * 1.447469, and 0.447469 * 1024 is about 458.2.
  // The mantissa becomes 458 = 0x1ca, and with the exponent bits for 0.125 the half is 0x31ca.
  const GradientData g = gradient_of({stop(0, 0, 0, 0), stop(1, 1, 1, 1)});
  uint16_t row[kGradientTextureWidth * 4];
  gradientBakeRow(g, row);
  // Column j is the curve at j / 127; worked out by hand, then as halves.
  const struct {
    int column;
    uint16_t half;  // of the grey value
  } columns[] = {{0, 0x0000},    // black
                 {32, 0x31ca},   // 0.1809336
                 {64, 0x380b},   // 0.5054325
                 {100, 0x3ae2},  // 0.8605061
                 {127, 0x3c00}};
  for (const auto& c : columns) {
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(row[c.column * 4 + ch], c.half) << "column " << c.column;
    EXPECT_EQ(row[c.column * 4 + 3], 0x0000) << "column " << c.column;
  }
}

class GradientTextureTest : public CoreTest {};


TEST_F(GradientTextureTest, MoreGradientsThanRowsAreRefusedPastTheLastRow) {
  // Sized once and not grown afterwards, because the list holds pointers to its elements.
  std::vector<GradientData> gradients(258);
  std::vector<GradientData*> list;
  for (size_t i = 0; i < gradients.size(); ++i) {
    // Red is i / 512, a different value for each gradient, so a row's first texel tells which
    // gradient was baked into it.
    gradients[i].entries = {stop(static_cast<float>(i) / 512.0f, 0, 0, 0)};
    // A stale row number, so the -1 expected for gradients 256 and 257 must have been written by
    // the bake.
    gradients[i].texture_row = 99;
    list.push_back(&gradients[i]);
  }
  gradientBakeTexture(list);
  EXPECT_EQ(gradients[0].texture_row, 0);
  EXPECT_EQ(gradients[255].texture_row, 255);
  EXPECT_EQ(gradients[256].texture_row, -1);
  EXPECT_EQ(gradients[257].texture_row, -1);
  EXPECT_TRUE(logged("258 gradients do not fit the 256 rows of ColorGradientTexture"));
  const auto* texels = reinterpret_cast<const uint16_t*>(gradientGetImage()->pixels);
  // The last row still holds gradient 255; the two refused gradients did not overwrite it.
  EXPECT_EQ(texels[255 * 128 * 4], imgFloatToHalf(255.0f / 512.0f));
}

// Curve rows: column i is the curve at t = i / 127 times the largest key x.
struct CurveCase {
  const char* what;
  int interpolation;
  std::vector<CvarCurvePoint> points;
  std::vector<std::pair<int, float>> columns;  // column, value
};

TEST(CurveBakeRow, ValuesByInterpolationMode) {
  // With keys up to x = 127, t equals the column. Column 64 lies exactly on the middle key and
  // still gives 0.25, so a step takes a key's value only past that key. For the same reason the
  // last key's value does not appear at column 127. The cubic case gives -1/8 + 1/4 + 1/2 = 0.625
  // at h = 0.5. At t = 2 the quadratic gives 4 and t * t * (3 - 2t) gives -4, so nothing limits
  // these modes to 0..1.
  const CurveCase cases[] = {
      {"linear rises evenly", 1, {{0, 0}, {1, 1}}, {{0, 0.0f}, {1, 1 / 127.0f}, {64, 64 / 127.0f}, {127, 1}}},
      {"step never passes the last key", 0, {{0, 0.25f}, {1, 0.75f}}, {{0, 0.25f}, {64, 0.25f}, {127, 0.25f}}},
      {"step holds the lower key", 0, {{0, 0.25f}, {64, 0.5f}, {127, 1}},
       {{0, 0.25f}, {64, 0.25f}, {65, 0.5f}, {127, 0.5f}}},
      // Segment 0..64 at h = 0.5: y0 = y1 = 0, y2 = 1, y3 = 0; a0 = -1, a1 = 1, a2 = 1.
      {"cubic", 2, {{0, 0}, {64, 1}, {127, 0}}, {{0, 0.0f}, {32, 0.625f}, {64, 1}, {127, 0}}},
      // The predefined modes read t only: the keys just set the range of t (0 to 2).
      {"predefined linear", 3, {{0, 0}, {2, 1}}, {{0, 0.0f}, {127, 2.0f}}},
      {"predefined quadratic", 4, {{0, 0}, {2, 1}}, {{127, 4.0f}}},
      {"predefined smoothstep", 5, {{0, 0}, {2, 1}}, {{127, -4.0f}}},
      {"unknown mode", 9, {{0, 0.5f}, {1, 0.5f}}, {{0, 0.0f}, {127, 0.0f}}},
      {"extrapolates below the first key", 1, {{0.5f, 1}, {1, 2}}, {{0, 0.0f}, {127, 2.0f}}},
      {"all keys left of 0 give the last y", 1, {{-2, 3}, {-1, 0.5f}}, {{0, 0.5f}, {127, 0.5f}}},
      {"one key", 1, {{0.5f, 0.75f}}, {{0, 0.75f}, {127, 0.75f}}},
      {"no keys bake zeros", 1, {}, {{0, 0.0f}, {127, 0.0f}}},
      {"two first keys at one x hold flat below them", 1, {{0.5f, 0.2f}, {0.5f, 0.8f}, {1, 1}},
       {{0, 0.2f}, {127, 1.0f}}},
  };
  for (const CurveCase& c : cases) {
    SCOPED_TRACE(c.what);
    CvarCurve curve;
    curve.interpolation = c.interpolation;
    curve.points = c.points;
    // Uninitialised, so the case without keys passes only if the bake writes the zeros itself.
    uint16_t row[kCurveTextureWidth];
    curveBakeRow(curve, row);
    for (const auto& [column, value] : c.columns) EXPECT_EQ(row[column], imgFloatToHalf(value)) << column;
    // A half with all five exponent bits set is infinity or NaN. The whole row is scanned, since a
    // division by a zero key distance could show up in columns the table does not list.
    for (uint16_t h : row) ASSERT_NE(h & 0x7c00, 0x7c00) << "no NaN or infinity";
  }
}

// The count of rows taken outlives a test, so it is restarted here; without that, the first bake
// would not return row 0.
class CurveTextureTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    curveResetRows();
  }
  static const uint16_t* row_of(int row) {
    // The cast comes before the addition so that the offset counts halves, not bytes. A curve
    // texel is a single half, unlike the four per texel of a gradient.
    return reinterpret_cast<const uint16_t*>(curveGetImage()->pixels) + row * kCurveTextureWidth;
  }
};


TEST_F(CurveTextureTest, EveryBakeTakesTheNextRowUntilTheFrameResets) {
  CvarCurve linear;  // (0, 0) to (1, 1)
  CvarCurve step;
  step.interpolation = 0;
  step.points = {{0, 0.25f}, {1, 0.75f}};
  EXPECT_EQ(curveBakeToTexture(linear), 0);
  EXPECT_EQ(linear.texture_row, 0);
  EXPECT_EQ(curveBakeToTexture(step), 1);
  EXPECT_EQ(curveBakeToTexture(linear), 2) << "the same curve again takes a new row";
  // The curve remembers only its latest row; row 0 keeps its copy of the earlier bake.
  EXPECT_EQ(linear.texture_row, 2);
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(row_of(0)[i], imgFloatToHalf(i / 127.0f)) << i;
    ASSERT_EQ(row_of(1)[i], 0x3400) << i;  // 0.25
    ASSERT_EQ(row_of(2)[i], row_of(0)[i]) << i;
  }
  EXPECT_EQ(row_of(0)[127], 0x3c00);

  curveResetRows();  // the next project frame
  // The count starts again at 0, so row numbers handed out before the reset no longer belong to
  // the curves that hold them.
  EXPECT_EQ(curveBakeToTexture(step), 0);
  EXPECT_EQ(row_of(0)[127], 0x3400) << "row 0 rewritten with this frame's curve";
}

TEST_F(CurveTextureTest, ABakePastTheLastRowIsRefused) {
  CvarCurve curve;
  for (int i = 0; i < 256; ++i) ASSERT_EQ(curveBakeToTexture(curve), i);
  // Filling exactly 256 rows is allowed and logs nothing; only the bake after that is refused.
  EXPECT_FALSE(logged("is taken"));
  // A copy of all rows, because row_of points into the live image and would show later writes too.
  const std::vector<uint16_t> before(row_of(0), row_of(0) + 256 * 128);

  CvarCurve late;
  late.interpolation = 0;
  late.points = {{0, 0.5f}};
  // A plausible old row number: the refused bake must replace it with -1 so that the curve does
  // not go on pointing at another curve's row.
  late.texture_row = 12;
  EXPECT_EQ(curveBakeToTexture(late), -1);
  EXPECT_EQ(late.texture_row, -1);
  EXPECT_THAT(log_text(), HasSubstr("[curveBakeToTexture : "));
  EXPECT_THAT(log_text(), HasSubstr("Every one of the 256 rows of CurveTexture is taken this frame"));
  EXPECT_EQ(std::vector<uint16_t>(row_of(0), row_of(0) + 256 * 128), before) << "nothing written";

  curveResetRows();
  EXPECT_EQ(curveBakeToTexture(late), 0);
  EXPECT_EQ(row_of(0)[0], 0x3800);
}

// The "gradient_resources" element form.
TEST(GradientJson, ColourStringsWriteTruncatedReadBackUnchangedAndOnlyEightDigitsRead) {
  // 0.5 * 255 = 127.5 truncates to 127, which is 7f; rounding would have given 80. The digits run
  // red, green, blue, alpha, and the position (the fourth argument) is not part of them.
  EXPECT_EQ(gradientColorToHex(stop(0.5f, 0, 1, 0, 1)), "7f00ffff");
  EXPECT_EQ(gradientColorToHex(stop(-0.3f, 1.7f, 0.999f, 0, std::nanf(""))), "00fffe00")
      << "clamped; 0.999 * 255 = 254.7 truncates; NaN gives 0";
  // Truncation makes the round trip delicate: if b / 255 * 255 landed just under b, each save
  // would darken the colour by one step. So all 256 byte values are tried, with a different
  // pattern in the other channels.
  for (int b = 0; b < 256; ++b) {
    char text[9];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x", b, 255 - b, b, (b * 7) & 0xff);
    GradientEntry e;
    ASSERT_TRUE(gradientColorFromHex(text, e)) << text;
    ASSERT_EQ(gradientColorToHex(e), text) << "written again unchanged";
  }
  GradientEntry upper;
  ASSERT_TRUE(gradientColorFromHex("7F00FFFF", upper)) << "the same digits in upper case";
  EXPECT_EQ(gradientColorToHex(upper), "7f00ffff");
  // Anything but eight digits would be read as some other colour, which the next save
  // would then write in the user's file: refused, the entry untouched.
  for (const char* text : {"zzzzzzzz", "12", "ff00ff00ff00ff", "0x7f00ffff", "  ff00ff", "ff0000ffzz", "ff00ff0g",
                           "-0000001", "", "7f00fff"}) {
    // Marks the entry: 0.3 * 255 = 76.5 truncates to 76 = 4c in each channel, so a partly parsed
    // colour would change the text below. Some of the refused strings are eight characters long,
    // with a sign, spaces or a stray letter, so a length check alone is not enough.
    GradientEntry e = stop(0.3f, 0.3f, 0.3f, 0.3f, 0.3f);
    EXPECT_FALSE(gradientColorFromHex(text, e)) << text;
    EXPECT_EQ(gradientColorToHex(e), "4c4c4c4c") << text;
    EXPECT_EQ(e.position, 0.3f) << text;
  }
}

TEST(GradientJson, WrittenElementKeysValuesAndLayout) {
  GradientData g = gradient_of({stop(0.5f, 0, 1, 0.3f, 1), stop(1, 1, 1, 1)});
  g.interpolation = 3;
  const nlohmann::json element = gradientToJson("sky", g);
  // The position is a float widened to double, which is why 0.3 is written with its long tail;
  // reading it back gives the same float. Keys come out in alphabetical order because
  // nlohmann::json sorts them by default.
  EXPECT_EQ(element.dump(4),
            "{\n"
            "    \"entries\": [\n"
            "        {\n"
            "            \"color\": \"7f00ffff\",\n"
            "            \"pos\": 0.30000001192092896\n"
            "        },\n"
            "        {\n"
            "            \"color\": \"ffffffff\",\n"
            "            \"pos\": 1.0\n"
            "        }\n"
            "    ],\n"
            "    \"interpolation\": 3,\n"
            "    \"name\": \"sky\"\n"
            "}");
  // Without stops the "entries" key is left out, not written as an empty array. The reader treats
  // the two differently.
  EXPECT_EQ(gradientToJson("bare", GradientData{}).dump(), R"({"interpolation":0,"name":"bare"})");
}

TEST(GradientJson, ReadSortsEntriesAndDefaultsToOneWhiteStop) {
  std::string name;
  GradientData g;
  // A row from an earlier bake; reading must reset it to -1, because the new stops have not been
  // baked.
  g.texture_row = 5;
  ASSERT_TRUE(gradientFromJson(nlohmann::json::parse(R"({"name": "dusk", "interpolation": 2, "extra": 1,
      "entries": [{"color": "ff000080", "pos": 0.8}, {"color": "0000ffff", "pos": 0.2}]})"),
                               name, g));
  EXPECT_EQ(name, "dusk");
  EXPECT_EQ(g.interpolation, 2);
  EXPECT_EQ(g.texture_row, -1);
  ASSERT_EQ(g.entries.size(), 2u);
  EXPECT_EQ(g.entries[0].position, 0.2f);
  EXPECT_EQ(g.entries[0].blue, 1.0f);
  EXPECT_EQ(g.entries[1].position, 0.8f);
  EXPECT_EQ(g.entries[1].red, 1.0f);
  EXPECT_EQ(g.entries[1].alpha, 128 / 255.0f);

  // Written without entries, read back with the single white stop at 0.
  ASSERT_TRUE(gradientFromJson(gradientToJson("bare", GradientData{}), name, g));
  EXPECT_EQ(name, "bare");
  // The gradient held two stops from the read before, so the default stop replaces the list and is
  // not appended to it.
  ASSERT_EQ(g.entries.size(), 1u);
  EXPECT_EQ(g.entries[0].red, 1.0f);
  EXPECT_EQ(g.entries[0].green, 1.0f);
  EXPECT_EQ(g.entries[0].blue, 1.0f);
  EXPECT_EQ(g.entries[0].alpha, 1.0f);
  EXPECT_EQ(g.entries[0].position, 0.0f);

  // An empty array empties the list.
  ASSERT_TRUE(gradientFromJson(nlohmann::json::parse(R"({"name": "x", "interpolation": 0, "entries": []})"),
                               name, g));
  EXPECT_TRUE(g.entries.empty());

  // Write, read, write: the same text.
  const GradientData sorted = gradient_of({stop(0.1f, 0.2f, 0.3f, 0.25f, 0.4f), stop(1, 0.5f, 0, 0.75f)});
  // The texts are compared, not the stops, because the first write already truncates: red 0.1
  // becomes 19 (25 of 255) and reads back as about 0.098. From then on the text stays the same.
  const std::string text = gradientToJson("again", sorted).dump(4);
  ASSERT_TRUE(gradientFromJson(nlohmann::json::parse(text), name, g));
  EXPECT_EQ(gradientToJson(name, g).dump(4), text);
}

class GradientJsonErrors : public CoreTest {};

TEST_F(GradientJsonErrors, MalformedElementsLogAndChangeNothing) {
  // Each text is valid JSON, so the errors come from gradientFromJson and not from the parser. The
  // numeric limits are those of the target types: -2147483649 is one below the smallest 32-bit
  // integer, and 1e39 exceeds the largest float. In the last case the first entry is good and the
  // second bad, which catches a reader that stores entries as it goes.
  const struct {
    const char* json;
    const char* logged;
  } cases[] = {
      {R"([1, 2])", "Invalid gradient resource: "},
      {R"({"interpolation": 1})", "key 'name' not found"},
      {R"({"name": 7, "interpolation": 1})", "type must be string"},
      {R"({"name": "g"})", "key 'interpolation' not found"},
      {R"({"name": "g", "interpolation": "1"})", R"(Invalid gradient resource g: "interpolation" is not an integer)"},
      {R"({"name": "g", "interpolation": 1.5})", "is not an integer"},
      {R"({"name": "g", "interpolation": 99999999999})",
       R"(Invalid gradient resource g: "interpolation" 99999999999 is out of range)"},
      {R"({"name": "g", "interpolation": -2147483649})", R"("interpolation" -2147483649 is out of range)"},
      {R"({"name": "g", "interpolation": 1, "entries": {"color": "ffffffff", "pos": 0}})",
       R"(Invalid gradient resource g: "entries" is not an array)"},
      {R"({"name": "g", "interpolation": 1, "entries": [{"color": 16777215, "pos": 0}]})", "type must be string"},
      {R"({"name": "g", "interpolation": 1, "entries": [{"color": "ffffffff"}]})", "key 'pos' not found"},
      {R"({"name": "g", "interpolation": 1, "entries": [{"color": "ffffffff", "pos": "0.5"}]})",
       "type must be number"},
      {R"({"name": "g", "interpolation": 1, "entries": [3]})", "Invalid gradient resource: "},
      {R"({"name": "g", "interpolation": 1, "entries": [{"color": "ffffffff", "pos": 1e39}]})",
       R"(Invalid gradient resource g: "pos" 1e+39 is out of range)"},
      {R"({"name": "g", "interpolation": 1, "entries": [{"color": "ffffffff", "pos": 0}, {"color": "12", "pos": 1}]})",
       R"(Invalid gradient resource g: "color" "12" is not eight hexadecimal digits)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Clears the messages of the previous case, which could otherwise satisfy this one's log
    // checks.
    log_reset_for_tests();
    std::string name = "kept";
    // Name, stop, interpolation and row all get values that no case contains, so a partial write
    // shows up in the checks after the failed read.
    GradientData g = gradient_of({stop(0.1f, 0.2f, 0.3f, 0.4f, 0.5f)});
    g.interpolation = 4;
    g.texture_row = 7;
    EXPECT_FALSE(gradientFromJson(nlohmann::json::parse(c.json), name, g));
    EXPECT_THAT(log_text(), HasSubstr("[gradientFromJson : "));
    EXPECT_THAT(log_text(), HasSubstr(c.logged));
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(g.interpolation, 4);
    EXPECT_EQ(g.texture_row, 7);
    ASSERT_EQ(g.entries.size(), 1u);
    EXPECT_EQ(g.entries[0].position, 0.4f);
  }
}

}  // namespace
