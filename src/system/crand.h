#pragma once
// The C library's linear congruential random generator, written out so that every
// platform draws the same sequence: state = state * 214013 + 2531011 (mod 2^32),
// result (state >> 16) & 0x7FFF. The state belongs to the calling thread; the
// scripts' rand/srand continue the main thread's sequence.
#include <cstdint>

void c_srand(uint32_t seed);
int c_rand();

// Tables built once at start-up from the generator; nothing reads them afterwards,
// what matters is that building them draws exactly 1024 values.
struct StartupNoiseTables {
  uint8_t permutation[257];
  int32_t table0[256];
  int32_t table1[256];
  int32_t table2[256];
  int32_t scurve[1024];
};
void startup_build_noise_tables(StartupNoiseTables& tables);
