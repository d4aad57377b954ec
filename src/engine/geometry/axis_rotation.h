#pragma once
// Rotation of a 3-vector about an axis: the one rotation the mesh generators and the
// rest of the program share, so a generated mesh and a transformed one turn alike.
// It lives below the math helpers (engine/core/math.h includes it) because the
// geometry layer builds meshes with it. Pure function, any thread.

// Rotates v in place about the unit axis by the angle in degrees (right-hand rule): the
// standard axis-angle matrix, formed in double, each component rounded to float.
void vecRotateAxisAngle(float v[3], const float axis[3], float degrees);
