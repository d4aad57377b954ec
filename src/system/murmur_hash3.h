#pragma once
// The published MurmurHash3 x64 128-bit hash (seed, 32-bit length). The shader
// cache names its files after it, so its output must never change.
#include <cstdint>

struct MurmurHash128 {
  uint64_t h1;
  uint64_t h2;
};

MurmurHash128 MurmurHash3_x64_128(const void* key, int32_t length, uint32_t seed);
