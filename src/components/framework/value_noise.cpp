#include "components/framework/value_noise.h"

#include <cmath>
#include <random>
#include <utility>

namespace {

constexpr uint32_t kSeed = 2016;

// One gradient component: 2U - 1 in double, rounded to float, where U is built from
// the next two outputs of the generator (the low word drawn first).
float draw_component(std::mt19937& generator) {
  // Two statements: the low word must be drawn before the high one, and C++ leaves the
  // order of the operands of one expression open.
  const double low = static_cast<double>(generator());
  const double high = static_cast<double>(generator());
  const double unit = (low + high * 4294967296.0) / 18446744073709551616.0;
  return static_cast<float>(2.0 * unit - 1.0);
}

float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float lerp(float a, float b, float t) { return a * (1.0f - t) + b * t; }

}  // namespace

PerlinNoise::PerlinNoise() {
  std::mt19937 generator(kSeed);
  for (int j = 0; j < 256; ++j) {
    while (true) {
      // Components come in the order z, y, x; candidates outside the unit ball are
      // drawn again, so the directions are spread evenly.
      const float z = draw_component(generator);
      const float y = draw_component(generator);
      const float x = draw_component(generator);
      const float length_squared = x * x + y * y + z * z;
      // A zero vector has no direction (the seed never draws one).
      if (length_squared > 1.0f || length_squared == 0.0f) continue;
      const float length = std::sqrt(length_squared);
      gradients[j] = {x / length, y / length, z / length};
      permutation[j] = j;
      break;
    }
  }
  // The shuffle starts again from the seed: it does not continue the sequence the
  // gradients used.
  std::mt19937 shuffle(kSeed);
  for (int k = 0; k < 256; ++k) {
    const uint32_t r = shuffle();
    std::swap(permutation[k], permutation[(r >> 1) % 256]);
  }
  for (int k = 0; k < 256; ++k) permutation[256 + k] = permutation[k];
}

PerlinNoise::~PerlinNoise() = default;

float PerlinNoise::noise(const std::array<float, 3>& point) const {
  int cell[3];
  float offset[3];
  float weight[3];
  for (int axis = 0; axis < 3; ++axis) {
    const float lattice = std::floor(point[axis]);
    // Only a floor that fits an int can be converted to one; NaN fails both tests.
    if (!(lattice >= -2147483648.0f && lattice < 2147483648.0f)) return 0.0f;
    cell[axis] = static_cast<int>(lattice) & 255;  // the low eight bits: X mod 256
    offset[axis] = point[axis] - lattice;
    weight[axis] = fade(offset[axis]);
  }
  const auto& p = permutation;
  auto corner = [&](int i, int j, int k) {
    const auto& g = gradients[p[((cell[2] + k) & 255) + p[((cell[1] + j) & 255) + p[(cell[0] + i) & 255]]]];
    return g[0] * (offset[0] - i) + g[1] * (offset[1] - j) + g[2] * (offset[2] - k);
  };
  const float u = weight[0], v = weight[1], w = weight[2];
  return lerp(lerp(lerp(corner(0, 0, 0), corner(1, 0, 0), u), lerp(corner(0, 1, 0), corner(1, 1, 0), u), v),
              lerp(lerp(corner(0, 0, 1), corner(1, 0, 1), u), lerp(corner(0, 1, 1), corner(1, 1, 1), u), v), w);
}

const PerlinNoise& perlin_noise() {
  static const PerlinNoise shared;
  return shared;
}
