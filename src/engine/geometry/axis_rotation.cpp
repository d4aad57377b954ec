/*
 * Rotates a vector by building the axis-angle matrix in double and multiplying.
 */
#include "engine/geometry/axis_rotation.h"

#include <cmath>

void vecRotateAxisAngle(float v[3], const float axis[3], float degrees) {
  const double angle = static_cast<double>(degrees / 180.0f) * M_PI;
  const double c = std::cos(angle), s = std::sin(angle);
  const double x = axis[0], y = axis[1], z = axis[2];
  // The axis is not normalised here. For 90 degrees about (0, 0, 1), (1, 0, 0) becomes (0, 1, 0).
  const double r[3][3] = {
      {(1 - x * x) * c + x * x, x * y * (1 - c) - z * s, x * z * (1 - c) + y * s},
      {x * y * (1 - c) + z * s, (1 - y * y) * c + y * y, y * z * (1 - c) - x * s},
      {x * z * (1 - c) - y * s, y * z * (1 - c) + x * s, (1 - z * z) * c + z * z},
  };
  // Copied because each row needs the old components while v is being overwritten.
  const double in[3] = {v[0], v[1], v[2]};
  for (int i = 0; i < 3; ++i)
    v[i] = static_cast<float>(r[i][0] * in[0] + r[i][1] * in[1] + r[i][2] * in[2]);
}
