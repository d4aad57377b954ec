/*
 * Composes a component's placement directly in one matrix, without multiplying three.
 */
#include "components/framework/fx_transform.h"

Matrix fx_local_transform(const Cvar& position, const Cvar& rotation, const Cvar& scale) {
  Matrix m;
  matFromEulerDegrees(m, rotation.value[0], rotation.value[1], rotation.value[2]);
  for (int row = 0; row < 3; ++row) {
    // Scaling columns applies scale before rotation: scale (2, 1, 1) doubles elements 0, 4 and 8.
    for (int column = 0; column < 3; ++column) m.m[row * 4 + column] *= scale.value[column];
    m.m[row * 4 + 3] = position.value[row];
  }
  m.m[12] = 0.0f;
  m.m[13] = 0.0f;
  m.m[14] = 0.0f;
  m.m[15] = 1.0f;
  return m;
}
