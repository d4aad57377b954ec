/*
 * Turns the raw bytes of a colour texture into an RGBA8 picture. rgba_from_texels finds the format
 * in a table, checks the byte count and decodes texel by texel, copying 8-bit channels and sending
 * floats through unit_to_byte, halves by way of half_to_float. half_floats uses the same half
 * decoder but keeps the values unclamped.
 */
#include "support/golden_convert.h"

#include <cmath>
#include <cstring>

namespace testsupport {
namespace {

// Selects both the channel size and the decoding in rgba_from_texels; a kind added here would
// count as 4 bytes per channel until its size is given there.
enum class Kind { kUnorm8, kFloat16, kFloat32 };

struct FormatLayout {
  VkFormat format;
  Kind kind;
  int channels;
  bool bgra;  // stored blue, green, red, alpha
};

// The colour formats render targets and textures are made in.
constexpr FormatLayout kLayouts[] = {
    {VK_FORMAT_R8G8B8A8_UNORM, Kind::kUnorm8, 4, false},
    {VK_FORMAT_R8G8B8A8_SRGB, Kind::kUnorm8, 4, false},
    {VK_FORMAT_B8G8R8A8_UNORM, Kind::kUnorm8, 4, true},
    {VK_FORMAT_B8G8R8A8_SRGB, Kind::kUnorm8, 4, true},
    {VK_FORMAT_R8G8_UNORM, Kind::kUnorm8, 2, false},
    {VK_FORMAT_R8_UNORM, Kind::kUnorm8, 1, false},
    {VK_FORMAT_R16G16B16A16_SFLOAT, Kind::kFloat16, 4, false},
    {VK_FORMAT_R16G16_SFLOAT, Kind::kFloat16, 2, false},
    {VK_FORMAT_R16_SFLOAT, Kind::kFloat16, 1, false},
    {VK_FORMAT_R32G32B32A32_SFLOAT, Kind::kFloat32, 4, false},
    {VK_FORMAT_R32G32_SFLOAT, Kind::kFloat32, 2, false},
    {VK_FORMAT_R32_SFLOAT, Kind::kFloat32, 1, false},
};

uint8_t unit_to_byte(float value) {
  if (!(value > 0.0f)) return 0;  // NaN too
  if (value >= 1.0f) return 255;
  // Only values between 0 and 1 get here, so the result fits a byte; 0.5 gives 127.5, which lround
  // takes to 128.
  return static_cast<uint8_t>(std::lround(value * 255.0f));
}

}  // namespace

float half_to_float(uint16_t half) {
  const int sign = half >> 15;
  const int exponent = (half >> 10) & 0x1F;
  const int mantissa = half & 0x3FF;
  float value;
  // Zero and subnormals have no implicit leading bit; a mantissa of 1 is 2^-24.
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? NAN : INFINITY;
  } else {
    // 1024 is the implicit leading bit, and 25 is the bias 15 plus 10 mantissa bits. 0x3C00 has
    // exponent 15 and mantissa 0, so 1024 * 2^-10 = 1.
    value = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
  }
  return sign ? -value : value;
}

std::vector<float> half_floats(const std::vector<uint8_t>& bytes) {
  std::vector<float> values(bytes.size() / 2);
  for (size_t i = 0; i < values.size(); ++i) {
    uint16_t half;
    // Copied because a byte buffer need not be aligned for uint16_t.
    std::memcpy(&half, &bytes[i * 2], 2);
    values[i] = half_to_float(half);
  }
  return values;
}

bool rgba_from_texels(VkFormat format, uint32_t width, uint32_t height, const std::vector<uint8_t>& texels,
                      RgbaImage& image, std::string& error) {
  const FormatLayout* layout = nullptr;
  for (const FormatLayout& candidate : kLayouts)
    if (candidate.format == format) layout = &candidate;
  if (!layout) {
    error = "VkFormat " + std::to_string(static_cast<int>(format)) +
            " is not a colour format golden images are made from (8-bit UNORM or sRGB, 16- or 32-bit float)";
    return false;
  }
  const size_t channel_bytes = layout->kind == Kind::kUnorm8 ? 1 : layout->kind == Kind::kFloat16 ? 2 : 4;
  const size_t texel_bytes = channel_bytes * layout->channels;
  // Row padding is refused too: 2 x 2 texels of two half floats must be exactly 16 bytes.
  if (texels.size() != size_t{width} * height * texel_bytes) {
    error = "expected " + std::to_string(size_t{width} * height * texel_bytes) + " bytes of texels, got " +
            std::to_string(texels.size());
    return false;
  }
  RgbaImage out(width, height);
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    const uint8_t* texel = texels.data() + i * texel_bytes;
    uint8_t rgba[4] = {0, 0, 0, 255};
    for (int c = 0; c < layout->channels; ++c) {
      const uint8_t* channel = texel + c * channel_bytes;
      switch (layout->kind) {
        case Kind::kUnorm8:
          rgba[c] = channel[0];
          break;
        case Kind::kFloat16: {
          uint16_t half;
          std::memcpy(&half, channel, 2);
          rgba[c] = unit_to_byte(half_to_float(half));
          break;
        }
        case Kind::kFloat32: {
          float value;
          std::memcpy(&value, channel, 4);
          rgba[c] = unit_to_byte(value);
          break;
        }
      }
    }
    // Stored bytes 10, 20, 30, 255 become 30, 20, 10, 255.
    if (layout->bgra) std::swap(rgba[0], rgba[2]);
    std::memcpy(out.pixels.data() + i * 4, rgba, 4);
  }
  // Replaced only on success, with driver empty; read_golden_image fills it in.
  image = std::move(out);
  return true;
}

}  // namespace testsupport
