/*
 * Turns a frame index into one of eight repeating offsets, each built from two mirrored-digit
 * fractions.
 */
#include "components/scene/camera_jitter.h"

float halton_radical_inverse(int32_t index, int32_t base) {
  float f = 1.0f;
  float r = 0.0f;
  while (index > 0) {
    f /= static_cast<float>(base);
    r += f * static_cast<float>(index % base);
    index /= base;
  }
  return r;
}

void camera_jitter_for_frame(int32_t k, float range, float width, float out[2]) {
  const int32_t n = k % 8 + 1;
  // Maps 0..1 to -1..1: for k = 0, h2(1) = 0.5 gives no horizontal offset.
  out[0] = (2.0f * halton_radical_inverse(n, 2) - 1.0f) / width * range;
  out[1] = (2.0f * halton_radical_inverse(n, 3) - 1.0f) / width * range;
}
