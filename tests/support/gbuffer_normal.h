#pragma once
// The CPU reading of the G-buffer's normal target (shaders/materials/gbuffer.glsl): two
// 15-bit octahedral coordinates in one word, bit 31 set on pixels no surface covered.
#include <array>
#include <cmath>
#include <cstdint>

namespace testsupport {

// The unit normal a packed word holds (the empty-pixel bit is not looked at).
inline std::array<double, 3> decode_gbuffer_normal(uint32_t packed) {
  const double ex = static_cast<double>(packed & 0x7FFFu) / 32767.0 * 2.0 - 1.0;
  const double ey = static_cast<double>((packed >> 15) & 0x7FFFu) / 32767.0 * 2.0 - 1.0;
  double n[3] = {ex, ey, 1.0 - std::fabs(ex) - std::fabs(ey)};
  if (n[2] < 0.0) {
    n[0] = (1.0 - std::fabs(ey)) * (ex >= 0.0 ? 1.0 : -1.0);
    n[1] = (1.0 - std::fabs(ex)) * (ey >= 0.0 ? 1.0 : -1.0);
  }
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return {n[0] / length, n[1] / length, n[2] / length};
}

inline bool gbuffer_pixel_is_empty(uint32_t packed) { return (packed & 0x80000000u) != 0; }

}  // namespace testsupport
