#pragma once
// Where a picture differs from a background picture of the same size: the pixels whose
// summed RGB difference passes a threshold, and their mean column (-1 when none). For
// tests that check something was drawn, and on which side, without a golden.
#include <cstdint>
#include <cstdlib>

#include "support/golden.h"

namespace testsupport {

struct Coverage {
  int pixels = 0;
  double centre_x = -1.0;
};

inline Coverage coverage(const RgbaImage& image, const RgbaImage& background, int threshold = 24) {
  Coverage out;
  double sum = 0.0;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* a = image.at(x, y);
      const uint8_t* b = background.at(x, y);
      if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > threshold) {
        sum += x;
        ++out.pixels;
      }
    }
  if (out.pixels) out.centre_x = sum / out.pixels;
  return out;
}

}  // namespace testsupport
