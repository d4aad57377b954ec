/*
 * Draws pseudo-random numbers from one state per thread and fills the start-up tables from them.
 */
#include "system/crand.h"

#include <utility>

namespace {
thread_local uint32_t t_state = 1;

// Maps 0 to -65536 and 16383 to 0.
int32_t noise_entry(int r) {
  float value = (static_cast<float>(r) / 16383.0f - 1.0f) * 65536.0f;
  return static_cast<int32_t>(value);
}
}  // namespace

void c_srand(uint32_t seed) { t_state = seed; }

int c_rand() {
  t_state = t_state * 214013u + 2531011u;
  return static_cast<int>((t_state >> 16) & 0x7FFF);
}

// The shuffle draws 256 values and the three tables 768; another count or order would change the
// numbers drawn afterwards on this thread.
void startup_build_noise_tables(StartupNoiseTables& tables) {
  for (int i = 0; i < 256; ++i) tables.permutation[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 256; ++i) {
    int r = c_rand();
    std::swap(tables.permutation[i], tables.permutation[r & 0xFF]);
  }
  tables.permutation[256] = tables.permutation[0];
  for (int i = 0; i < 256; ++i) {
    tables.table0[i] = noise_entry(c_rand());
    tables.table1[i] = noise_entry(c_rand());
    tables.table2[i] = noise_entry(c_rand());
  }
  // The product stays below 2^30, so it fits int32_t; i = 512 gives 2^29 >> 20 = 512.
  for (int32_t i = 0; i < 1024; ++i) tables.scurve[i] = (i * i * (3072 - 2 * i)) >> 20;
}
