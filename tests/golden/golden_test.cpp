// The golden-image helper on pictures made in memory, against goldens in a scratch
// folder: what passes and fails under the tolerance, what a failure says and writes,
// the update mode, the driver pin, and the conversions of texels into RGBA8.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/golden.h"
#include "support/golden_convert.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::golden_match_at;
using testsupport::GoldenPlace;
using testsupport::GoldenTolerance;
using testsupport::RgbaImage;

// The expected messages below are worked out from this size (9216 pixels, 9 or 92 of them allowed,
// "128x72"), so a change to either constant means recomputing the rows of the tolerance table.
constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 72;  // 9216 pixels: 0.1% allows 9 of them

// A picture with every channel, alpha included, between 10 and 245, so each can move
// by a few steps either way.
RgbaImage pattern(uint32_t width = kWidth, uint32_t height = kHeight) {
  // Both sides must be at least 2, because the ramps below divide by width - 1 and height - 1.
  RgbaImage image(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = image.at(x, y);
      // The ramp reaches both ends whatever the size: at width 128, x 0 gives 10 and x 127 gives
      // 10 + 29845 / 127 = 245.
      p[0] = static_cast<uint8_t>(10 + (x * 235) / (width - 1));
      p[1] = static_cast<uint8_t>(10 + (y * 235) / (height - 1));
      // Squares of 8 pixels alternate between 40 and 200, which gives blue hard edges beside the
      // smooth ramps of red and green.
      p[2] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) ? 200 : 40);
      // Alpha runs from 120 to 169 and changes from pixel to pixel, so a picture stored with its
      // alpha dropped or forced opaque would not compare equal.
      p[3] = static_cast<uint8_t>(120 + (x + y) % 50);
    }
  }
  return image;
}

// The first `count` pixels (row by row) with one channel moved by `by`.
RgbaImage shifted(RgbaImage image, size_t count, int by, int channel = 1) {
  // The sum is cast without clamping and would wrap past 255 or below 0, so a caller has to pick a
  // step that fits the channel. Green moved by 9 over the whole picture peaks at 245 + 9 = 254;
  // the steps of 11 touch row 0 only, where green is 10. `count` must not exceed the number of
  // pixels.
  for (size_t i = 0; i < count; ++i) image.pixels[i * 4 + channel] = static_cast<uint8_t>(image.pixels[i * 4 + channel] + by);
  return image;
}

// Gives each test its own golden and output roots. `place_` stays in comparing mode; a test that
// wants to write a golden sets `update` on a copy, so later comparisons through `place_` cannot
// overwrite it.
class GoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::fresh_dir();
    place_.golden_root = dir_ / "golden";
    place_.output_root = dir_ / "output";
    // The suite names the subfolder under both roots. The path helpers below spell "Suite" out, so
    // the two must change together.
    place_.suite = "Suite";
  }
  // Writes the golden through the update mode (which reports a skip, kept away from this
  // test's own result).
  void write_golden(const std::string& name, const RgbaImage& image) {
    // The update flag goes on a copy, so the comparisons that follow still read the golden instead
    // of rewriting it.
    GoldenPlace update = place_;
    update.update = true;
    ::testing::TestPartResultArray results;
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    // Update mode prints the path it wrote; the text is captured and dropped to keep it out of the
    // test's output.
    testing::internal::CaptureStdout();
    const bool written = golden_match_at(update, image, name);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(written) << name;
  }
  fs::path golden_path(const std::string& name) const { return place_.golden_root / "Suite" / (name + ".png"); }
  // Both pictures of a failure go under the output root, apart from the goldens, so a failing
  // comparison never puts files among the goldens.
  fs::path actual_path(const std::string& name) const { return place_.output_root / "Suite" / (name + ".actual.png"); }
  fs::path diff_path(const std::string& name) const { return place_.output_root / "Suite" / (name + ".diff.png"); }

  fs::path dir_;
  GoldenPlace place_;
};

// One golden serves all rows; each row alters the picture or the tolerance. A row with `{}` uses
// the default of 5/255 on 0.1% of the pixels, while `{10, 0.01}` sets its own threshold in 255ths
// and its own share. The share is rounded down to whole pixels: 1% of 9216 is 92.16, so 92 pixels
// pass and 93 fail.
TEST_F(GoldenTest, TheToleranceTableOfPassesAndFailures) {
  write_golden("picture", pattern());
  struct Row {
    const char* what;
    RgbaImage image;
    GoldenTolerance tolerance;
    bool passes;
    std::vector<std::string> message;  // texts a failure must hold
  };
  // Odd byte indices, green and alpha, go up by 5 and even ones, red and blue, go down by 5. The
  // values stay within 5 to 250, so nothing wraps. The row passes because a difference equal to
  // the threshold is still allowed, on any number of pixels and in both directions.
  RgbaImage every_pixel_by_5 = pattern();
  for (size_t i = 0; i < every_pixel_by_5.pixels.size(); ++i)
    every_pixel_by_5.pixels[i] = static_cast<uint8_t>(every_pixel_by_5.pixels[i] + (i % 2 ? 5 : -5));
  // Ten pixels of row 0 are off by 6 and one far from them by 200. The count must be 11, and the
  // pixel named must be the worst one, not the first one over the threshold.
  RgbaImage one_large = shifted(pattern(), 10, 6);
  one_large.at(12, 70)[1] = static_cast<uint8_t>(one_large.at(12, 70)[1] - 200);  // 241 -> 41
  const std::vector<Row> rows = {
      {"identical", pattern(), {}, true, {}},
      {"every pixel and channel off by 5/255", every_pixel_by_5, {}, true, {}},
      {"the allowed 9 pixels off by 6/255", shifted(pattern(), 9, 6), {}, true, {}},
      {"10 pixels off by 6/255",
       shifted(pattern(), 10, 6),
       {},
       false,
       {"10 of 9216 pixels (0.109%)", "more than 5/255", "at most 0.100% (9 pixels)", "Largest difference: 6/255 in G",
        "at pixel (0, 0)"}},
      {"10 pixels off by 6/255 in alpha alone",
       shifted(pattern(), 10, -6, 3),
       {},
       false,
       {"10 of 9216 pixels", "Largest difference: 6/255 in A"}},
      {"the largest difference is named with its pixel and channel",
       one_large,
       {},
       false,
       {"11 of 9216 pixels", "Largest difference: 200/255 in G at pixel (12, 70)"}},
      {"zero tolerance, one pixel off by 1/255",
       shifted(pattern(), 1, 1),
       {0, 0.0},
       false,
       {"1 of 9216 pixels", "more than 0/255", "at most 0.000% (0 pixels)"}},
      {"a test's own threshold: every pixel off by 9/255 within 10/255", shifted(pattern(), 9216, 9), {10, 0.0}, true, {}},
      {"a test's own share: 92 pixels off by 11/255 on 1%", shifted(pattern(), 92, 11), {10, 0.01}, true, {}},
      {"a test's own share: 93 pixels off by 11/255 on 1%",
       shifted(pattern(), 93, 11),
       {10, 0.01},
       false,
       {"93 of 9216 pixels", "more than 10/255", "at most 1.000% (92 pixels)"}},
      {"a size mismatch", pattern(130, 72), {}, false, {"the image is 130x72 but the golden is 128x72"}},
  };
  for (const Row& row : rows) {
    const ::testing::AssertionResult result = golden_match_at(place_, row.image, "picture", row.tolerance);
    EXPECT_EQ(static_cast<bool>(result), row.passes) << row.what << ": " << result.message();
    // Each text is searched for on its own, so the wording between them may change without
    // breaking the table. Passing rows list none.
    for (const std::string& text : row.message)
      EXPECT_NE(std::string(result.message()).find(text), std::string::npos)
          << row.what << ": no <" << text << "> in: " << result.message();
  }
}

TEST_F(GoldenTest, AFailureWritesTheActualAndADifferenceImageAndNamesThem) {
  write_golden("picture", pattern());
  // The change has to beat both limits to fail: 40 is above 5/255, and 20 pixels are more than the
  // 9 allowed. Red is at most 45 here, so adding 40 cannot wrap.
  RgbaImage image = shifted(pattern(), 20, 40, 0);  // row 0, x 0..19, red
  const ::testing::AssertionResult result = golden_match_at(place_, image, "picture");
  ASSERT_FALSE(result);
  const std::string message = result.message();
  EXPECT_NE(message.find("Actual image: " + actual_path("picture").string()), std::string::npos) << message;
  EXPECT_NE(message.find("Difference image: " + diff_path("picture").string()), std::string::npos) << message;
  EXPECT_NE(message.find("Golden: " + golden_path("picture").string()), std::string::npos) << message;

  RgbaImage actual, diff;
  std::string error;
  ASSERT_TRUE(testsupport::read_png_rgba(actual_path("picture"), actual, error)) << error;
  EXPECT_EQ(actual.pixels, image.pixels) << "the actual image is the picture compared";
  ASSERT_TRUE(testsupport::read_png_rgba(diff_path("picture"), diff, error)) << error;
  ASSERT_EQ(diff.width, kWidth);
  ASSERT_EQ(diff.height, kHeight);
  // Looks four pixels past the changed run, so the edge between marked and dimmed pixels at x 20
  // is covered too.
  for (uint32_t x = 0; x < 24; ++x) {
    const uint8_t* d = diff.at(x, 0);
    const uint8_t* a = image.at(x, 0);
    // A pixel over the threshold is painted opaque magenta.
    if (x < 20) {
      EXPECT_EQ((std::vector<uint8_t>{d[0], d[1], d[2], d[3]}), (std::vector<uint8_t>{255, 0, 255, 255})) << "marked " << x;
    } else {
      // A pixel within the threshold keeps a quarter of its colour and turns opaque. At x 20 the
      // picture holds 47, 10, 40, which becomes 11, 2, 10. Picture and golden are equal here, so
      // the check does not settle which of them is dimmed.
      EXPECT_EQ((std::vector<uint8_t>{d[0], d[1], d[2], d[3]}),
                (std::vector<uint8_t>{uint8_t(a[0] / 4), uint8_t(a[1] / 4), uint8_t(a[2] / 4), 255}))
          << "dimmed " << x;
    }
  }

  // The next comparison that passes leaves no stale output behind.
  ASSERT_TRUE(golden_match_at(place_, pattern(), "picture"));
  EXPECT_FALSE(fs::exists(actual_path("picture")));
  EXPECT_FALSE(fs::exists(diff_path("picture")));
}

TEST_F(GoldenTest, AMissingGoldenFailsAndSaysHowToMakeIt) {
  const ::testing::AssertionResult result = golden_match_at(place_, pattern(), "absent");
  ASSERT_FALSE(result);
  const std::string message = result.message();
  EXPECT_NE(message.find("there is no golden " + golden_path("absent").string()), std::string::npos) << message;
  EXPECT_NE(message.find("SOLVANE_UPDATE_GOLDENS=1"), std::string::npos) << message;
  EXPECT_TRUE(fs::exists(actual_path("absent"))) << "the picture is kept to look at";
  // A comparison must not create the golden itself, or the next run would pass against a picture
  // nobody had looked at.
  EXPECT_FALSE(fs::exists(golden_path("absent")));
}

TEST_F(GoldenTest, UpdateModeWritesTheGoldenPrintsItsPathAndReportsASkip) {
  GoldenPlace update = place_;
  update.update = true;
  const RgbaImage image = pattern();
  ::testing::TestPartResultArray results;
  testing::internal::CaptureStdout();
  // Declared outside the block so that the reporter is gone before the checks below run; while it
  // lives, it would collect their failures in `results` instead of failing this test.
  bool answered;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    answered = golden_match_at(update, image, "fresh");
  }
  // Ends the capture before the first check, so that failure messages reach the real output.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(answered) << "an update is no failure";
  ASSERT_EQ(results.size(), 1);
  EXPECT_TRUE(results.GetTestPartResult(0).skipped()) << "an update is reported skipped, never passed";
  EXPECT_NE(out.find("golden written: " + golden_path("fresh").string()), std::string::npos) << out;

  // Written whole, pixel for pixel (alpha too), and compared as the golden from then on.
  RgbaImage written;
  std::string error;
  ASSERT_TRUE(testsupport::read_png_rgba(golden_path("fresh"), written, error)) << error;
  EXPECT_EQ(written.pixels, image.pixels);
  // No temporary file may stay behind next to the golden.
  EXPECT_FALSE(fs::exists(golden_path("fresh").string() + ".tmp"));
  // Goes through `place_`, whose update flag is off, so this is a real comparison with the file
  // just written.
  EXPECT_TRUE(golden_match_at(place_, image, "fresh"));
}

TEST_F(GoldenTest, UpdateModeRefusesWhatMustNotBecomeAGolden) {
  GoldenPlace update = place_;
  update.update = true;
  RgbaImage foreign = pattern();
  // The row needs a driver other than the pinned one; if the pin ever moves to this version,
  // another string has to stand here.
  foreign.driver = "llvmpipe, Mesa 24.2.8-1~bpo12+1 (LLVM 15.0.6)";
  struct Row {
    const char* what;
    RgbaImage image;
    std::string name;
    std::string message;
  };
  // Each size row exceeds one limit by a single pixel while the other side sits exactly on its
  // limit, so both limits are tested separately.
  const std::vector<Row> rows = {
      {"wider than 320", pattern(321, 180), "wide", "refusing to write a golden of 321x180; goldens are at most 320x180"},
      {"taller than 180", pattern(320, 181), "tall", "refusing to write a golden of 320x181"},
      {"another driver's picture", foreign, "foreign", "24.2.8-1~bpo12+1"},
      {"a name that leaves its folder", pattern(), "../escape", "letters, digits"},
  };
  for (const Row& row : rows) {
    const ::testing::AssertionResult result = golden_match_at(update, row.image, row.name);
    EXPECT_FALSE(result) << row.what;
    EXPECT_NE(std::string(result.message()).find(row.message), std::string::npos) << row.what << ": "
                                                                                  << result.message();
    // A refusal must come before anything is written. For "../escape" the path checked is the one
    // the name would reach, beside the suite's folder.
    EXPECT_FALSE(fs::exists(golden_path(row.name))) << row.what;
  }
  write_golden("largest", pattern(320, 180));
  EXPECT_TRUE(fs::exists(golden_path("largest"))) << "320x180 is allowed";
}

TEST_F(GoldenTest, OnlyThePinnedLavapipeMayBeComparedWithGoldens) {
  write_golden("picture", pattern());
  const std::string pin = testsupport::golden_pinned_mesa_version();
  // With an empty pin the rows below would be built from a bare "llvmpipe, Mesa " and would prove
  // nothing about the version.
  ASSERT_FALSE(pin.empty());
  struct Row {
    std::string driver;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"", true},  // made on the CPU
      {"llvmpipe, Mesa " + pin + " (LLVM 15.0.6)", true},
      {"llvmpipe, Mesa " + pin, true},
      {"llvmpipe, Mesa 22.3.6 (LLVM 15.0.6)", false},
      {"llvmpipe, Mesa " + pin + "0 (LLVM 15.0.6)", false},  // a longer version that starts alike
      {"NVIDIA, 550.54.14", false},
  };
  for (const Row& row : rows) {
    // Every row compares the golden's own pixels, so the driver string alone decides the result.
    RgbaImage image = pattern();
    image.driver = row.driver;
    const ::testing::AssertionResult result = golden_match_at(place_, image, "picture");
    EXPECT_EQ(static_cast<bool>(result), row.accepted) << "<" << row.driver << ">: " << result.message();
    if (!row.accepted) {
      const std::string message = result.message();
      EXPECT_NE(message.find("<" + row.driver + ">"), std::string::npos) << message;
      EXPECT_NE(message.find("Mesa " + pin + ", the version scripts/setup.sh pins"), std::string::npos) << message;
    }
  }
}

// The pin is the one scripts/setup.sh installs, read when the build was configured.
TEST(GoldenPin, IsTheVersionSetupInstalls) {
  const std::string setup = testsupport::read_file(fs::path(SOLVANE_SOURCE_DIR) / "scripts" / "setup.sh");
  // The line breaks on both sides make the whole line match: an indented or commented assignment,
  // or one with more text after the closing quote, is not found.
  EXPECT_NE(setup.find(std::string("\nMESA_VERSION=\"") + testsupport::golden_pinned_mesa_version() + "\"\n"),
            std::string::npos);
}

TEST(GoldenConvert, TexelsOfEachFormatBecomeRgba8) {
  // Copies the values' bytes in the host's order, so the rows can give halves and floats as
  // numbers and still hand over raw texels.
  auto bytes = [](const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
  };
  auto halves = [&](std::vector<uint16_t> values) { return bytes(values.data(), values.size() * 2); };
  auto floats = [&](std::vector<float> values) { return bytes(values.data(), values.size() * 4); };
  // Channels a format lacks become 0 for green and blue and 255 for alpha. Floats are clamped to
  // 0..1, scaled by 255 and rounded to nearest: 0.5 gives 127.5 and so 128, while a value just
  // under half a step gives about 0.4997 and so 0. NaN becomes 0, and the infinities become 0 or
  // 255 by their sign.
  struct Row {
    const char* what;
    VkFormat format;
    std::vector<uint8_t> texel;
    std::vector<uint8_t> rgba;
  };
  // Halves: 0x3E00 1.5, 0xB400 -0.25, 0x3800 0.5, 0x3266 ~0.2, 0x7E00 NaN.
  const std::vector<Row> rows = {
      {"rgba8", VK_FORMAT_R8G8B8A8_UNORM, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"rgba8 sRGB, as encoded", VK_FORMAT_R8G8B8A8_SRGB, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"bgra8", VK_FORMAT_B8G8R8A8_UNORM, {10, 20, 30, 40}, {30, 20, 10, 40}},
      {"bgra8 sRGB", VK_FORMAT_B8G8R8A8_SRGB, {10, 20, 30, 40}, {30, 20, 10, 40}},
      {"rg8", VK_FORMAT_R8G8_UNORM, {77, 88}, {77, 88, 0, 255}},
      {"r8", VK_FORMAT_R8_UNORM, {77}, {77, 0, 0, 255}},
      {"rgba16f, clamped and rounded", VK_FORMAT_R16G16B16A16_SFLOAT, halves({0x3E00, 0xB400, 0x3800, 0x3266}),
       {255, 0, 128, 51}},
      {"rg16f", VK_FORMAT_R16G16_SFLOAT, halves({0x3800, 0x7E00}), {128, 0, 0, 255}},
      {"r16f", VK_FORMAT_R16_SFLOAT, halves({0x3266}), {51, 0, 0, 255}},
      {"rgba32f", VK_FORMAT_R32G32B32A32_SFLOAT, floats({1.0f / 255.0f, 2.0f, NAN, INFINITY}), {1, 255, 0, 255}},
      {"rgba32f, just under a half step", VK_FORMAT_R32G32B32A32_SFLOAT, floats({0.5f / 255.0f - 1e-6f, 0.6f, -INFINITY, 1.0f}),
       {0, 153, 0, 255}},
      {"rg32f", VK_FORMAT_R32G32_SFLOAT, floats({0.2f, 0.6f}), {51, 153, 0, 255}},
      {"r32f", VK_FORMAT_R32_SFLOAT, floats({-1.0f}), {0, 0, 0, 255}},
  };
  for (const Row& row : rows) {
    // Two texels, the second the first's copy, so the stride is exercised.
    std::vector<uint8_t> texels = row.texel;
    texels.insert(texels.end(), row.texel.begin(), row.texel.end());
    RgbaImage image;
    std::string error;
    ASSERT_TRUE(testsupport::rgba_from_texels(row.format, 2, 1, texels, image, error)) << row.what << ": " << error;
    ASSERT_EQ(image.width, 2u) << row.what;
    ASSERT_EQ(image.height, 1u) << row.what;
    EXPECT_EQ(std::vector<uint8_t>(image.pixels.begin(), image.pixels.begin() + 4), row.rgba) << row.what;
    // Comparing up to the end also proves that the image holds two pixels and no more.
    EXPECT_EQ(std::vector<uint8_t>(image.pixels.begin() + 4, image.pixels.end()), row.rgba) << row.what;
    // The conversion names no driver, which the comparison accepts as a picture made on the CPU; a
    // picture read back from the device carries the driver's name.
    EXPECT_TRUE(image.driver.empty()) << row.what;
  }
}

TEST(GoldenConvert, RefusesOtherFormatsAndShortTexels) {
  struct Row {
    const char* what;
    VkFormat format;
    size_t bytes;
    std::string message;
  };
  // The images are 2x2. The first three formats have 4-byte texels, so their 16 bytes are the
  // right amount and only the format can be refused. The last two have a good format and a wrong
  // size: one byte short of 4 x 4, and one 2-byte texel more than 4 x 2.
  const std::vector<Row> rows = {
      {"integer", VK_FORMAT_R8G8B8A8_UINT, 16, "not a colour format"},
      {"depth", VK_FORMAT_D32_SFLOAT, 16, "not a colour format"},
      {"shared exponent", VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 16, "not a colour format"},
      {"too few bytes", VK_FORMAT_R8G8B8A8_UNORM, 15, "expected 16 bytes of texels, got 15"},
      {"too many bytes", VK_FORMAT_R16_SFLOAT, 10, "expected 8 bytes of texels, got 10"},
  };
  for (const Row& row : rows) {
    RgbaImage image;
    std::string error;
    EXPECT_FALSE(testsupport::rgba_from_texels(row.format, 2, 2, std::vector<uint8_t>(row.bytes, 0), image, error))
        << row.what;
    EXPECT_NE(error.find(row.message), std::string::npos) << row.what << ": " << error;
  }
}

TEST(GoldenConvert, HalfFloatsDecode) {
  struct Row {
    uint16_t half;
    float value;
  };
  // The rows cover the edges of the encoding: 0x7BFF is the largest finite half, 0x0001 the
  // smallest subnormal, 0x0400 the smallest normal and 0x7C00 infinity. 0xC000 adds the sign bit.
  const std::vector<Row> rows = {
      {0x0000, 0.0f}, {0x3C00, 1.0f},      {0x3800, 0.5f},           {0xC000, -2.0f},
      {0x7BFF, 65504.0f}, {0x0001, std::ldexp(1.0f, -24)}, {0x0400, std::ldexp(1.0f, -14)}, {0x7C00, INFINITY},
  };
  // Exact equality is right here, since a float can hold every half value without rounding.
  for (const Row& row : rows) EXPECT_EQ(testsupport::half_to_float(row.half), row.value) << std::hex << row.half;
  // NaN is unequal even to itself, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(testsupport::half_to_float(0x7E00)));
}

}  // namespace
