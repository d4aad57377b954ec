/*
 * Builds the box matrix and numbers the cells of the lattice laid over the box; FromVariable keeps
 * each resolution component at 1 or more, which Cells, Coordinates and Centre rely on when they
 * divide by them.
 */
#include "components/instancing/instancing_box_grid.h"

#include <algorithm>
#include <cmath>

Matrix instancing_box_matrix(const float position[3], const float dimensions[3]) {
  Matrix m = matIdentity();
  for (int i = 0; i < 3; ++i) {
    // Rows are stored one after another: i * 5 walks the diagonal (0, 5, 10), i * 4 + 3 the fourth
    // column.
    m.m[i * 5] = dimensions[i];
    m.m[i * 4 + 3] = position[i];
  }
  return m;
}

InstancingBoxGrid InstancingBoxGrid::FromVariable(const float value[3]) {
  InstancingBoxGrid grid;
  for (int i = 0; i < 3; ++i) {
    const float r = value[i];
    // 2147483520 is the largest float below 2^31, so the cast cannot overflow.
    grid.resolution[i] = r >= 1.0f ? static_cast<int32_t>(std::min(r, 2147483520.0f)) : 1;  // NaN too
  }
  return grid;
}

uint64_t InstancingBoxGrid::Cells() const {
  // Each factor is below 2^31: the product of the three may pass 2^64 only in theory
  // (2^93); it saturates instead.
  const uint64_t xy = uint64_t(uint32_t(resolution[0])) * uint64_t(uint32_t(resolution[1]));
  const uint64_t z = uint64_t(uint32_t(resolution[2]));
  // The margin of 64 lets Threads add its 63 without wrapping.
  if (xy > (UINT64_MAX - 64) / z) return UINT64_MAX - 64;
  return xy * z;
}

// In a 4 x 3 x 2 lattice cell 17 is (17 % 4, 4 % 3, 17 / 12) = (1, 1, 1).
void InstancingBoxGrid::Coordinates(uint64_t cell, uint32_t ijk[3]) const {
  const uint64_t rx = uint32_t(resolution[0]), ry = uint32_t(resolution[1]);
  ijk[0] = static_cast<uint32_t>(cell % rx);
  ijk[1] = static_cast<uint32_t>((cell / rx) % ry);
  ijk[2] = static_cast<uint32_t>(cell / (rx * ry));
}

void InstancingBoxGrid::Centre(uint64_t cell, const float box_min[3], const float box_size[3], float out[3]) const {
  uint32_t ijk[3];
  Coordinates(cell, ijk);
  for (int i = 0; i < 3; ++i)
    out[i] = box_min[i] + (static_cast<float>(ijk[i]) + 0.5f) / static_cast<float>(resolution[i]) * box_size[i];
}

uint32_t instancing_box_grid_run_threads(const InstancingBoxGrid& grid) {
  // A bare cast would wrap 2^32 + 1 to 1.
  return static_cast<uint32_t>(std::min<uint64_t>(grid.Threads(), UINT32_MAX));
}
