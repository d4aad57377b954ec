// JPEG loading through imgLoad: fixtures written with stb_image_write decode to rgba8
// with opaque alpha, top row first; damaged files fail cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "engine/api/image/image.h"
#include "support/image_test_util.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

using namespace GFXAPI;
using ::testing::HasSubstr;

namespace {

class JpegLoadTest : public imagetest::ImageFileTest {};

std::vector<uint8_t> encode_jpg(const std::vector<uint8_t>& pixels, int w, int h, int comp, int quality) {
  std::vector<uint8_t> out;
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &out, w, h, comp, pixels.data(), quality);
  return out;
}

// A smooth picture whose rows and columns differ, so a flip or transpose shows.
std::vector<uint8_t> picture(int w, int h, int comp) {
  std::vector<uint8_t> p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comp; ++c) p.push_back(static_cast<uint8_t>(c == 0 ? 8 * x + 10 : c == 1 ? 12 * y + 5 : 128));
  return p;
}

TEST_F(JpegLoadTest, ColourAndGreyFilesLoadAsOpaqueRgba8TopRowFirst) {
  const int w = 24, h = 16;
  for (int comp : {3, 1}) {
    SCOPED_TRACE(comp);
    const std::vector<uint8_t> src = picture(w, h, comp);
    write_asset("pic.JPG", encode_jpg(src, w, h, comp, 100));
    ImagePtr image = imgLoad("pic.JPG");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->type, IMG_RGBA8);
    EXPECT_EQ(image->width, uint32_t(w));
    EXPECT_EQ(image->height, uint32_t(h));
    int worst = 0;
    for (int i = 0; i < w * h; ++i) {
      for (int c = 0; c < 3; ++c) {
        const int want = src[i * comp + (comp == 1 ? 0 : c)];
        worst = std::max(worst, std::abs(image->pixels[i * 4 + c] - want));
      }
      ASSERT_EQ(image->pixels[i * 4 + 3], 255);
    }
    EXPECT_LE(worst, 6);  // quality 100: only rounding in the transform
  }
  EXPECT_EQ(log_text(), "");
}

TEST_F(JpegLoadTest, MissingAndUndecodableFilesLog) {
  EXPECT_EQ(imgLoad("none.jpg"), nullptr);
  EXPECT_THAT(log_text(), HasSubstr("\"Failed to open file <none.jpg>\""));
  write_asset("text.jpg", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(imgLoad("text.jpg"), nullptr);
  EXPECT_THAT(log_text(), HasSubstr("\"Failed to decode jpg <text.jpg> : "));
  // Only the JPEG decoder is behind the ending: a PNG named .jpg is refused.
  write_asset("png.jpg", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
  EXPECT_EQ(imgLoad("png.jpg"), nullptr);
  write_asset("empty.jpg", {});
  EXPECT_EQ(imgLoad("empty.jpg"), nullptr);
}

size_t find_marker(const std::vector<uint8_t>& jpg, uint8_t marker) {
  for (size_t i = 2; i + 1 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == marker) return i;
  return jpg.size();
}

// Damage the decoder would follow outside its tables is refused before decoding.
TEST_F(JpegLoadTest, OverlongHuffmanTablesAndRepeatedFrameHeadersAreRefused) {
  const std::vector<uint8_t> whole = encode_jpg(picture(16, 16, 3), 16, 16, 3, 90);
  const size_t dht = find_marker(whole, 0xC4);
  const size_t sof = find_marker(whole, 0xC0);
  ASSERT_LT(dht, whole.size());
  ASSERT_LT(sof, whole.size());

  std::vector<uint8_t> counts = whole;  // code counts adding up to far more than 256 symbols
  for (int i = 0; i < 16; ++i) counts[dht + 5 + i] = 0xF0;
  write_asset("counts.jpg", counts);
  EXPECT_EQ(imgLoad("counts.jpg"), nullptr);
  EXPECT_THAT(log_text(), HasSubstr("\"Failed to decode jpg <counts.jpg> : bad DHT header\""));

  std::vector<uint8_t> two_frames = whole;  // the frame header again, right after itself
  const size_t sof_length = (size_t(whole[sof + 2]) << 8 | whole[sof + 3]) + 2;
  two_frames.insert(two_frames.begin() + long(sof + sof_length), whole.begin() + long(sof),
                    whole.begin() + long(sof + sof_length));
  write_asset("frames.jpg", two_frames);
  EXPECT_EQ(imgLoad("frames.jpg"), nullptr);
  EXPECT_THAT(log_text(), HasSubstr("\"Failed to decode jpg <frames.jpg> : more than one frame header\""));

  std::vector<uint8_t> undefined_table = whole;  // the first scan component names tables 3, never defined
  const size_t sos = find_marker(whole, 0xDA);
  ASSERT_LT(sos, whole.size());
  undefined_table[sos + 6] = 0x33;
  write_asset("table.jpg", undefined_table);
  EXPECT_EQ(imgLoad("table.jpg"), nullptr);
  EXPECT_THAT(log_text(), HasSubstr("\"Failed to decode jpg <table.jpg> : scan uses an undefined Huffman table\""));
}

// A frame header may claim a size the file has no data for. Each 8x8 block takes at
// least one bit of scan data, so a size needing more blocks than the file has bits is
// refused before the decoder allocates the picture; a large flat picture at low
// quality, which a writer packs about as densely as it can, still loads.
TEST_F(JpegLoadTest, ASizeTheFileCannotHoldIsRefused) {
  const std::vector<uint8_t> small = encode_jpg(picture(16, 16, 3), 16, 16, 3, 90);
  const size_t sof = find_marker(small, 0xC0);
  ASSERT_LT(sof, small.size());
  std::vector<uint8_t> huge = small;  // 65535 x 65535 declared in a file of a few hundred bytes
  for (size_t i = sof + 5; i < sof + 9; ++i) huge[i] = 0xFF;
  write_asset("huge.jpg", huge);
  EXPECT_EQ(imgLoad("huge.jpg"), nullptr);
  EXPECT_THAT(log_text(),
              HasSubstr("\"Failed to decode jpg <huge.jpg> : its size needs more data than the file holds\""));

  const int side = 1024;
  const std::vector<uint8_t> flat = encode_jpg(std::vector<uint8_t>(side * side, 77), side, side, 1, 10);
  write_asset("flat.jpg", flat);
  ImagePtr image = imgLoad("flat.jpg");
  ASSERT_NE(image, nullptr) << log_text();
  EXPECT_EQ(image->width, uint32_t(side));
  EXPECT_EQ(image->height, uint32_t(side));
}

TEST_F(JpegLoadTest, TruncatedAndCorruptedFilesNeverCrash) {
  const std::vector<uint8_t> whole = encode_jpg(picture(40, 24, 3), 40, 24, 3, 90);
  for (size_t cut = 0; cut < whole.size(); cut += 3) {
    write_asset("cut.jpg", std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    if (ImagePtr image = imgLoad("cut.jpg")) {
      EXPECT_EQ(image->width * image->height, 40u * 24u);
    }
  }
  // Scan data ended early by the end-of-image marker (a file cut and closed again):
  // the image still loads whole, the missing blocks decoded from zero bits.
  const size_t scan = find_marker(whole, 0xDA);
  ASSERT_LT(scan, whole.size());
  for (size_t cut = scan + 16; cut + 2 < whole.size(); cut += 5) {
    std::vector<uint8_t> closed(whole.begin(), whole.begin() + long(cut));
    closed.push_back(0xFF);
    closed.push_back(0xD9);
    write_asset("closed.jpg", closed);
    ImagePtr image = imgLoad("closed.jpg");
    ASSERT_NE(image, nullptr) << cut;
    EXPECT_EQ(image->width * image->height, 40u * 24u);
  }
  std::mt19937 rng(99);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = whole;
    for (int i = 0; i < 3; ++i) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
    write_asset("bad.jpg", bytes);
    if (ImagePtr image = imgLoad("bad.jpg")) {
      EXPECT_NE(image->pixels, nullptr);
    }
  }
}

}  // namespace
