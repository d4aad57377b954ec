#pragma once
// Golden images: a test that draws a picture compares it with a small PNG kept in the
// repository, tests/golden/<suite>/<name>.png, <suite> being the running test's suite.
// - golden_match(image, name[, tolerance]) answers a gtest assertion result: use it as
//   EXPECT_TRUE(golden_match(...)) or EXPECT_GOLDEN(image, name[, tolerance]).
// - A pixel is off when any channel, alpha included, differs by more than
//   tolerance.channel (of 255); the check passes while at most tolerance.fraction of the
//   pixels are off (that share of the pixel count, rounded down). The default, 5/255 on
//   at most 0.1% of the pixels, absorbs rounding, not a changed picture.
// - A failure says how many pixels are off and what share, the share allowed, the
//   largest difference with its pixel and channel, and where the actual image and a
//   difference image (the pixels over the threshold marked on a dimmed copy) were
//   written: <build>/test_output/golden/<suite>/<name>.actual.png and .diff.png. A size
//   mismatch fails naming both sizes. Both files go before every new comparison.
// - Goldens change only on purpose. With SOLVANE_UPDATE_GOLDENS=1 the image is written
//   as the golden, its path printed, and the test reported skipped (never passed).
//   Without it a missing golden fails and says how to make one. scripts/test.sh refuses
//   to run with the variable set, so CI never regenerates. A golden is at most 320 x 180
//   (128 x 72 is the usual smallest); a larger one is refused.
// - Goldens belong to one driver: lavapipe of the Mesa version pinned in
//   scripts/setup.sh (read when the build is configured). An image names the driver
//   that rendered it (the read-back helpers of golden_readback.h and the recorded frames
//   of golden_record.h fill it in); one from any other driver fails, naming both. A
//   picture made on the CPU names none and is compared as it is.
// - Call it from the test's own thread (it records gtest results).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// An 8-bit RGBA picture, row 0 at the top, as golden files hold them.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4
  // The driver that rendered it, as running_vulkan_driver() names it; empty for a
  // picture made on the CPU.
  std::string driver;

  RgbaImage() = default;
  RgbaImage(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t{w} * h * 4, 0) {}
  uint8_t* at(uint32_t x, uint32_t y) { return &pixels[(size_t{y} * width + x) * 4]; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return &pixels[(size_t{y} * width + x) * 4]; }
};

struct GoldenTolerance {
  int channel = 5;          // a pixel is off when a channel differs by more than this
  double fraction = 0.001;  // share of the pixels that may be off
};

// The largest golden the helper writes.
inline constexpr uint32_t kGoldenMaxWidth = 320;
inline constexpr uint32_t kGoldenMaxHeight = 180;

::testing::AssertionResult golden_match(const RgbaImage& image, const std::string& name,
                                        const GoldenTolerance& tolerance = {});

#define EXPECT_GOLDEN(image, ...) EXPECT_TRUE(::testsupport::golden_match(image, __VA_ARGS__))

// Where golden_match reads and writes, and in which mode; golden_match takes it from the
// source and build folders, the running test and SOLVANE_UPDATE_GOLDENS. The helper's
// own tests point it at scratch folders.
struct GoldenPlace {
  std::filesystem::path golden_root;  // goldens: <golden_root>/<suite>/<name>.png
  std::filesystem::path output_root;  // failures: <output_root>/<suite>/<name>.actual.png, .diff.png
  std::string suite;
  bool update = false;
};
GoldenPlace golden_default_place();
::testing::AssertionResult golden_match_at(const GoldenPlace& place, const RgbaImage& image, const std::string& name,
                                           const GoldenTolerance& tolerance = {});

// Empty when goldens may be compared with an image that driver rendered, else why not
// (naming the driver and the pinned version). An empty driver (a CPU picture) is fine.
std::string golden_driver_mismatch(const std::string& driver);
// The Mesa package version scripts/setup.sh pins.
const char* golden_pinned_mesa_version();

// 8-bit RGBA PNG files, row 0 at the top. Reading converts any PNG to RGBA8; false
// with the reason when the file cannot be read or written (a write is whole or absent).
bool read_png_rgba(const std::filesystem::path& path, RgbaImage& image, std::string& error);
bool write_png_rgba(const std::filesystem::path& path, const RgbaImage& image, std::string& error);

}  // namespace testsupport
