// The format table, its lookups, CPU image creation, conversions and half floats.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/api/image/image.h"
#include "support/image_test_util.h"

using namespace GFXAPI;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One expected row of the format table. The two names come from different lookups: name from
// imgGetInternalImageTypeName and shader_name from imgGetImageTypeName. They can differ, and a
// type that has no name in shaders carries "<unknown>" in shader_name.
struct TypeRow {
  ImageType type;
  const char* name;
  const char* shader_name;
  int bytes;
  VkFormat format;
  bool integer;
};

// The rows run from type 1 to 23. Internal names repeat: types 2, 3 and 12 are all "r32f", but
// only 12 has that as its shader name, so the way back from a shader name stays unique. The byte
// count is the size on the CPU and need not match the Vulkan format's texel: rgb16f takes 3 x 2 =
// 6 bytes here, while its format has four 16-bit channels, 8 bytes.
const TypeRow kTable[] = {
    {1, "rgba8", "rgba8", 4, VK_FORMAT_R8G8B8A8_UNORM, false},
    {2, "r32f", "<unknown>", 3, VK_FORMAT_D32_SFLOAT, false},
    {3, "r32f", "<unknown>", 4, VK_FORMAT_D32_SFLOAT, false},
    {4, "<unsupported>", "<unknown>", 5, VK_FORMAT_D32_SFLOAT_S8_UINT, false},
    {5, "rgb8", "rgb8", 3, VK_FORMAT_R8G8B8_UNORM, false},
    {6, "rgb32f", "rgb32f", 12, VK_FORMAT_R32G32B32_SFLOAT, false},
    {7, "rgb16f", "rgb16f", 6, VK_FORMAT_R16G16B16A16_SFLOAT, false},
    {8, "rgba32f", "rgba32f", 16, VK_FORMAT_R32G32B32A32_SFLOAT, false},
    {9, "rgba16f", "rgba16f", 8, VK_FORMAT_R16G16B16A16_SFLOAT, false},
    {10, "r8", "r8", 1, VK_FORMAT_R8_UNORM, false},
    {11, "r16f", "r16f", 2, VK_FORMAT_R16_SFLOAT, false},
    {12, "r32f", "r32f", 4, VK_FORMAT_R32_SFLOAT, false},
    {13, "rg8", "rg8", 2, VK_FORMAT_R8G8_UNORM, false},
    {14, "rg32f", "rg32f", 8, VK_FORMAT_R32G32_SFLOAT, false},
    {15, "rg16f", "rg16f", 4, VK_FORMAT_R16G16_SFLOAT, false},
    {16, "rgba8ui", "rgba8ui", 4, VK_FORMAT_R8G8B8A8_UINT, true},
    {17, "rgba16ui", "rgba16ui", 8, VK_FORMAT_R16G16B16A16_UINT, true},
    {18, "rg32ui", "rg32ui", 8, VK_FORMAT_R32G32_UINT, true},
    {19, "r32ui", "r32ui", 4, VK_FORMAT_R32_UINT, true},
    {20, "r16ui", "r16ui", 2, VK_FORMAT_R16_UINT, true},
    {21, "r8ui", "r8ui", 1, VK_FORMAT_R8_UINT, true},
    {22, "r8ui", "<unknown>", 1, VK_FORMAT_S8_UINT, true},
    {23, "rgb9e5", "<unknown>", 4, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, false},
};

class ImageTypesTest : public imagetest::ImageFileTest {};

TEST_F(ImageTypesTest, TableAnswersEveryColumnWithoutLogging) {
  for (const TypeRow& row : kTable) {
    SCOPED_TRACE(row.type);
    EXPECT_STREQ(imgGetInternalImageTypeName(row.type), row.name);
    EXPECT_STREQ(imgGetImageTypeName(row.type), row.shader_name);
    EXPECT_EQ(imgBytesForImageType(row.type), row.bytes);
    EXPECT_EQ(imgIsImageTypeInteger(row.type), row.integer);
    // The assertion ends the test on a null entry, because the lines after it read through the
    // pointer.
    const ImageTypeInfo* info = imgFindImageTypeInfo(row.type);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->vk_format, row.format);
    // Depth belongs to types 2 to 4 and stencil to types 4 and 22, so type 4 has both and 22 has
    // stencil alone.
    EXPECT_EQ(info->depth, row.type >= 2 && row.type <= 4);
    EXPECT_EQ(info->stencil, row.type == 4 || row.type == 22);
    // Types without a shader name are left out of the round trip, since looking up "<unknown>"
    // answers -1 and not a type.
    if (std::strcmp(row.shader_name, "<unknown>") != 0) {
      EXPECT_EQ(imgGetImageTypeFromName(row.shader_name), row.type);
    }
  }
  EXPECT_EQ(log_text(), "");
}

TEST_F(ImageTypesTest, InvalidTypesLogAndAnswerDefaults) {
  // The size given for an invalid type is 1, not 0.
  EXPECT_EQ(imgBytesForImageType(0), 1);
  EXPECT_THAT(log_text(), HasSubstr("[GFXAPI::imgBytesForImageType : "));
  EXPECT_THAT(log_text(), HasSubstr("\"Unknown image type used:0x0\""));
  // 24 is the first number past the table. The message gives it in hex and in decimal, and a
  // negative type shows as its 32-bit pattern: -1 becomes 0xffffffff.
  EXPECT_STREQ(imgGetInternalImageTypeName(24), "<unsupported>");
  EXPECT_THAT(log_text(), HasSubstr("\"Invalid image type:0x18 (24)\""));
  EXPECT_FALSE(imgIsImageTypeInteger(-1));
  EXPECT_THAT(log_text(), HasSubstr("\"Invalid image type:0xffffffff (-1)\""));
  EXPECT_EQ(imgFindImageTypeInfo(0), nullptr);
  EXPECT_EQ(imgFindImageTypeInfo(24), nullptr);

  // The shader-name lookups answer quietly.
  log_reset_for_tests();
  // The calls above have logged, so the file is deleted here. Its absence at the end then proves
  // that none of the lookups in between wrote a line.
  std::filesystem::remove("app_log.txt");
  EXPECT_STREQ(imgGetImageTypeName(0), "<unknown>");
  EXPECT_STREQ(imgGetImageTypeName(99), "<unknown>");
  EXPECT_EQ(imgGetImageTypeFromName("RGBA8"), -1);  // case-sensitive
  // The placeholder is only ever an answer. Several types share it, so it cannot lead back to one
  // of them.
  EXPECT_EQ(imgGetImageTypeFromName("<unknown>"), -1);
  EXPECT_EQ(imgGetImageTypeFromName(""), -1);
  EXPECT_FALSE(std::filesystem::exists("app_log.txt"));
}

TEST_F(ImageTypesTest, CreateSizesAndZeroFillsExceptDepthTypes) {
  for (ImageType t = IMG_TYPE_FIRST; t <= IMG_TYPE_LAST; ++t) {
    SCOPED_TRACE(t);
    ImagePtr image = imgCreate(5, 3, t);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 5u);
    EXPECT_EQ(image->height, 3u);
    EXPECT_EQ(image->depth, 1u);
    EXPECT_EQ(image->layers, 1u);
    EXPECT_EQ(image->type, t);
    // Depth types keep their dimensions and type but get no CPU pixels, so the size and zero-fill
    // checks below do not apply to them.
    if (t >= 2 && t <= 4) {
      EXPECT_EQ(image->pixels, nullptr);
      continue;
    }
    ASSERT_NE(image->pixels, nullptr);
    // Rows are packed without padding: 5 x 3 = 15 texels, which makes 15 bytes for r8 and 240 for
    // rgba32f.
    const size_t size = 5u * 3u * static_cast<size_t>(imgBytesForImageType(t));
    EXPECT_EQ(image->SizeBytes(), size);
    EXPECT_TRUE(std::all_of(image->pixels, image->pixels + size, [](uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(imgCreate(2, 2, IMG_RG8)->RowBytes(), 4u);
  // A block that cannot exist answers null rather than a short buffer.
  EXPECT_EQ(imgCreate(0xffffffffu, 0xffffffffu, IMG_RGBA32F), nullptr);
}

// Each case converts two pixels and compares the whole output. Grey for {10, 20, 31} is 61 / 3 =
// 20, and for {255, 255, 254} it is 764 / 3 = 254. Going to rg8, the second channel takes the
// source alpha, or 255 when the source has none. Going from r8, the grey value is copied to R, G
// and B.
TEST_F(ImageTypesTest, ConvertsEverySupportedPair) {
  struct Case {
    ImageType src;
    std::vector<uint8_t> in;
    ImageType dst;
    std::vector<uint8_t> out;
  };
  // Two pixels each; grey is (R + G + B) / 3 truncated.
  const Case cases[] = {
      {IMG_RGBA8, {10, 20, 31, 99, 255, 255, 254, 0}, IMG_RGB8, {10, 20, 31, 255, 255, 254}},
      {IMG_RGBA8, {10, 20, 31, 99, 255, 255, 254, 0}, IMG_R8, {20, 254}},
      {IMG_RGBA8, {10, 20, 31, 99, 255, 255, 254, 0}, IMG_RG8, {20, 99, 254, 0}},
      {IMG_RGB8, {10, 20, 30, 1, 2, 2}, IMG_RGBA8, {10, 20, 30, 255, 1, 2, 2, 255}},
      {IMG_RGB8, {10, 20, 30, 1, 2, 2}, IMG_R8, {20, 1}},
      {IMG_RGB8, {10, 20, 30, 1, 2, 2}, IMG_RG8, {20, 255, 1, 255}},
      {IMG_R8, {7, 200}, IMG_RGBA8, {7, 7, 7, 255, 200, 200, 200, 255}},
      {IMG_R8, {7, 200}, IMG_RGB8, {7, 7, 7, 200, 200, 200}},
      {IMG_RGBA16F, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, IMG_RGBA16F,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(imgGetInternalImageTypeName(c.src)) + " -> " + imgGetInternalImageTypeName(c.dst));
    std::vector<uint8_t> out(c.out.size() + 4, 0xcd);  // guard bytes after the run
    // The last argument counts pixels, not bytes. If it were taken for something larger, the write
    // would run into the guard bytes checked below.
    imgConvert(c.in.data(), c.src, out.data(), c.dst, 2);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.out.size()), c.out);
    EXPECT_EQ(std::vector<uint8_t>(out.end() - 4, out.end()), std::vector<uint8_t>(4, 0xcd));
  }
  EXPECT_EQ(log_text(), "");
}

TEST_F(ImageTypesTest, UnsupportedPairLogsAndWritesNothing) {
  const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out[4] = {0xcd, 0xcd, 0xcd, 0xcd};
  // The message prints the source type in hex and the destination in decimal, so rgba16f shows as
  // 0x9 and rgba8 as 1. Its trailing newline appears in the log as a backslash and an n.
  imgConvert(in, IMG_RGBA16F, out, IMG_RGBA8, 1);
  EXPECT_THAT(out, ::testing::Each(0xcd));
  EXPECT_THAT(log_text(), HasSubstr("[imgConvert : "));
  EXPECT_THAT(log_text(), HasSubstr("\"Unsupported image format:format:0x9 , dstFormat:1\\n\""));
}

// Reference: the nearest of all finite halves by exhaustive search, ties to the larger
// magnitude.
uint16_t nearest_half(double value) {
  // Built once, on the first call. Non-negative finite halves grow with their bit pattern, so the
  // table is sorted and the index of a value is its half. It relies on imgHalfToFloat, which
  // HalfToFloatMatchesTheFormatDefinition checks by arithmetic of its own.
  static std::vector<double> positives = [] {
    std::vector<double> v;
    for (uint32_t h = 0; h < 0x7c00; ++h) v.push_back(imgHalfToFloat(static_cast<uint16_t>(h)));
    return v;
  }();
  const double mag = std::fabs(value);
  // signbit also sees the sign of -0.0, which a comparison with zero would miss.
  const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  // 65520 lies halfway between 65504, the largest finite half, and 65536, the next step. The tie
  // goes up, so infinity starts exactly here.
  if (mag >= 65520.0) return sign | 0x7c00;
  auto it = std::lower_bound(positives.begin(), positives.end(), mag);
  uint16_t above = static_cast<uint16_t>(it - positives.begin());  // 0x7c00: infinity, "65536"
  const double next = it == positives.end() ? 65536.0 : *it;
  // An exact match needs no rounding. Index 0 has to return here as well, because the next line
  // reads the entry before it.
  if (next == mag || above == 0) return sign | above;
  const double up = next - mag, down = mag - *(it - 1);
  // On a tie the larger magnitude wins. For 2049 the neighbours are 2048 and 2050, both 1 away,
  // and the result is 2050.
  return sign | (up <= down ? above : static_cast<uint16_t>(above - 1));
}

TEST(HalfFloat, HalfToFloatMatchesTheFormatDefinition) {
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const uint32_t e = (h >> 10) & 0x1f, m = h & 0x3ff;
    if (e == 0x1f) continue;
    // Exponent 0 holds the subnormals, m x 2^-24. The others have an implied leading bit, (1024 +
    // m) x 2^(e - 25): 0x3c00 has e = 15 and m = 0, giving 1024 x 2^-10 = 1. Exponent 31 is
    // skipped above because it holds infinity and the NaNs, and a NaN never equals itself.
    const double magnitude = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, static_cast<int>(e) - 25);
    const double expected = (h & 0x8000) ? -magnitude : magnitude;
    ASSERT_EQ(static_cast<double>(imgHalfToFloat(static_cast<uint16_t>(h))), expected) << std::hex << h;
  }
  EXPECT_TRUE(std::isinf(imgHalfToFloat(0x7c00)));
  EXPECT_TRUE(std::isnan(imgHalfToFloat(0x7e00)));
}

TEST(HalfFloat, EverySixteenBitSampleRoundsToTheNearestHalf) {
  // The 16-bit grey PNG path: every sample / 65535, rounded to nearest, ties away.
  for (uint32_t s = 0; s <= 65535; ++s) {
    // The reference gets this same float widened to double, which is exact, so both sides round
    // one and the same number.
    const float value = static_cast<float>(s) / 65535.0f;
    ASSERT_EQ(imgFloatToHalf(value), nearest_half(value)) << s;
  }
  EXPECT_EQ(imgFloatToHalf(1.0f), 0x3c00);
  EXPECT_EQ(imgFloatToHalf(0.0f), 0x0000);
}

TEST(HalfFloat, RoundingEdgesAcrossTheRange) {
  // The values sit at or near the places where rounding changes: zero with a sign, half the
  // smallest subnormal, the step from subnormal to normal near 2^-14, ties between normal halves,
  // and both sides of 65520.
  const float cases[] = {-0.0f, 1.0f / 3.0f, -2.5e-8f, 2.98023224e-8f /* 2^-25: tie */, 2.9e-8f,
                         6.1035156e-5f, 6.1e-5f, 1.00048828125f /* tie */, 2049.0f /* tie */,
                         65504.0f, 65519.99f, 65520.0f, -70000.0f, 1e-30f};
  for (float f : cases) EXPECT_EQ(imgFloatToHalf(f), nearest_half(f)) << f;
  EXPECT_EQ(imgFloatToHalf(2049.0f), 0x6801);  // 2050: the tie goes away from zero
  EXPECT_EQ(imgFloatToHalf(INFINITY), 0x7c00);
  EXPECT_EQ(imgFloatToHalf(-INFINITY), 0xfc00);
  // A NaN is tested by its fields and not by one pattern: all exponent bits set and a mantissa
  // that is not zero. With a zero mantissa it would read as infinity.
  EXPECT_EQ(imgFloatToHalf(NAN) & 0x7c00, 0x7c00);
  EXPECT_NE(imgFloatToHalf(NAN) & 0x3ff, 0);
}

// The word form packed GPU data takes: each listed value's half in the low 16 bits and
// nothing above. Ties go away from zero (1 + 2^-11 and 2^-25 round up, where ties to
// even would round down), 65520 and above become infinity without rounding, and every
// NaN becomes the one quiet NaN with its sign kept.
TEST(HalfFloat, FloatToHalfWordsForTheListedValues) {
  struct Row {
    float value;
    uint32_t word;
  };
  const Row rows[] = {
      {1.0f, 0x3C00},  {0.5f, 0x3800},  {-2.0f, 0xC000},          {1.0f / 3.0f, 0x3555},
      {0.1f, 0x2E66},  {65504.0f, 0x7BFF}, {65519.0f, 0x7BFF},    {65520.0f, 0x7C00},
      {1.0e9f, 0x7C00}, {INFINITY, 0x7C00}, {-INFINITY, 0xFC00},  {0.0f, 0x0000},
      {-0.0f, 0x8000}, {std::ldexp(1.0f, -14), 0x0400},           {std::ldexp(1.0f, -15), 0x0200},
      {std::ldexp(1.0f, -24), 0x0001},   {std::ldexp(1.0f, -25), 0x0001},
      {std::ldexp(1.0f, -26), 0x0000},   {1.0f + std::ldexp(1.0f, -11), 0x3C01},
      {std::nanf(""), 0x7E00},           {std::copysign(std::nanf("7"), -1.0f), 0xFE00},
  };
  for (const Row& row : rows) {
    // The comparison covers the full 32 bits, so a stray bit above the low 16 fails it. For 1/3 =
    // 1.333 x 2^-2 the mantissa is 341.33, rounded to 341 (0x155), which with exponent 13 gives
    // 0x3555.
    EXPECT_EQ(floatToHalf(row.value), row.word) << std::hexfloat << row.value;
    EXPECT_EQ(floatToHalf(row.value), imgFloatToHalf(row.value)) << "one conversion under both names";
  }
}

}  // namespace
