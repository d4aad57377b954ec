// PNG loading: every colour type and bit depth made here with libpng decodes to the
// pixels it was made from; malformed and truncated files fail cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include <zlib.h>

#include "engine/api/image/image.h"
#include "support/image_test_util.h"
#include "support/png_fixture.h"

using namespace GFXAPI;
using imagetest::PngDesc;
using ::testing::HasSubstr;

namespace {

class PngLoadTest : public imagetest::ImageFileTest {};

// Pseudo-random samples of the file's depth, with the extremes present.
std::vector<uint16_t> make_samples(size_t count, int bit_depth, uint32_t seed) {
  // A fixed seed gives the same samples on each run, so a failing case can be repeated. The
  // modulus max + 1 covers the whole range of the depth, up to 65536 at 16 bits, which still fits
  // the 32-bit type. Sample 0 is 0 and sample 1 is the maximum; make_fixture takes its transparent
  // colour from these first samples.
  std::mt19937 rng(seed);
  const uint32_t max = (1u << bit_depth) - 1;
  std::vector<uint16_t> s(count);
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<uint16_t>(i < 2 ? (i ? max : 0) : rng() % (max + 1));
  return s;
}

// Sixteen-bit samples are cut, not rounded: 0x12ff gives 0x12. Lower depths are stretched so that
// their maximum becomes 255: a 4-bit 7 gives 7 * 255 / 15 = 119, and an 8-bit value comes out
// unchanged.
uint8_t to8(uint16_t v, int bit_depth) {
  if (bit_depth == 16) return static_cast<uint8_t>(v >> 8);  // the high byte
  return static_cast<uint8_t>(v * 255 / ((1u << bit_depth) - 1));
}

struct Kind {
  int color_type;
  int bit_depth;
  // For palette files this means a list of alpha entries, for grey and RGB files one colour that
  // is fully transparent.
  bool trns;
};

// The file the case describes, and the rgba8 / r8 / r16f pixels it must load as.
struct Fixture {
  PngDesc desc;
  ImageType type;
  // Raw bytes in memory order, so one comparison serves all three formats; a half float takes two
  // entries.
  std::vector<uint8_t> expected;
};

// Builds the file description and works out the expected pixels from the same samples, without
// calling the loader, so a decoding error cannot hide in both sides of the comparison.
Fixture make_fixture(const Kind& kind, bool interlaced) {
  Fixture f;
  PngDesc& s = f.desc;
  s.width = 13;  // odd sizes: partial bytes at low depths, every interlace pass non-empty
  s.height = 9;
  s.color_type = kind.color_type;
  s.bit_depth = kind.bit_depth;
  s.interlaced = interlaced;
  const int channels = imagetest::png_channels(kind.color_type);
  const size_t pixels = static_cast<size_t>(s.width) * s.height;
  // Bit depths stay below 17, so each pair of colour type and depth gets its own seed. The
  // interlaced and plain variants of a kind share their samples and must load as the same pixels.
  s.samples = make_samples(pixels * channels, kind.bit_depth, 17u * kind.color_type + kind.bit_depth);
  const int d = kind.bit_depth;
  if (kind.color_type == PNG_COLOR_TYPE_PALETTE) {
    // The palette fills the whole range of the depth, so any sample is a valid index. The colour
    // bytes wrap at 256: entry 7 has red 7 * 37 = 259, stored as 3.
    const int entries = 1 << d;
    for (int i = 0; i < entries; ++i)
      s.palette.push_back(png_color{static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 5 + 3)});
    // At depth 2 this gives 3 alpha entries for 4 colours, at depth 8 it gives 129 for 256.
    if (kind.trns)  // fewer alpha entries than colours: the rest are opaque
      for (int i = 0; i < entries / 2 + 1 && i < 256; ++i) s.palette_alpha.push_back(static_cast<uint8_t>(i * 13 % 256));
  } else if (kind.trns) {
    // The transparent colour is that of the first pixel, so at least one pixel must come out with
    // alpha 0. For grey files only the gray member takes part in the expectation.
    s.has_trns_color = true;
    s.trns_color.gray = s.samples[0];
    s.trns_color.red = s.samples[0];
    s.trns_color.green = s.samples[1];
    s.trns_color.blue = s.samples[2];
  }

  // Grey at 8 and 16 bits keeps a single channel and returns early, before transparency is looked
  // at. A kind that adds trns at these depths would need its own expectation here.
  if (kind.color_type == PNG_COLOR_TYPE_GRAY && d == 8) {
    f.type = IMG_R8;
    for (uint16_t v : s.samples) f.expected.push_back(static_cast<uint8_t>(v));
    return f;
  }
  if (kind.color_type == PNG_COLOR_TYPE_GRAY && d == 16) {
    f.type = IMG_R16F;
    for (uint16_t v : s.samples) {
      const uint16_t h = imgFloatToHalf(v / 65535.0f);
      // Low byte first, as a half float lies in memory on a little-endian machine.
      f.expected.push_back(static_cast<uint8_t>(h));
      f.expected.push_back(static_cast<uint8_t>(h >> 8));
    }
    return f;
  }
  // Everything else expands to four channels, including grey at 1, 2 and 4 bits.
  f.type = IMG_RGBA8;
  for (size_t p = 0; p < pixels; ++p) {
    const uint16_t* v = &s.samples[p * channels];
    uint8_t r, g, b, a = 255;
    switch (kind.color_type) {
      case PNG_COLOR_TYPE_GRAY:
        r = g = b = to8(v[0], d);
        // The match uses the sample at the file's own depth, before to8. In the 16-bit RGB case
        // below this matters: samples 0x1234 and 0x12ff both become 0x12, but only an exact match
        // is transparent.
        if (kind.trns && v[0] == s.trns_color.gray) a = 0;
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        r = g = b = to8(v[0], d);
        a = to8(v[1], d);
        break;
      case PNG_COLOR_TYPE_PALETTE:
        r = s.palette[v[0]].red, g = s.palette[v[0]].green, b = s.palette[v[0]].blue;
        // Indices past the end of the alpha list keep the opaque default.
        if (v[0] < s.palette_alpha.size()) a = s.palette_alpha[v[0]];
        break;
      case PNG_COLOR_TYPE_RGB:
        r = to8(v[0], d), g = to8(v[1], d), b = to8(v[2], d);
        if (kind.trns && v[0] == s.trns_color.red && v[1] == s.trns_color.green && v[2] == s.trns_color.blue) a = 0;
        break;
      default:
        r = to8(v[0], d), g = to8(v[1], d), b = to8(v[2], d), a = to8(v[3], d);
    }
    f.expected.insert(f.expected.end(), {r, g, b, a});
  }
  return f;
}

const Kind kKinds[] = {
    {PNG_COLOR_TYPE_GRAY, 1, false},       {PNG_COLOR_TYPE_GRAY, 2, false},
    {PNG_COLOR_TYPE_GRAY, 4, false},       {PNG_COLOR_TYPE_GRAY, 4, true},
    {PNG_COLOR_TYPE_GRAY, 8, false},       {PNG_COLOR_TYPE_GRAY, 16, false},
    {PNG_COLOR_TYPE_RGB, 8, false},        {PNG_COLOR_TYPE_RGB, 8, true},
    {PNG_COLOR_TYPE_RGB, 16, false},       {PNG_COLOR_TYPE_RGB, 16, true},
    {PNG_COLOR_TYPE_PALETTE, 1, false},    {PNG_COLOR_TYPE_PALETTE, 2, true},
    {PNG_COLOR_TYPE_PALETTE, 4, false},    {PNG_COLOR_TYPE_PALETTE, 8, false},
    {PNG_COLOR_TYPE_PALETTE, 8, true},     {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false}, {PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
    {PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
};

TEST_F(PngLoadTest, EveryColourTypeAndDepthLoadsItsPixels) {
  for (const Kind& kind : kKinds) {
    for (bool interlaced : {false, true}) {
      const std::string name = "k" + std::to_string(kind.color_type) + "_" + std::to_string(kind.bit_depth) +
                               (kind.trns ? "t" : "") + (interlaced ? "_i" : "") + ".png";
      SCOPED_TRACE(name);
      const Fixture f = make_fixture(kind, interlaced);
      write_asset(name, imagetest::encode_png(f.desc));
      ImagePtr image = imgLoad(name);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->type, f.type);
      EXPECT_EQ(image->width, f.desc.width);
      EXPECT_EQ(image->height, f.desc.height);
      // The sizes must agree before the next line reads SizeBytes() bytes and compares them.
      ASSERT_EQ(image->SizeBytes(), f.expected.size());
      EXPECT_EQ(std::vector<uint8_t>(image->pixels, image->pixels + image->SizeBytes()), f.expected);
    }
  }
  EXPECT_EQ(log_text(), "");
}

TEST_F(PngLoadTest, SixteenBitGreyBecomesHalfFloats) {
  PngDesc s;
  s.width = 3;
  s.color_type = PNG_COLOR_TYPE_GRAY;
  s.bit_depth = 16;
  s.samples = {65535, 0, 32768};
  write_asset("g16.png", imagetest::encode_png(s));
  ImagePtr image = imgLoad("g16.png");
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->type, IMG_R16F);
  const auto* h = reinterpret_cast<const uint16_t*>(image->pixels);
  // 0x3c00 is 1.0 as a half float, so full white maps to exactly 1.
  EXPECT_EQ(h[0], 0x3c00);
  EXPECT_EQ(h[1], 0x0000);
  EXPECT_EQ(h[2], 0x3800);  // 32768 / 65535 = 0.500008: nearest half is 0.5
}

TEST_F(PngLoadTest, EndingsMatchInAnyCaseAndOtherEndingsAreQuietlyRefused) {
  PngDesc s;
  s.samples = {1, 2, 3};
  const auto bytes = imagetest::encode_png(s);
  // The same valid PNG bytes go under each name, so the refusals below can only come from the
  // ending, not from the contents.
  write_asset("upper.PNG", bytes);
  write_asset("four.jpeg", bytes);
  write_asset("radiance.hdr", bytes);
  ImagePtr image = imgLoad("upper.PNG");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(image->pixels, image->pixels + 4), (std::vector<uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(imgLoad("four.jpeg"), nullptr);
  EXPECT_EQ(imgLoad("radiance.hdr"), nullptr);
  // The bare word without a dot does not count as an ending.
  EXPECT_EQ(imgLoad("png"), nullptr);
  EXPECT_EQ(log_text(), "");
}

TEST_F(PngLoadTest, MissingFileLogsFailedToOpen) {
  EXPECT_EQ(imgLoad("textures/missing.png"), nullptr);
  EXPECT_THAT(log_text(), HasSubstr("[GFXAPI::imgLoad : "));
  EXPECT_THAT(log_text(), HasSubstr("\"Failed to open file <textures/missing.png>\""));
}

TEST_F(PngLoadTest, ReaderReportsWhyThroughItsMessageList) {
  PngDesc s;
  s.width = 2;
  s.height = 3;
  s.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  s.samples.assign(24, 9);
  write_asset("ok.png", imagetest::encode_png(s));
  // Ten bytes are more than the eight of a PNG signature, so the file is refused for its contents
  // and not for being too short.
  write_asset("not.png", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
  std::vector<std::string> messages;
  DataFile* stream = dataFileOpen("ok.png");
  ImagePtr image = imgLoadPNG(stream, messages);
  // The caller opens the stream and closes it after the reader returns, whether an image came back
  // or not.
  dataFileClose(stream);
  ASSERT_NE(image, nullptr);
  EXPECT_THAT(messages, ::testing::Contains("loaded texture 2 x 3 format:rgba8"));

  // The list is emptied because ElementsAre below demands exactly one message, while the
  // successful load may leave others beside the one looked for.
  messages.clear();
  stream = dataFileOpen("not.png");
  EXPECT_EQ(imgLoadPNG(stream, messages), nullptr);
  dataFileClose(stream);
  EXPECT_THAT(messages, ::testing::ElementsAre("Not a png file"));
  EXPECT_EQ(imgLoad("not.png"), nullptr);
  EXPECT_THAT(log_text(), HasSubstr("\"Failed to decode png <not.png> : Not a png file\""));
}

// Byte offset of the first chunk of the given type.
size_t chunk_offset(const std::vector<uint8_t>& png, const char* type) {
  // Starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte CRC, hence the step of 12 + length: IHDR at 8 with 13 data bytes puts the next chunk at
  // 33. The result points at the length field, and the file size means not found.
  for (size_t pos = 8; pos + 8 <= png.size();) {
    const size_t length = (size_t(png[pos]) << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
    if (std::memcmp(&png[pos + 4], type, 4) == 0) return pos;
    pos += 12 + length;
  }
  return png.size();
}

TEST_F(PngLoadTest, EveryTruncationFailsCleanly) {
  for (bool interlaced : {false, true}) {
    Fixture f = make_fixture({PNG_COLOR_TYPE_RGB, 8, false}, interlaced);
    const std::vector<uint8_t> whole = imagetest::encode_png(f.desc);
    const size_t iend = chunk_offset(whole, "IEND");
    ASSERT_LT(iend, whole.size());
    // Cuts stop short of the IEND offset: from there on all the pixel data is present, and this
    // test makes no claim about such files.
    for (size_t cut = 0; cut < iend; ++cut) {
      write_asset("cut.png", std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
      ASSERT_EQ(imgLoad("cut.png"), nullptr) << "cut at " << cut << (interlaced ? " interlaced" : "");
    }
  }
  EXPECT_THAT(log_text(), HasSubstr("Failed to decode png <cut.png>"));
}

// A valid header claiming a million pixels a side, and no pixel data.
std::vector<uint8_t> huge_header_png() {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  // The bytes 0, 0x0f, 0x42, 0x40 are 1000000, for width and height; 8 and 6 are the bit depth and
  // the RGBA colour type. Such an image would need 4 * 10^12 bytes.
  const uint8_t ihdr[] = {'I', 'H', 'D', 'R', 0, 0x0f, 0x42, 0x40, 0, 0x0f, 0x42, 0x40, 8, 6, 0, 0, 0};
  png.insert(png.end(), std::begin(ihdr), std::end(ihdr));
  // A PNG CRC covers the type and the data but not the length. It has to be right, or the file
  // could be refused for its checksum instead of its size.
  const uLong crc = crc32(0, ihdr, sizeof(ihdr));
  png.insert(png.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  const uint8_t idat[] = {'I', 'D', 'A', 'T'};  // an empty data chunk: the header is all there is
  const uLong idat_crc = crc32(0, idat, sizeof(idat));
  png.insert(png.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T', uint8_t(idat_crc >> 24), uint8_t(idat_crc >> 16),
                         uint8_t(idat_crc >> 8), uint8_t(idat_crc)});
  return png;
}

TEST_F(PngLoadTest, HeadersClaimingHugeImagesAreRefusedBeforeAllocating) {
  write_asset("huge.png", huge_header_png());
  EXPECT_EQ(imgLoad("huge.png"), nullptr);
  EXPECT_THAT(log_text(), HasSubstr("\"Failed to decode png <huge.png> : Image too large / Error during setjmp\""));
}

TEST_F(PngLoadTest, CorruptedBytesNeverCrash) {
  Fixture f = make_fixture({PNG_COLOR_TYPE_PALETTE, 4, true}, true);
  const std::vector<uint8_t> whole = imagetest::encode_png(f.desc);
  std::mt19937 rng(1234);
  int loaded = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> bytes = whole;
    const int flips = 1 + static_cast<int>(rng() % 4);
    // Offsets start at 8 to keep the signature intact, so the damage reaches the chunk reading.
    // The XOR value is 1 to 255, so each flip really changes its byte.
    for (int i = 0; i < flips; ++i) bytes[8 + rng() % (bytes.size() - 8)] ^= static_cast<uint8_t>(1 + rng() % 255);
    write_asset("bad.png", bytes);
    ImagePtr image = imgLoad("bad.png");
    if (image) {
      ++loaded;  // a flip in an ancillary chunk may be harmless; the image is whole
      EXPECT_EQ(image->SizeBytes(), size_t(image->width) * image->height * imgBytesForImageType(image->type));
    }
  }
  // At least one damaged file must have been refused, otherwise the rounds would prove nothing
  // about detection.
  EXPECT_LT(loaded, 400);
}

// Resource loading decodes on worker threads: the reader keeps no shared state.
TEST_F(PngLoadTest, ConcurrentLoadsAgree) {
  const Fixture f = make_fixture({PNG_COLOR_TYPE_PALETTE, 8, true}, true);
  write_asset("shared.png", imagetest::encode_png(f.desc));
  std::vector<std::thread> threads;
  // Each thread writes only its own int, so the counters need no lock.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&good, &f, t] {
      for (int i = 0; i < 20; ++i) {
        ImagePtr image = imgLoad("shared.png");
        // A null image stops at the && and adds 0; a load whose pixels match adds 1, so 20 is a
        // full score.
        good[t] += image && std::equal(f.expected.begin(), f.expected.end(), image->pixels);
      }
    });
  // The threads hold references to good and f, so all must finish before the counts are read and
  // the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(8, 20));
}

}  // namespace
