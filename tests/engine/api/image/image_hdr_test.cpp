// Radiance RGBE loading: flat and run-length scanlines made here decode to the
// expected floats; bad headers are refused with the log line; truncated data and
// malformed run lengths end the decoding without touching memory outside the buffers
// (the sanitizer build checks that), keeping the rows decoded before the damage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "engine/api/image/image.h"
#include "support/image_test_util.h"

using namespace GFXAPI;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

namespace {

class HdrLoadTest : public imagetest::ImageFileTest {};

Bytes header(uint32_t w, uint32_t h) {
  const std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n-Y " + std::to_string(h) +
                           " +X " + std::to_string(w) + "\n";
  return Bytes(text.begin(), text.end());
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// One scanline run-length encoded, planes R, G, B, E: runs of 3 or more become run
// packets, the rest literal packets of at most 128 bytes.
Bytes rle_scanline(const Bytes& rgbe) {
  const size_t w = rgbe.size() / 4;
  Bytes out = {2, 2, static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w & 0xff)};
  for (int c = 0; c < 4; ++c) {
    size_t x = 0;
    while (x < w) {
      size_t run = 1;
      while (x + run < w && run < 127 && rgbe[4 * (x + run) + c] == rgbe[4 * x + c]) ++run;
      if (run >= 3) {
        out.push_back(static_cast<uint8_t>(128 + run));
        out.push_back(rgbe[4 * x + c]);
        x += run;
        continue;
      }
      size_t lit = 0;
      while (x + lit < w && lit < 128) {
        size_t r = 1;
        while (x + lit + r < w && r < 3 && rgbe[4 * (x + lit + r) + c] == rgbe[4 * (x + lit) + c]) ++r;
        if (r >= 3) break;
        ++lit;
      }
      out.push_back(static_cast<uint8_t>(lit));
      for (size_t i = 0; i < lit; ++i) out.push_back(rgbe[4 * (x + i) + c]);
      x += lit;
    }
  }
  return out;
}

std::vector<float> to_floats(const Bytes& rgbe) {
  std::vector<float> f;
  for (size_t i = 0; i < rgbe.size(); i += 4) {
    const float scale = static_cast<float>(std::ldexp(1.0, rgbe[i + 3] - 128));
    for (int c = 0; c < 3; ++c) f.push_back((rgbe[i + c] / 256.0f) * scale);
  }
  return f;
}

std::vector<float> floats(const ImagePtr& image) {
  const auto* p = reinterpret_cast<const float*>(image->pixels);
  return std::vector<float>(p, p + size_t(image->width) * image->height * 3);
}

// Pixels with runs and variety; first bytes never 1 or 2 so flat files stay flat.
Bytes test_pixels(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes p;
  for (size_t i = 0; i < count; ++i) {
    const bool run = (i / 5) % 2 == 0;
    const uint8_t r = run ? 200 : static_cast<uint8_t>(3 + rng() % 250);
    p.insert(p.end(), {r, static_cast<uint8_t>(run ? 17 : rng()), static_cast<uint8_t>(i), static_cast<uint8_t>(120 + rng() % 16)});
  }
  return p;
}

ImagePtr load(HdrLoadTest& t, const Bytes& file) {
  t.write_asset("t.hdr", file);
  return imgLoadTypeHDR("t.hdr", IMG_RGB32F);
}

TEST_F(HdrLoadTest, FlatPixelsConvertWithTheExponent) {
  Bytes file = header(3, 1);
  append(file, {128, 64, 0, 129, 255, 128, 1, 128, 128, 0, 0, 0});
  ImagePtr image = load(*this, file);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->type, IMG_RGB32F);
  const std::vector<float> want = {1.0f, 0.5f, 0.0f, 255 / 256.0f, 0.5f, 1 / 256.0f,
                                   static_cast<float>(std::ldexp(1.0, -129)), 0.0f, 0.0f};  // E = 0: no special case
  EXPECT_EQ(floats(image), want);
  EXPECT_EQ(log_text(), "");
}

TEST_F(HdrLoadTest, FlatRepeatPixelsRepeatThePreviousPixelWithGrowingShift) {
  const Bytes p = {100, 50, 25, 130};
  Bytes file = header(260, 1);
  append(file, p);
  append(file, {1, 1, 1, 3});  // three copies
  append(file, {1, 1, 1, 1});  // directly after a repeat: 1 << 8 = 256 more
  ImagePtr image = load(*this, file);
  ASSERT_NE(image, nullptr);
  Bytes expect;
  for (int i = 0; i < 260; ++i) append(expect, p);  // 1 + 3 + 256
  EXPECT_EQ(floats(image), to_floats(expect));
}

TEST_F(HdrLoadTest, RunLengthScanlinesDecodeAndTinyWidthsStayFlat) {
  struct Case {
    const char* what;
    uint32_t width;
    bool rle;
  };
  for (const Case& c : {Case{"rle 8", 8, true}, Case{"rle 300", 300, true}, Case{"flat 4", 4, false},
                        Case{"flat 9", 9, false}}) {
    SCOPED_TRACE(c.what);
    const uint32_t height = 5;
    Bytes pixels = test_pixels(size_t(c.width) * height, c.width);
    if (!c.rle) {
      // Rows that open with 2, 2 are ordinary pixels when the width is below 8 or the
      // third byte has its high bit set.
      for (uint32_t y = 0; y < height; ++y) {
        uint8_t* first = &pixels[size_t(y) * c.width * 4];
        first[0] = 2, first[1] = 2, first[2] = c.width < 8 ? 7 : 0x80 | y;
      }
    }
    Bytes file = header(c.width, height);
    for (uint32_t y = 0; y < height; ++y) {
      const Bytes row(pixels.begin() + size_t(y) * c.width * 4, pixels.begin() + size_t(y + 1) * c.width * 4);
      append(file, c.rle ? rle_scanline(row) : row);
    }
    ImagePtr image = load(*this, file);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, height);
    EXPECT_EQ(floats(image), to_floats(pixels));
  }
}

TEST_F(HdrLoadTest, BadHeadersAreRefusedWithTheLogLine) {
  const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  const Bytes pixel = {128, 128, 128, 128};
  struct Case {
    const char* what;
    Bytes file;
  };
  std::vector<Case> cases = {
      {"magic", text("#?RGBE\n\n-Y 1 +X 1\n")},
      {"other orientation", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 1 +X 1\n")},
      {"columns first", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+X 1 -Y 1\n")},
      {"no empty line", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 1\n")},
      {"ends in resolution", text("#?RADIANCE\nF\n\n-Y 1 +X 1")},
      {"zero height", text("#?RADIANCE\nF\n\n-Y 0 +X 1\n")},
      {"negative width", text("#?RADIANCE\nF\n\n-Y 1 +X -4\n")},
      {"huge", text("#?RADIANCE\nF\n\n-Y 100000 +X 100000\n")},
      {"long line", text("#?RADIANCE\nF\n\n-Y 1 +X 1" + std::string(300, ' ') + "\n")},
      {"magic only", text("#?RADIANCE")},
      {"empty", {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    append(c.file, pixel);
    if (std::string(c.what) == "empty") c.file.clear();
    EXPECT_EQ(load(*this, c.file), nullptr);
    EXPECT_THAT(log_text(), HasSubstr("[GFXAPI::imgLoadTypeHDR : "));
    EXPECT_THAT(log_text(), HasSubstr("\"Unable to read <t.hdr> \""));
    log_reset_for_tests();
    std::filesystem::remove("app_log.txt");
  }
  // No empty header line at all but the magic line's own end: still a valid file.
  Bytes minimal = text("#?RADIANCE\n\n-Y 1 +X 1\n");
  append(minimal, pixel);
  EXPECT_NE(load(*this, minimal), nullptr);
}

// A header may claim a size its file has no data for: a size whose rows would not fit
// in the rest of the file even in their densest form (a pixel, then repeats that grow
// 256-fold) is refused before the image is made; the densest form itself still loads.
TEST_F(HdrLoadTest, ASizeTheFileCannotHoldIsRefused) {
  const Bytes pixel = {100, 50, 25, 130};
  struct Case {
    const char* what;
    uint32_t width, height;
    size_t rows_held;  // rows of the densest form after the header
    size_t extra;      // bytes after them
    bool loads;
  };
  const Case cases[] = {
      {"a huge size and one pixel", 16384, 16384, 0, 4, false},
      {"a row short", 100, 1000, 999, 4, false},
      {"a byte short", 100, 1000, 999, 7, false},
      {"every row in its densest form", 100, 1000, 1000, 0, true},
      {"one pixel", 1, 1, 0, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = header(c.width, c.height);
    for (size_t y = 0; y < c.rows_held; ++y) {
      append(file, pixel);
      append(file, {1, 1, 1, static_cast<uint8_t>(c.width - 1)});
    }
    for (size_t i = 0; i < c.extra; ++i) file.push_back(pixel[i % 4]);
    ImagePtr image = load(*this, file);
    EXPECT_EQ(image != nullptr, c.loads);
    EXPECT_EQ(log_text().find("\"Unable to read <t.hdr> \"") != std::string::npos, !c.loads) << log_text();
    if (image) {
      Bytes expect;
      for (size_t i = 0; i < size_t(c.width) * c.height; ++i) append(expect, pixel);
      EXPECT_EQ(floats(image), to_floats(expect));
    }
    log_reset_for_tests();
    std::filesystem::remove("app_log.txt");
  }
}

TEST_F(HdrLoadTest, MissingFileAnswersNullAndLeavesTheMessageToTheAssetLayer) {
  EXPECT_EQ(imgLoadTypeHDR("nope.hdr", IMG_RGB32F), nullptr);
  EXPECT_THAT(log_text(), ::testing::Not(HasSubstr("Unable to read")));
}

// A file of `height` rows whose row `bad` is replaced by `damage`: rows before it load,
// it and every later row stay zero.
void expect_rows_up_to_damage(HdrLoadTest& t, uint32_t width, bool rle, const Bytes& damage, uint32_t bad,
                              bool keep_following_rows = true) {
  const uint32_t height = 4;
  const Bytes pixels = test_pixels(size_t(width) * height, 7);
  Bytes file = header(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    const Bytes row(pixels.begin() + size_t(y) * width * 4, pixels.begin() + size_t(y + 1) * width * 4);
    if (y == bad) {
      append(file, damage);
      if (!keep_following_rows) break;
    } else {
      append(file, rle ? rle_scanline(row) : row);
    }
  }
  ImagePtr image = load(t, file);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->height, height);
  std::vector<float> want = to_floats(Bytes(pixels.begin(), pixels.begin() + size_t(bad) * width * 4));
  want.resize(size_t(width) * height * 3, 0.0f);
  EXPECT_EQ(floats(image), want);
}

TEST_F(HdrLoadTest, MalformedRunLengthsEndTheDecodingInsideTheBuffers) {
  const uint32_t w = 40;
  struct Case {
    const char* what;
    bool rle;  // how the intact rows are encoded
    Bytes damage;
  };
  Bytes literal_past_end = {2, 2, 0, 40, 30};
  literal_past_end.resize(literal_past_end.size() + 30, 9);
  literal_past_end.push_back(128);  // 30 + 128 > 40
  literal_past_end.resize(literal_past_end.size() + 128, 9);
  Bytes run_after_planes = {2, 2, 0, 40};
  for (int c = 0; c < 3; ++c) append(run_after_planes, {128 + 40, 77});
  append(run_after_planes, {128 + 39, 130, 128 + 2, 130});  // the E plane overshoots by one
  Bytes flat_repeat_too_long = {100, 1, 1, 130};
  append(flat_repeat_too_long, {1, 1, 1, 40});  // 1 + 40 > 40
  Bytes flat_repeat_shift = {100, 1, 1, 130};
  for (int i = 0; i < 5; ++i) append(flat_repeat_shift, {1, 1, 1, 0});  // shift climbs past 24
  const Case cases[] = {
      {"run past scanline", true, {2, 2, 0, 40, 128 + 127, 5}},
      {"literal past scanline", true, literal_past_end},
      {"last plane overshoots", true, run_after_planes},
      {"repeat with nothing before it", false, {1, 1, 1, 4}},
      {"flat repeat past scanline", false, flat_repeat_too_long},
      {"flat repeat shift overflow", false, flat_repeat_shift},
  };
  for (const Case& c : cases)
    for (uint32_t bad : {0u, 2u}) {
      SCOPED_TRACE(std::string(c.what) + " in row " + std::to_string(bad));
      expect_rows_up_to_damage(*this, w, c.rle, c.damage, bad);
    }
}

TEST_F(HdrLoadTest, TruncationInsidePixelDataKeepsTheRowsBeforeIt) {
  for (bool rle : {true, false}) {
    SCOPED_TRACE(rle ? "rle" : "flat");
    const Bytes row = test_pixels(40, 3);
    const Bytes encoded = rle ? rle_scanline(row) : row;
    expect_rows_up_to_damage(*this, 40, rle, Bytes(encoded.begin(), encoded.begin() + encoded.size() / 2), 2, false);
  }
}

TEST_F(HdrLoadTest, EveryTruncationAndRandomDamageStaysInBounds) {
  const uint32_t w = 37, h = 3;
  const Bytes pixels = test_pixels(size_t(w) * h, 11);
  Bytes file = header(w, h);
  for (uint32_t y = 0; y < h; ++y)
    append(file, rle_scanline(Bytes(pixels.begin() + size_t(y) * w * 4, pixels.begin() + size_t(y + 1) * w * 4)));
  const size_t header_size = header(w, h).size();
  // Below eight bytes a row (one pixel and one repeat), the data cannot hold the rows.
  const size_t fewest_file = header_size + h * 8;
  for (size_t cut = 0; cut < file.size(); ++cut) {
    ImagePtr image = load(*this, Bytes(file.begin(), file.begin() + cut));
    if (cut < fewest_file) {
      EXPECT_EQ(image, nullptr) << cut;
    } else {
      ASSERT_NE(image, nullptr) << cut;
      EXPECT_EQ(image->width * image->height, w * h);
    }
  }
  std::mt19937 rng(5);
  for (int round = 0; round < 500; ++round) {
    Bytes bytes = file;
    for (int i = 0; i < 3; ++i) bytes[header_size + rng() % (bytes.size() - header_size)] = static_cast<uint8_t>(rng());
    ImagePtr image = load(*this, bytes);
    ASSERT_NE(image, nullptr);
  }
}

}  // namespace
