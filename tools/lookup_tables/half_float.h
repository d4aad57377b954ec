/*
 * Converts by moving the exponent between the float's bias of 127 and the half's bias of 15, with
 * the mantissa bits that are cut off deciding the rounding; subnormals, infinities and NaN take
 * paths of their own.
 */
#pragma once
// IEEE 754 binary16 conversions for the tables stored as half floats: from a float
// rounded to nearest, ties to even (overflow to infinity, NaN kept); and back, exactly.
#include <cstdint>
#include <cstring>

namespace lookup {

inline uint16_t half_from_float(float value) {
  uint32_t f;
  std::memcpy(&f, &value, 4);
  const uint32_t sign = (f >> 16) & 0x8000u;
  const uint32_t exponent = (f >> 23) & 0xFFu;
  uint32_t mantissa = f & 0x7FFFFFu;
  if (exponent == 0xFFu) return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
  const int32_t e = static_cast<int32_t>(exponent) - 127 + 15;
  if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  if (e <= 0) {
    // Below 2^-25, half of the smallest subnormal, a value rounds to a zero that keeps its sign.
    if (e < -10) return static_cast<uint16_t>(sign);
    // A subnormal has no implicit leading one, so it becomes a stored bit before the shift.
    // Rounding up may carry to 0x400, which is the smallest normal half.
    mantissa |= 0x800000u;
    const uint32_t shift = static_cast<uint32_t>(14 - e);
    uint32_t half = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1u);
    const uint32_t halfway = 1u << (shift - 1u);
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = (static_cast<uint32_t>(e) << 10) | (mantissa >> 13);
  // 65520 is a tie on the odd 0x7BFF, so it steps up to 0x7C00, infinity.
  const uint32_t rest = mantissa & 0x1FFFu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent
  return static_cast<uint16_t>(sign | half);
}

inline float float_from_half(uint16_t half) {
  const uint32_t sign = (half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1Fu;
  const uint32_t mantissa = half & 0x3FFu;
  uint32_t f;
  if (exponent == 0) {
    if (mantissa == 0) {
      f = sign;
    } else {
      // The mantissa has at most ten bits, so this product is exact.
      const float value = static_cast<float>(mantissa) * (1.0f / 16777216.0f);  // 2^-24
      std::memcpy(&f, &value, 4);
      f |= sign;
    }
  } else if (exponent == 31) {
    f = sign | 0x7F800000u | (mantissa << 13);
  } else {
    f = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  }
  float out;
  std::memcpy(&out, &f, 4);
  return out;
}

}  // namespace lookup
