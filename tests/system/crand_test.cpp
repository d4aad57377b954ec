/*
 * Checks a seeded number generator and the noise tables filled from it. The state carries over
 * from draw to draw within a thread, so each test seeds before it draws.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "system/crand.h"

namespace {

TEST(CRand, MatchesTheLinearCongruentialSequence) {
  c_srand(1);
  // The classic sequence of this generator seeded with 1.
  EXPECT_EQ(c_rand(), 41);
  EXPECT_EQ(c_rand(), 18467);
  EXPECT_EQ(c_rand(), 6334);
  EXPECT_EQ(c_rand(), 26500);
}

TEST(CRand, StartupTablesDrawExactly1024ValuesSoScriptsContinueAt1025) {
  c_srand(0xFFFFFFFFu);
  int expected_1025 = 0;
  // Only the last draw, the 1025th, is kept. After reseeding, the first draw that follows the
  // table build equals it if the build took 1024.
  for (int i = 0; i < 1025; ++i) expected_1025 = c_rand();

  c_srand(0xFFFFFFFFu);
  StartupNoiseTables tables;
  startup_build_noise_tables(tables);
  EXPECT_EQ(c_rand(), expected_1025);

  // A set drops repeats, so a size of 256 proves that no entry occurs twice.
  std::set<int> entries(tables.permutation, tables.permutation + 256);
  EXPECT_EQ(entries.size(), 256u);  // still a permutation
  EXPECT_EQ(tables.permutation[256], tables.permutation[0]);
  EXPECT_EQ(tables.scurve[0], 0);
  EXPECT_EQ(tables.scurve[512], 512);
  EXPECT_EQ(tables.scurve[1023], 1023);
  for (int i = 0; i < 256; ++i) {
    EXPECT_GE(tables.table0[i], -65536);
    EXPECT_LE(tables.table0[i], 65536 + 8);
  }
}

TEST(CRand, StateBelongsToEachThread) {
  c_srand(1);
  int other = 0;
  std::thread([&] {
    c_srand(1);
    c_rand();
    other = c_rand();
  }).join();
  EXPECT_EQ(c_rand(), 41);  // the main thread's sequence is untouched
  EXPECT_EQ(other, 18467);
}

}  // namespace
