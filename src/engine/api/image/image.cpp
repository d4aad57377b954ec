/*
 * Allocates and measures CPU pixel blocks, converts runs of pixels between 8-bit layouts, and
 * converts single numbers between float and half. The conversions work on the caller's buffers and
 * values and never touch an Image. Pixel blocks belong to the C heap, which binds creation, the
 * destructor and code that hands a ready block to an Image.
 */
#include "engine/api/image/image.h"

#include <cstdlib>
#include <cstring>

#include "system/log.h"

namespace GFXAPI {

// Whatever is stored in pixels must come from malloc or calloc, as adopted decoder buffers do.
Image::~Image() { std::free(pixels); }

size_t Image::RowBytes() const {
  return static_cast<size_t>(width) * static_cast<size_t>(imgBytesForImageType(type));
}

size_t Image::SizeBytes() const { return RowBytes() * height * depth * layers; }

}  // namespace GFXAPI

using GFXAPI::ImageType;

GFXAPI::ImagePtr imgCreate(uint32_t width, uint32_t height, ImageType type) {
  GFXAPI::ImagePtr image(new (std::nothrow) GFXAPI::Image);
  if (!image) return nullptr;
  image->width = width;
  image->height = height;
  image->type = type;
  // Depth types are tested as one range of consecutive ids and return with pixels still null.
  if (type >= GFXAPI::IMG_DEPTH_UNUSED && type <= GFXAPI::IMG_DEPTH32F_STENCIL8) return image;
  size_t bytes = 0;
  // Each multiplication is checked, since a wrapped size would give a block smaller than the
  // dimensions claim.
  if (__builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(height), &bytes) ||
      __builtin_mul_overflow(bytes, static_cast<size_t>(GFXAPI::imgBytesForImageType(type)), &bytes))
    return nullptr;
  // An empty image still gets a block, so pixels is null only for the depth types.
  image->pixels = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
  if (!image->pixels) return nullptr;
  return image;
}

void imgConvert(const void* src_pixels, ImageType src_type, void* dst_pixels, ImageType dst_type,
                size_t count) {
  using namespace GFXAPI;
  const auto* s = static_cast<const uint8_t*>(src_pixels);
  auto* d = static_cast<uint8_t*>(dst_pixels);
  // Plain average with the fraction dropped: 10, 20, 32 gives 62 / 3 = 20. The sum is an int, so
  // three 255s do not overflow.
  auto grey = [](const uint8_t* p) { return static_cast<uint8_t>((p[0] + p[1] + p[2]) / 3); };
  if (src_type == dst_type) {
    std::memcpy(d, s, count * static_cast<size_t>(imgBytesForImageType(src_type)));
  } else if (src_type == IMG_RGBA8 && dst_type == IMG_RGB8) {
    for (size_t i = 0; i < count; ++i, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
  } else if (src_type == IMG_RGBA8 && dst_type == IMG_R8) {
    for (size_t i = 0; i < count; ++i, s += 4) *d++ = grey(s);
  } else if (src_type == IMG_RGBA8 && dst_type == IMG_RG8) {
    for (size_t i = 0; i < count; ++i, s += 4, d += 2) d[0] = grey(s), d[1] = s[3];
  } else if (src_type == IMG_RGB8 && dst_type == IMG_RGBA8) {
    for (size_t i = 0; i < count; ++i, s += 3, d += 4)
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
  } else if (src_type == IMG_RGB8 && dst_type == IMG_R8) {
    for (size_t i = 0; i < count; ++i, s += 3) *d++ = grey(s);
  } else if (src_type == IMG_RGB8 && dst_type == IMG_RG8) {
    for (size_t i = 0; i < count; ++i, s += 3, d += 2) d[0] = grey(s), d[1] = 255;
  } else if (src_type == IMG_R8 && dst_type == IMG_RGBA8) {
    for (size_t i = 0; i < count; ++i, d += 4) d[0] = d[1] = d[2] = s[i], d[3] = 255;
  } else if (src_type == IMG_R8 && dst_type == IMG_RGB8) {
    for (size_t i = 0; i < count; ++i, d += 3) d[0] = d[1] = d[2] = s[i];
  } else {
    LOG_ERROR("Unsupported image format:format:0x%x , dstFormat:%0x\\n",
              static_cast<unsigned>(src_type), static_cast<unsigned>(dst_type));
  }
}

uint16_t imgFloatToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const uint32_t abs = bits & 0x7fffffffu;
  if (abs >= 0x7f800000u) return sign | (abs > 0x7f800000u ? 0x7e00u : 0x7c00u);  // NaN, infinity
  if (abs >= 0x477ff000u) return sign | 0x7c00u;  // from 65520 (the midpoint to 65536) up
  const int exponent = static_cast<int>(abs >> 23) - 127;
  if (exponent >= -14) {
    // Normal half: keep 10 mantissa bits, round on the 13 dropped ones; a carry
    // moves into the exponent, which is what rounding up to the next binade means.
    uint32_t half = (static_cast<uint32_t>(exponent + 15) << 10) | ((abs >> 13) & 0x3ffu);
    // 1 + 2^-11 (0x3F801000) lies exactly halfway: its dropped bits are 0x1000, so 0x3C00 becomes
    // 0x3C01.
    if ((abs & 0x1fffu) >= 0x1000u) ++half;
    return sign | static_cast<uint16_t>(half);
  }
  // Subnormal half: the value in units of 2^-24, rounded half up.
  const int shift = -exponent - 1;  // 14 for 2^-15
  // Anything below 2^-25 becomes a zero that keeps its sign; 2^-25 itself has shift 24 and still
  // rounds up to 0x0001.
  if (shift > 24) return sign;
  const uint32_t mantissa = (abs & 0x7fffffu) | 0x800000u;
  // 2^-15 gives 0x800000 >> 14 = 0x200. Rounding may carry to 0x400, which is already the smallest
  // normal half.
  return sign | static_cast<uint16_t>((mantissa + (1u << (shift - 1))) >> shift);
}

float imgHalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1fu;
  uint32_t mantissa = half & 0x3ffu;
  uint32_t bits;
  if (exponent == 0x1f) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // 112 is the bias difference 127 - 15: 0x3C00 has exponent 15, which becomes 127, giving 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // 113 is the float exponent field of 2^-14. For 0x0001 ten shifts lower it to 103, giving
    // 2^-24.
    int e = 113;  // normalise the subnormal
    while (!(mantissa & 0x400u)) mantissa <<= 1, --e;
    bits = sign | (static_cast<uint32_t>(e) << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}
