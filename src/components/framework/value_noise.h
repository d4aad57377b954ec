#pragma once
// The gradient noise every noise value component samples: 256 random unit gradients
// and a 256-entry permutation, drawn from a Mersenne Twister seeded with a fixed value,
// so the noise is the same on every run and every machine.
// - One shared instance (perlin_noise()), built the first time it is asked for; the
//   language's initialisation of a function-local static makes that thread-safe. Its
//   tables never change afterwards, so any thread may sample it.
// - noise() is 0 on every lattice point, is not rescaled (it stays well inside -1..1),
//   and is 0 at points it cannot place on the lattice (not finite, or whose floor
//   lies beyond the int range).
#include <array>
#include <cstdint>

class PerlinNoise {
 public:
  PerlinNoise();
  virtual ~PerlinNoise();

  float noise(const std::array<float, 3>& point) const;

  std::array<std::array<float, 3>, 256> gradients;  // unit vectors x, y, z
  // A permutation of 0..255, then the same 256 entries again, so that a lookup
  // offset by another lookup never needs wrapping.
  std::array<int32_t, 512> permutation;
};

const PerlinNoise& perlin_noise();
