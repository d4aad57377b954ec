/*
 * Builds, multiplies and inverts row-major matrices, converts rotations between Euler angles,
 * quaternions and matrices, and finds and blends animation keys. No state is kept between calls;
 * results go only to the caller's output. Where an output may be one of the inputs, the inputs are
 * copied or the result is finished in a local first, and that order has to survive any edit.
 * Animation sampling runs keyframe_find_interval, then quatSlerp for rotations, then quatToMatrix.
 */
#include "engine/core/math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Pi / 180.
constexpr float kDegToRad = 0.017453292f;

// All three components are computed before the first write, so out may be a or b.
void cross3(const float a[3], const float b[3], float out[3]) {
  float x = a[1] * b[2] - a[2] * b[1];
  float y = a[2] * b[0] - a[0] * b[2];
  float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector stays as it is.
void normalize3(float v[3]) {
  float len = std::sqrt(dot3(v, v));
  if (len > 0.0f) {
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
  }
}

}  // namespace

Matrix matIdentity() {
  Matrix out{};
  // The diagonal: element r * 4 + r for each row.
  out[0] = out[5] = out[10] = out[15] = 1.0f;
  return out;
}

void matFromEulerDegrees(Matrix& out, float x, float y, float z) {
  if (x == 0.0f && y == 0.0f && z == 0.0f) {
    out = matIdentity();
    return;
  }
  // For x = 90 alone, sx is 1 and cx about 0, so column 1 becomes (0, 0, 1): +y turns to +z.
  const float rx = x * kDegToRad, ry = y * kDegToRad, rz = z * kDegToRad;
  const float cx = std::cos(rx), sx = std::sin(rx);
  const float cy = std::cos(ry), sy = std::sin(ry);
  const float cz = std::cos(rz), sz = std::sin(rz);
  // clang-format off
  out = Matrix{{
      cy * cz + sy * sx * sz, sy * sx * cz - cy * sz, sy * cx, 0.0f,
      cx * sz, cx * cz, -sx, 0.0f,
      cy * sx * sz - sy * cz, cy * sx * cz + sy * sz, cy * cx, 0.0f,
      0.0f, 0.0f, 0.0f, 1.0f,
  }};
  // clang-format on
}

void quatFromEulerDegrees(float out[4], float x, float y, float z) {
  Matrix r;
  matFromEulerDegrees(r, x, y, z);
  const float m00 = r.at(0, 0), m11 = r.at(1, 1), m22 = r.at(2, 2);
  // For a rotation the trace is 4w^2 - 1, so a trace of 0 or more means qw is at least 0.5.
  // Otherwise the largest diagonal element picks the largest of x, y and z, which is then above
  // 0.5, so no branch divides by a value near 0. A turn of 180 about y has diagonal (-1, 1, -1)
  // and takes the m11 branch with qy = 1.
  const float trace = m00 + m11 + m22;
  float qx, qy, qz, qw;
  if (trace >= 0.0f) {
    qw = 0.5f * std::sqrt(1.0f + trace);
    // k is 1 / (4 qw), and the element differences below are 4 qx qw, 4 qy qw and 4 qz qw.
    const float k = 0.25f / qw;
    qx = (r.at(2, 1) - r.at(1, 2)) * k;
    qy = (r.at(0, 2) - r.at(2, 0)) * k;
    qz = (r.at(1, 0) - r.at(0, 1)) * k;
  } else if (m00 >= m11 && m00 >= m22) {
    qx = 0.5f * std::sqrt(1.0f + m00 - m11 - m22);
    const float k = 0.25f / qx;
    qy = (r.at(0, 1) + r.at(1, 0)) * k;
    qz = (r.at(0, 2) + r.at(2, 0)) * k;
    qw = (r.at(2, 1) - r.at(1, 2)) * k;
  } else if (m11 >= m22) {
    qy = 0.5f * std::sqrt(1.0f + m11 - m00 - m22);
    const float k = 0.25f / qy;
    qx = (r.at(0, 1) + r.at(1, 0)) * k;
    qz = (r.at(1, 2) + r.at(2, 1)) * k;
    qw = (r.at(0, 2) - r.at(2, 0)) * k;
  } else {
    qz = 0.5f * std::sqrt(1.0f + m22 - m00 - m11);
    const float k = 0.25f / qz;
    qx = (r.at(0, 2) + r.at(2, 0)) * k;
    qy = (r.at(1, 2) + r.at(2, 1)) * k;
    qw = (r.at(1, 0) - r.at(0, 1)) * k;
  }
  out[0] = qx;
  out[1] = qy;
  out[2] = qz;
  out[3] = qw;
}

// Each term is a product of two components, so q and -q give the same matrix. The length is not
// corrected: (0, 0, 2, 0) puts -7 in element 0 where the unit quaternion gives -1.
void quatToMatrix(Matrix& out, const float q[4]) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  // clang-format off
  out = Matrix{{
      1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - z * w), 2.0f * (x * z + y * w), 0.0f,
      2.0f * (x * y + z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - x * w), 0.0f,
      2.0f * (x * z - y * w), 2.0f * (y * z + x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f,
      0.0f, 0.0f, 0.0f, 1.0f,
  }};
  // clang-format on
}

// Each pair of limits must differ, since their difference is a divisor. With left 0 and right 4, x
// is scaled by 0.5 and moved by -1, so 0 lands on -1 and 4 on 1.
void matOrtho(Matrix& out, float left, float right, float bottom, float top, float znear,
              float zfar) {
  out = Matrix{};
  out[0] = 2.0f / (right - left);
  out[3] = -(left + right) / (right - left);
  out[5] = 2.0f / (top - bottom);
  out[7] = -(bottom + top) / (top - bottom);
  out[10] = 1.0f / (zfar - znear);
  out[11] = -znear / (zfar - znear);
  out[15] = 1.0f;
}

void matLookAtRoll(Matrix& out, const float eye[3], const float target[3], float roll_degrees) {
  float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
  normalize3(f);
  const float r = roll_degrees * kDegToRad;
  // The up direction before it is fitted to the view: +y at roll 0, +x at roll 90. Removing its
  // part along f leaves it perpendicular to the view axis.
  const float reference[3] = {std::sin(r), std::cos(r), 0.0f};
  const float d = dot3(f, reference);
  float u[3] = {reference[0] - f[0] * d, reference[1] - f[1] * d, reference[2] - f[2] * d};
  normalize3(u);
  float right[3];
  // Up cross forward gives right in the left-handed view space: +y cross +z is +x. Perpendicular
  // unit inputs give a unit result, so it needs no normalising.
  cross3(u, f, right);
  // clang-format off
  out = Matrix{{
      right[0], right[1], right[2], 0.0f,
      u[0], u[1], u[2], 0.0f,
      f[0], f[1], f[2], 0.0f,
      0.0f, 0.0f, 0.0f, 1.0f,
  }};
  // clang-format on
}

void matMul4x4(const Matrix& a, Matrix& out, const Matrix& b) { matMul4x4Safe(a, b, out); }

void matMul4x4Safe(const Matrix& a, const Matrix& b, Matrix& out) {
  // Computed into a temporary so that out may be either operand.
  Matrix result;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      // Row of b times column of a, so a is applied first. A node's world matrix is therefore
      // matMul4x4Safe(local, parent, out).
      for (int k = 0; k < 4; ++k) sum += b.at(r, k) * a.at(k, c);
      result.at(r, c) = sum;
    }
  }
  out = result;
}

void matTranspose4x4(const Matrix& in, Matrix& out) {
  Matrix result;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) result.at(r, c) = in.at(c, r);
  out = result;
}

void matTransposeRotation3x4(const Matrix& in, Matrix& out) {
  const Matrix src = in;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.at(r, c) = src.at(c, r);
    // The translation is carried over as it is, neither rotated nor negated, so this is not an
    // inverse.
    out.at(r, 3) = src.at(r, 3);
  }
}

Matrix& matInverseAffine(const Matrix& in, Matrix& out) {
  const Matrix src = in;
  for (int i = 0; i < 3; ++i) {
    const float x = src.at(0, i), y = src.at(1, i), z = src.at(2, i);
    const float length_squared = x * x + y * y + z * z;
    // Dividing by the squared length undoes the scale as well as the rotation: column (0, 2, 0)
    // becomes row (0, 0.5, 0), and their dot product is 1.
    const float inverse = length_squared > 0.0f ? 1.0f / length_squared : 0.0f;
    out.at(i, 0) = x * inverse;
    out.at(i, 1) = y * inverse;
    out.at(i, 2) = z * inverse;
  }
  // Uses the block just written to out, so it must follow the loop above. Scale 2 with translation
  // 6 along x gives 0.5 and -3, which takes 8 back to 1.
  for (int r = 0; r < 3; ++r)
    out.at(r, 3) = -(out.at(r, 0) * src.at(0, 3) + out.at(r, 1) * src.at(1, 3) + out.at(r, 2) * src.at(2, 3));
  out.at(3, 0) = 0.0f;
  out.at(3, 1) = 0.0f;
  out.at(3, 2) = 0.0f;
  out.at(3, 3) = 1.0f;
  return out;
}

void matIdentity4x4(Matrix& out) { out = matIdentity(); }

void vec2Make(float out[2], float x, float y) {
  out[0] = x;
  out[1] = y;
}

void matInverseRigid3x4(const Matrix& in, Matrix& out) {
  const Matrix src = in;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.at(r, c) = src.at(c, r);
    // -R^T * t: float products summed in double, then rounded once.
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) sum += static_cast<double>(src.at(k, r) * src.at(k, 3));
    out.at(r, 3) = static_cast<float>(-sum);
  }
  out.at(3, 0) = 0.0f;
  out.at(3, 1) = 0.0f;
  out.at(3, 2) = 0.0f;
  out.at(3, 3) = 1.0f;
}

// Meant for matrices already close to a rotation, such as one that has drifted through repeated
// products: both steps are approximations that hold only near unit length and right angles.
void matOrthonormalize3x3(Matrix& m) {
  double x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    x[i] = m.at(0, i);
    y[i] = m.at(1, i);
  }
  // Half the error goes to each row, so neither is favoured. Rows (1, 0, 0) and (0.1, 1, 0) have
  // dot product 0.1; afterwards it is about -0.00025.
  const double e = (x[0] * y[0] + x[1] * y[1] + x[2] * y[2]) / 2.0;
  double rows[3][3];
  for (int i = 0; i < 3; ++i) {
    rows[0][i] = x[i] - e * y[i];
    rows[1][i] = y[i] - e * x[i];
  }
  // Row 2 is rebuilt as row 0 cross row 1; its old values are not used, so a mirrored third row
  // does not survive.
  rows[2][0] = rows[0][1] * rows[1][2] - rows[0][2] * rows[1][1];
  rows[2][1] = rows[0][2] * rows[1][0] - rows[0][0] * rows[1][2];
  rows[2][2] = rows[0][0] * rows[1][1] - rows[0][1] * rows[1][0];
  for (int r = 0; r < 3; ++r) {
    const double len2 = rows[r][0] * rows[r][0] + rows[r][1] * rows[r][1] + rows[r][2] * rows[r][2];
    // Approximates 1 / length without a square root: length 1.01 gives k of about 0.98995 and a
    // new length of about 0.99985.
    const double k = (3.0 - len2) / 2.0;
    for (int c = 0; c < 3; ++c) m.at(r, c) = static_cast<float>(rows[r][c] * k);
  }
}

void vecMulMatrix3(const float v[3], float out[3], const Matrix& m) {
  float result[3];
  for (int r = 0; r < 3; ++r) result[r] = m.at(r, 0) * v[0] + m.at(r, 1) * v[1] + m.at(r, 2) * v[2];
  std::memcpy(out, result, sizeof(result));
}

void vecMulMatrix4(const float v[4], float out[4], const Matrix& m) {
  float result[4];
  for (int r = 0; r < 4; ++r)
    result[r] = m.at(r, 0) * v[0] + m.at(r, 1) * v[1] + m.at(r, 2) * v[2] + m.at(r, 3) * v[3];
  std::memcpy(out, result, sizeof(result));
}

void quatSlerp(float out[4], float t, const float a[4], const float b[4]) {
  float qa[4] = {a[0], a[1], a[2], a[3]};
  const float qb[4] = {b[0], b[1], b[2], b[3]};
  float d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
  // A quaternion and its negative are the same rotation, so flipping one changes only the path
  // taken.
  if (d < 0.0f) {  // the shorter arc
    for (float& v : qa) v = -v;
    d = -d;
  }
  float ka, kb;
  // Near d = 1 the sine approaches 0 and rounding can push d past 1, where acos gives NaN, so
  // close quaternions are blended linearly.
  if (d < 0.999f) {
    const float theta = std::acos(d);
    const float st = std::sin(theta);
    ka = std::sin((1.0f - t) * theta) / st;
    kb = std::sin(t * theta) / st;
  } else {
    ka = 1.0f - t;
    kb = t;
  }
  for (int i = 0; i < 4; ++i) out[i] = ka * qa[i] + kb * qb[i];
}

void keyframe_find_interval(KeyframeInterval& out, const AnimationKeyTimes& sampler, float t,
                            int32_t scale) {
  out = KeyframeInterval{};
  const std::vector<float>& times = sampler.times;
  if (times.empty()) return;
  const int last = static_cast<int>(times.size()) - 1;
  int lo = 0, hi = last;
  int i0 = -1;
  bool found = false;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (times[mid] > t) {
      hi = mid - 1;
    } else if (t > times[mid]) {
      lo = mid + 1;
    } else {
      i0 = mid;
      found = true;
      break;
    }
  }
  // After a miss hi is the last key before t, or -1 when t precedes every key.
  if (!found) i0 = hi;
  // Taken before i0 is clamped: for t before the first key, -1 + 1 makes both indices 0 and the
  // fraction 0. Clamping first would pair keys 0 and 1 and extrapolate backwards.
  const int i1 = std::min(i0 + 1, last);
  i0 = std::max(i0, 0);
  out.t0 = times[i0];
  out.t1 = times[i1];
  // Times 0, 1, 3 with t = 2 give keys 1 and 2 and fraction 0.5; with 4 floats per key and scale 3
  // the offsets are 12 and 24. Two keys at one time make this 0 / 0, which sample_channel replaces
  // with 0.
  out.fraction = (i0 == i1) ? 0.0f : (t - out.t0) / (out.t1 - out.t0);
  out.offset0 = i0 * sampler.floats_per_key * scale;
  out.offset1 = i1 * sampler.floats_per_key * scale;
}
