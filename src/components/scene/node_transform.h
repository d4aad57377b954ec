#pragma once
// The local matrix of a scene node from its transform variables: T * R * S, row-major,
// R from Euler angles in degrees (matFromEulerDegrees), each column of R scaled by the
// matching scale component, the translation in elements 3, 7 and 11, the last row
// (0, 0, 0, 1). A zero scale component is kept: the matrix is then singular along that
// axis. Pure; any thread.
#include "engine/core/math.h"

inline Matrix node_transform(const float position[3], const float rotation[3], const float scale[3]) {
  Matrix m;
  matFromEulerDegrees(m, rotation[0], rotation[1], rotation[2]);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m.at(r, c) *= scale[c];
    m.at(r, 3) = position[r];
  }
  m.at(3, 0) = m.at(3, 1) = m.at(3, 2) = 0.0f;
  m.at(3, 3) = 1.0f;
  return m;
}
