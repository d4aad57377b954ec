/*
 * Compares a rendered picture with a stored PNG and turns the outcome into a gtest result.
 * golden_match gets folders, suite and mode from golden_default_place and passes them to
 * golden_match_at, which checks the names, the pixel buffer and the driver before it touches the
 * disk. It then either stores the picture as the new golden or loads the stored one, compares
 * sizes and counts the pixels over the tolerance. The PNG functions report through a bool and an
 * error text, which ends up in the assertion message.
 */
#include "support/golden.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Indexed by the channel number the comparison keeps, so the order has to match the bytes of a
// pixel.
constexpr const char* kChannelNames = "RGBA";

// Golden names become file names: plain characters only, so a name can neither climb
// out of its suite folder nor mean different files on different systems.
bool valid_name(const std::string& name) {
  // Refusing a leading dot rules out "." and ".." too; a slash already fails the character test
  // below.
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    // Explicit ranges give the same answer in every locale, and bytes above 127 fail.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

std::string size_text(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Takes a fraction, not a percentage: 0.001 becomes "0.100%".
std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f%%", share * 100.0);
  return text;
}

// The pixels over the threshold in magenta on a copy of the image at a quarter of its
// brightness, opaque, so they stand out whatever the picture.
RgbaImage difference_image(const RgbaImage& actual, const RgbaImage& golden, int channel) {
  // Both images must have the same size, since one x and y index both; golden_match_at compares
  // the sizes first.
  RgbaImage diff(actual.width, actual.height);
  for (uint32_t y = 0; y < actual.height; ++y) {
    for (uint32_t x = 0; x < actual.width; ++x) {
      const uint8_t* a = actual.at(x, y);
      const uint8_t* g = golden.at(x, y);
      uint8_t* d = diff.at(x, y);
      bool off = false;
      // The same strict test as the count in golden_match_at: with a threshold of 5, a difference
      // of 5 stays dim and 6 turns magenta.
      for (int c = 0; c < 4; ++c) off = off || std::abs(int{a[c]} - int{g[c]}) > channel;
      if (off) {
        d[0] = 255, d[1] = 0, d[2] = 255;
      } else {
        // A dimmed channel reaches 63 at most (255 / 4), so no unmarked pixel can look magenta.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(a[c] / 4);
      }
      d[3] = 255;
    }
  }
  return diff;
}

// Writes an output image for the developer; the answer names it or says why it is absent.
std::string write_output(const fs::path& path, const RgbaImage& image) {
  std::string error;
  // A failed write only changes the text, so the comparison failure being reported is not lost.
  if (!write_png_rgba(path, image, error)) return "(not written: " + error + ")";
  return path.string();
}

}  // namespace

bool read_png_rgba(const fs::path& path, RgbaImage& image, std::string& error) {
  png_image png;
  // libpng's simplified API needs the structure zeroed and the version set before the first call.
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.string().c_str())) {
    error = png.message;
    return false;
  }
  // The header has been read by now, so the size is known; the format set here is what the pixels
  // are converted to.
  png.format = PNG_FORMAT_RGBA;
  RgbaImage read(png.width, png.height);
  // A row stride of 0 means tightly packed rows, the layout RgbaImage uses.
  if (!png_image_finish_read(&png, nullptr, read.pixels.data(), 0, nullptr)) {
    error = png.message;
    png_image_free(&png);
    return false;
  }
  // Assigned only after a full decode, so a failed read leaves the caller's image as it was. The
  // whole structure is replaced, so driver becomes empty.
  image = std::move(read);
  return true;
}

bool write_png_rgba(const fs::path& path, const RgbaImage& image, std::string& error) {
  // libpng is given no buffer length, so a short buffer would be read past its end. Widening to
  // size_t first keeps the product from wrapping at 32 bits.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t{image.width} * image.height * 4) {
    error = "the image holds no pixels or not width x height x 4 bytes";
    return false;
  }
  std::error_code ec;
  // The result is not looked at here: if the folder is still missing, the PNG write below fails
  // and gives the reason.
  fs::create_directories(path.parent_path(), ec);
  // Whole or absent: a reader never sees half a file.
  const fs::path temporary = path.string() + ".tmp";
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&png, temporary.string().c_str(), 0, image.pixels.data(), 0, nullptr)) {
    error = png.message;
    fs::remove(temporary, ec);
    return false;
  }
  // The temporary file sits in the target's own folder, so the rename stays on one file system and
  // replaces an older file in one step.
  fs::rename(temporary, path, ec);
  if (ec) {
    // The message has to be taken before the clean-up, which reuses ec.
    error = ec.message();
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

const char* golden_pinned_mesa_version() { return SOLVANE_PINNED_MESA_VERSION; }

std::string golden_driver_mismatch(const std::string& driver) {
  if (driver.empty()) return {};
  // The driver's own name, then its info text: "Mesa <package version> (LLVM ...)".
  const std::string expected = std::string("llvmpipe, Mesa ") + SOLVANE_PINNED_MESA_VERSION;
  // The version must end where the prefix ends. With a pin of 1.2, "Mesa 1.2 (LLVM" passes, while
  // "Mesa 1.20" fails because a 0 follows.
  if (driver.compare(0, expected.size(), expected) == 0 &&
      (driver.size() == expected.size() || driver[expected.size()] == ' ')) {
    return {};
  }
  return "the image was rendered by <" + driver + ">, but the goldens belong to lavapipe (llvmpipe) of Mesa " +
         SOLVANE_PINNED_MESA_VERSION + ", the version scripts/setup.sh pins";
}

GoldenPlace golden_default_place() {
  GoldenPlace place;
  place.golden_root = fs::path(SOLVANE_SOURCE_DIR) / "tests" / "golden";
  place.output_root = fs::path(SOLVANE_BINARY_DIR) / "test_output" / "golden";
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // gtest gives no test info outside a running test, hence the fallback suite.
  std::string suite = info ? info->test_suite_name() : "no_test";
  // A parameterised suite is "Instantiation/Suite": its goldens belong to the suite.
  if (size_t slash = suite.rfind('/'); slash != std::string::npos) suite = suite.substr(slash + 1);
  place.suite = suite;
  const char* update = std::getenv("SOLVANE_UPDATE_GOLDENS");
  // Only the exact value "1" switches to writing; unset, empty or "true" all compare.
  place.update = update && std::string(update) == "1";
  return place;
}

::testing::AssertionResult golden_match(const RgbaImage& image, const std::string& name,
                                        const GoldenTolerance& tolerance) {
  return golden_match_at(golden_default_place(), image, name, tolerance);
}

::testing::AssertionResult golden_match_at(const GoldenPlace& place, const RgbaImage& image, const std::string& name,
                                           const GoldenTolerance& tolerance) {
  const std::string label = "golden " + place.suite + "/" + name;
  // The suite is checked like the name, as both become parts of the paths below and a caller may
  // fill in its own GoldenPlace.
  if (!valid_name(name) || !valid_name(place.suite)) {
    return ::testing::AssertionFailure() << label << ": a golden name holds letters, digits, '_', '-' and '.' only";
  }
  if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t{image.width} * image.height * 4) {
    return ::testing::AssertionFailure() << label << ": the image holds no pixels or not width x height x 4 bytes ("
                                         << size_text(image.width, image.height) << ", " << image.pixels.size()
                                         << " bytes)";
  }
  // Checked ahead of the update branch, so a picture naming another driver cannot become a golden
  // either.
  if (std::string mismatch = golden_driver_mismatch(image.driver); !mismatch.empty()) {
    return ::testing::AssertionFailure() << label << ": " << mismatch;
  }

  const fs::path golden_path = place.golden_root / place.suite / (name + ".png");
  const fs::path actual_path = place.output_root / place.suite / (name + ".actual.png");
  const fs::path diff_path = place.output_root / place.suite / (name + ".diff.png");
  std::error_code ec;
  // Removed in both modes, so images found afterwards come from this call. Errors are ignored
  // because the files are normally absent.
  fs::remove(actual_path, ec);
  fs::remove(diff_path, ec);

  if (place.update) {
    // The limit holds only for writing; a larger golden already on disk would still be compared.
    if (image.width > kGoldenMaxWidth || image.height > kGoldenMaxHeight) {
      return ::testing::AssertionFailure() << label << ": refusing to write a golden of "
                                           << size_text(image.width, image.height) << "; goldens are at most "
                                           << size_text(kGoldenMaxWidth, kGoldenMaxHeight);
    }
    std::string error;
    if (!write_png_rgba(golden_path, image, error)) {
      return ::testing::AssertionFailure() << label << ": the golden " << golden_path << " could not be written: "
                                           << error;
    }
    std::printf("golden written: %s\n", golden_path.string().c_str());
    std::fflush(stdout);
    // Reported skipped, so a run that regenerates never counts as a pass; the test goes
    // on, so every golden it checks is written in the same run.
    GTEST_MESSAGE_AT_(__FILE__, __LINE__, ("SOLVANE_UPDATE_GOLDENS=1: wrote " + golden_path.string()).c_str(),
                      ::testing::TestPartResult::kSkip);
    // Success keeps EXPECT_TRUE from adding a failure; the skip recorded above is what marks the
    // test.
    return ::testing::AssertionSuccess() << label << " written";
  }

  // An error while looking also answers false, so it is reported as a missing golden.
  if (!fs::exists(golden_path, ec)) {
    const std::string written = write_output(actual_path, image);
    return ::testing::AssertionFailure() << label << ": there is no golden " << golden_path.string()
                                         << "; to make it from this image, run this test with "
                                            "SOLVANE_UPDATE_GOLDENS=1 and commit the file (actual image: "
                                         << written << ")";
  }
  RgbaImage golden;
  std::string error;
  if (!read_png_rgba(golden_path, golden, error)) {
    return ::testing::AssertionFailure() << label << ": the golden " << golden_path.string()
                                         << " cannot be read: " << error;
  }
  // The loops below index both images with the same x and y, so equal sizes are a precondition,
  // whatever the tolerance.
  if (golden.width != image.width || golden.height != image.height) {
    const std::string written = write_output(actual_path, image);
    return ::testing::AssertionFailure() << label << ": the image is " << size_text(image.width, image.height)
                                         << " but the golden is " << size_text(golden.width, golden.height)
                                         << " (actual image: " << written << ")";
  }

  const size_t count = size_t{image.width} * image.height;
  size_t off = 0;
  // Starting at -1 lets even a difference of 0 set the position. The strict comparison below then
  // keeps the first of equal differences in row order.
  int largest = -1;
  uint32_t largest_x = 0, largest_y = 0;
  int largest_channel = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* a = image.at(x, y);
      const uint8_t* g = golden.at(x, y);
      bool over = false;
      for (int c = 0; c < 4; ++c) {
        const int difference = std::abs(int{a[c]} - int{g[c]});
        // Gathered over the four channels, so a pixel counts once however many of them differ.
        over = over || difference > tolerance.channel;
        if (difference > largest) {
          largest = difference;
          largest_x = x, largest_y = y, largest_channel = c;
        }
      }
      off += over;
    }
  }
  // 320 x 180 is 57600 pixels, so 0.001 allows 57.6, rounded down to 57. The small addend saves
  // products that land just under a whole number: 0.29 of 100 computes as 28.999999999999996 and
  // should allow 29. A negative fraction counts as 0.
  const size_t allowed = static_cast<size_t>(std::floor(std::max(tolerance.fraction, 0.0) * count + 1e-9));
  if (off <= allowed) return ::testing::AssertionSuccess() << label << " matches";

  // Both images are written before the message is built, because it quotes their paths or the
  // reason they are absent.
  const std::string written_actual = write_output(actual_path, image);
  const std::string written_diff = write_output(diff_path, difference_image(image, golden, tolerance.channel));
  return ::testing::AssertionFailure()
         << label << ": " << off << " of " << count << " pixels (" << percent(double(off) / count)
         << ") differ by more than " << tolerance.channel << "/255 in a channel; at most "
         << percent(tolerance.fraction) << " (" << allowed << " pixels) may. Largest difference: " << largest
         << "/255 in " << kChannelNames[largest_channel] << " at pixel (" << largest_x << ", " << largest_y
         << "). Actual image: " << written_actual << ". Difference image: " << written_diff
         << ". Golden: " << golden_path.string();
}

}  // namespace testsupport
