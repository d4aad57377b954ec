/*
 * Checks the engine's matrix, vector, quaternion and keyframe functions against results worked out
 * by hand or built a second, independent way. A Matrix is used as sixteen row-major floats with
 * the translation in elements 3, 7 and 11, and vectors are columns, so in a product the right
 * factor acts first. The small helpers build reference rotations and translations and compare
 * arrays within a tolerance. The tests share no mutable state and can run in any order, but
 * several lean on matMul4x4Safe, matIdentity or matFromEulerDegrees for their expected values, so
 * a fault there can show up in more than one test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/math.h"

namespace {

// Meant for results of about size 1, where neighbouring floats lie roughly 1.2e-7 apart, so it
// leaves room for some eighty such steps. Tests with larger numbers pass their own, looser
// tolerance.
constexpr float kEps = 1e-5f;

// Reads three floats from each pointer, so a row inside a Matrix can be passed as well as a plain
// array. EXPECT rather than ASSERT lets one run report all the wrong components.
void expect_vec3_near(const float* got, const float* want, float eps, const std::string& label) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], eps) << label << " component " << i;
}

// An eps of 0 demands equal values, which the aliasing tests use to show that overwriting an input
// changes nothing.
void expect_matrix_near(const Matrix& got, const Matrix& want, float eps,
                        const std::string& label) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], eps) << label << " element " << i;
}

// Reference rotation that does not go through the Euler code under test. For axis 1, a is 2 and b
// is 0, so the positive sine lands in row 0, column 2, and 90 degrees carries +z to +x.
Matrix rotation_about(int axis, float degrees) {
  const double r = degrees * M_PI / 180.0;
  const float c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r));
  Matrix m = matIdentity();
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;  // right-handed: x->(y,z), y->(z,x), z->(x,y)
  m.at(a, a) = c;
  m.at(a, b) = -s;
  m.at(b, a) = s;
  m.at(b, b) = c;
  return m;
}

Matrix translation_of(float x, float y, float z) {
  Matrix m = matIdentity();
  m[3] = x;
  m[7] = y;
  m[11] = z;
  return m;
}

// The w of 1 makes the translation column count. The resulting w is dropped without a divide,
// which is right only for matrices whose last row is 0, 0, 0, 1.
void transform_point(const Matrix& m, const float p[3], float out[3]) {
  float v[4] = {p[0], p[1], p[2], 1.0f};
  vecMulMatrix4(v, v, m);
  out[0] = v[0];
  out[1] = v[1];
  out[2] = v[2];
}

TEST(Math, EulerAllZeroIsExactlyTheIdentity) {
  Matrix m;
  // Filling the matrix with a nonzero pattern first exposes any element the function fails to
  // write.
  std::memset(&m, 0xAB, sizeof(m));
  matFromEulerDegrees(m, 0.0f, -0.0f, 0.0f);
  const Matrix identity = matIdentity();
  // A byte comparison also tells -0.0 from 0.0, which a float comparison would treat as equal; the
  // -0.0f angle above makes that matter.
  EXPECT_EQ(std::memcmp(&m, &identity, sizeof(m)), 0);
}

// Only one angle is nonzero in each row, so these cases fix the sign and direction of each axis
// but say nothing about the order in which the axes combine.
TEST(Math, EulerRotationsMapKnownDirections) {
  struct Row {
    float x, y, z;
    float in[3];
    float out[3];
  };
  // clang-format off
  const Row rows[] = {
      {0, 90, 0, {0, 0, 1}, {1, 0, 0}},    // turn about y
      {0, 90, 0, {1, 0, 0}, {0, 0, -1}},
      {90, 0, 0, {0, 0, 1}, {0, -1, 0}},   // pitch about x
      {90, 0, 0, {0, 1, 0}, {0, 0, 1}},
      {0, 0, 90, {1, 0, 0}, {0, 1, 0}},    // roll about z
      {0, 0, 90, {0, 1, 0}, {-1, 0, 0}},
      {0, 180, 0, {0, 0, 1}, {0, 0, -1}},
  };
  // clang-format on
  for (const Row& row : rows) {
    Matrix m;
    matFromEulerDegrees(m, row.x, row.y, row.z);
    float out[3];
    vecMulMatrix3(row.in, out, m);
    expect_vec3_near(out, row.out, kEps,
                     "angles " + std::to_string(row.x) + "," + std::to_string(row.y) + "," +
                         std::to_string(row.z));
  }
}

// With several nonzero angles the order of the factors changes the result, so the matrix is
// compared with a product of three single-axis rotations.
TEST(Math, EulerOrderIsRollThenPitchThenTurn) {
  const float angles[][3] = {{30, 45, 60}, {-20, 170, 5}, {89, -33, 271}, {12.5f, 0, -70}};
  for (const auto& a : angles) {
    Matrix expected, ry_rx;
    // The result is second argument times first, so the rotation to apply first is passed first.
    matMul4x4Safe(rotation_about(0, a[0]), rotation_about(1, a[1]), ry_rx);  // Ry * Rx
    matMul4x4Safe(rotation_about(2, a[2]), ry_rx, expected);                 // (Ry * Rx) * Rz
    Matrix m;
    matFromEulerDegrees(m, a[0], a[1], a[2]);
    expect_matrix_near(m, expected, 1e-5f, "angles " + std::to_string(a[0]));
  }
}

TEST(Math, QuaternionFromEulerRebuildsTheSameRotationInEveryBranch) {
  // Rows cover the non-negative trace branch and the x, y and z dominant branches.
  const float angles[][3] = {{0, 0, 0},     {30, 45, 60},   {180, 0, 0},  {0, 180, 0},
                             {0, 0, 180},   {170, 10, 5},   {5, 175, 10}, {10, 5, 178},
                             {-90, 90, 45}, {120, -60, 200}};
  for (const auto& a : angles) {
    const std::string label =
        std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(a[2]);
    float q[4];
    quatFromEulerDegrees(q, a[0], a[1], a[2]);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-5f) << label;
    Matrix from_quat, from_euler;
    // Comparing matrices instead of quaternion components avoids the sign question: q and -q stand
    // for the same rotation.
    quatToMatrix(from_quat, q);
    matFromEulerDegrees(from_euler, a[0], a[1], a[2]);
    expect_matrix_near(from_quat, from_euler, 2e-5f, label);
  }
}

TEST(Math, OrthoMapsTheBoxCornersToClipSpace) {
  struct Row {
    float l, r, b, t, n, f;
  };
  // The last row has its bottom above its top and a negative near value, so the mapping must
  // handle a flipped y and a range that spans zero.
  const Row rows[] = {{-1, 1, -1, 1, 0, 1}, {0, 1920, 0, 1080, 0.1f, 100}, {-5, 5, 2, -2, -10, 10}};
  for (const Row& row : rows) {
    Matrix m;
    matOrtho(m, row.l, row.r, row.b, row.t, row.n, row.f);
    const float low[3] = {row.l, row.b, row.n}, high[3] = {row.r, row.t, row.f};
    // Depth runs from 0 at the near plane to 1 at the far plane, while x and y run from -1 to 1.
    const float want_low[3] = {-1, -1, 0}, want_high[3] = {1, 1, 1};
    float out[3];
    transform_point(m, low, out);
    expect_vec3_near(out, want_low, 1e-5f, "low corner l=" + std::to_string(row.l));
    transform_point(m, high, out);
    expect_vec3_near(out, want_high, 1e-5f, "high corner l=" + std::to_string(row.l));
  }
  // This box already is clip space, so the result must equal the identity with no tolerance.
  Matrix m;
  matOrtho(m, -1, 1, -1, 1, 0, 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], matIdentity()[i]) << i;
}

TEST(Math, LookAtRollGivesRightUpForwardRows) {
  struct Row {
    float eye[3], target[3], roll;
    float right[3], up[3], forward[3];
  };
  // clang-format off
  const Row rows[] = {
      {{0, 0, 0}, {0, 0, 5}, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{1, 2, 3}, {4, 2, 3}, 0, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
      {{0, 0, 0}, {0, 0, 1}, 90, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 0}, {0, 0, -2}, 0, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
  };
  // clang-format on
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    Matrix m;
    matLookAtRoll(m, row.eye, row.target, row.roll);
    const std::string label = "row " + std::to_string(i);
    // Elements 0, 4 and 8 start the first three rows. In the second case forward is (3, 0, 0)
    // scaled to (1, 0, 0), and right is up cross forward, (0, 0, -1).
    expect_vec3_near(&m[0], row.right, kEps, label + " right");
    expect_vec3_near(&m[4], row.up, kEps, label + " up");
    expect_vec3_near(&m[8], row.forward, kEps, label + " forward");
    // The translation column stays zero even for the eye at (1, 2, 3): the matrix holds
    // orientation only, and a caller must apply the eye position separately.
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[11], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
  }
  // Looking straight up: the up reference collapses to zero and stays zero (no NaN).
  const float eye[3] = {0, 0, 0}, target[3] = {0, 3, 0};
  Matrix m;
  matLookAtRoll(m, eye, target, 0);
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(std::isnan(m[i])) << i;
}

TEST(Math, ProductsApplyTheRightOperandFirstAndSurviveAliasing) {
  const Matrix a = translation_of(1, 0, 0);
  const Matrix b = rotation_about(2, 90);
  // The origin tells the two orders apart: move then turn gives (0, 1, 0), turn then move would
  // leave (1, 0, 0).
  const float origin[3] = {0, 0, 0};
  const float want[3] = {0, 1, 0};  // moved by a, then turned by b

  Matrix out;
  // The output is the second argument here but the third in matMul4x4Safe; mixing up the two
  // signatures still compiles.
  matMul4x4(a, out, b);
  float p[3];
  transform_point(out, origin, p);
  expect_vec3_near(p, want, kEps, "matMul4x4");

  Matrix in_a = a;
  matMul4x4(in_a, in_a, b);
  expect_matrix_near(in_a, out, 0, "matMul4x4 (a, a, b)");

  Matrix in_b = b;
  matMul4x4Safe(a, in_b, in_b);
  expect_matrix_near(in_b, out, 0, "matMul4x4Safe (a, b, b)");

  Matrix same = a;
  matMul4x4Safe(same, same, same);  // a * a: two steps along x
  EXPECT_FLOAT_EQ(same[3], 2.0f);
}

TEST(Math, TransposesAndRigidInverse) {
  Matrix m;
  matFromEulerDegrees(m, 25, -40, 70);
  m[3] = 3, m[7] = -4, m[11] = 5;

  Matrix t;
  matTranspose4x4(m, t);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t.at(r, c), m.at(c, r));

  Matrix partial;
  // The 99s mark elements that were not written, so the check on the last row can tell untouched
  // from zeroed.
  for (int i = 0; i < 16; ++i) partial[i] = 99.0f;
  matTransposeRotation3x4(m, partial);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(partial.at(r, c), m.at(c, r));
    // Only the 3x3 part is transposed; the translation column is copied as it is, so the result is
    // not an inverse when there is a translation.
    EXPECT_EQ(partial.at(r, 3), m.at(r, 3));
  }
  for (int c = 0; c < 4; ++c) EXPECT_EQ(partial.at(3, c), 99.0f) << "last row is not written";

  // Three angles in degrees, then the translation.
  const float poses[][6] = {
      {0, 0, 0, 0, 0, 0}, {25, -40, 70, 3, -4, 5}, {90, 180, -90, 100, 0, -1e3f}};
  for (const auto& pose : poses) {
    Matrix rigid;
    matFromEulerDegrees(rigid, pose[0], pose[1], pose[2]);
    rigid[3] = pose[3], rigid[7] = pose[4], rigid[11] = pose[5];
    rigid[12] = 7.0f;  // a stray last row is ignored
    Matrix inverse, product;
    matInverseRigid3x4(rigid, inverse);
    EXPECT_EQ(inverse[12], 0.0f);
    EXPECT_EQ(inverse[15], 1.0f);
    // The full 4x4 product does read the last row, so the stray 7 must go before multiplying or
    // the product could not be the identity.
    rigid[12] = 0.0f;
    matMul4x4Safe(inverse, rigid, product);
    // Looser than elsewhere because the translation of 1000 in the last pose magnifies rounding
    // errors.
    expect_matrix_near(product, matIdentity(), 1e-4f, "pose x=" + std::to_string(pose[0]));
  }
  // In place.
  Matrix in_place = m, inverse;
  matInverseRigid3x4(m, inverse);
  matInverseRigid3x4(in_place, in_place);
  expect_matrix_near(in_place, inverse, 0, "in place");
}

TEST(Math, OrthonormalizeMovesADriftedRotationTowardOrthonormal) {
  Matrix m;
  matFromEulerDegrees(m, 10, 20, 30);
  // The kind of drift that accumulates over many frames of small rotations.
  m[0] += 0.002f, m[1] -= 0.001f, m[5] += 0.003f, m[6] += 0.0015f;
  m[3] = 1, m[7] = 2, m[11] = 3;
  m[12] = 5;
  // Largest deviation of the row dot products from the identity: 1 for a row with itself, 0 for
  // two different rows. A row stretched to length 1.002 gives an error of about 0.004.
  const auto error = [](const Matrix& x) {
    double worst = 0;
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) {
        double d = 0;
        for (int k = 0; k < 3; ++k) d += x.at(r, k) * x.at(s, k);
        worst = std::max(worst, std::abs(d - (r == s ? 1.0 : 0.0)));
      }
    return worst;
  };
  const double before = error(m);
  matOrthonormalize3x3(m);
  // The bound is relative because a single call is only expected to cut the error by more than
  // twenty times, not to remove it.
  EXPECT_LT(error(m), before / 20);
  EXPECT_EQ(m[3], 1.0f);
  EXPECT_EQ(m[7], 2.0f);
  EXPECT_EQ(m[11], 3.0f);
  // The planted 5 shows that the last row is left alone, just as the translation is.
  EXPECT_EQ(m[12], 5.0f);
  // The third row is the cross product of the first two: a right-handed basis.
  float cross[3] = {m[1] * m[6] - m[2] * m[5], m[2] * m[4] - m[0] * m[6],
                    m[0] * m[5] - m[1] * m[4]};
  expect_vec3_near(&m[8], cross, 1e-3f, "third row");
}

TEST(Math, RotateAboutAxisFollowsTheRightHandRule) {
  // Gives the diagonal axis (s, s, 0) unit length. Half a turn about it swaps x and y, which takes
  // (1, 0, 0) to (0, 1, 0).
  const float s = static_cast<float>(1.0 / std::sqrt(2.0));
  struct Row {
    float axis[3], degrees, in[3], out[3];
  };
  // clang-format off
  const Row rows[] = {
      {{0, 0, 1}, 90, {1, 0, 0}, {0, 1, 0}},
      {{1, 0, 0}, 90, {0, 1, 0}, {0, 0, 1}},
      {{0, 1, 0}, 90, {0, 0, 1}, {1, 0, 0}},
      {{0, 1, 0}, -90, {0, 0, 1}, {-1, 0, 0}},
      {{s, s, 0}, 180, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, 1}, 0, {3, 4, 5}, {3, 4, 5}},
      {{0, 0, 1}, 360, {3, 4, 5}, {3, 4, 5}},
  };
  // clang-format on
  for (size_t i = 0; i < std::size(rows); ++i) {
    // The rotation overwrites its vector, so it works on a copy of the constant row.
    float v[3] = {rows[i].in[0], rows[i].in[1], rows[i].in[2]};
    vecRotateAxisAngle(v, rows[i].axis, rows[i].degrees);
    expect_vec3_near(v, rows[i].out, 1e-5f, "row " + std::to_string(i));
  }
}

TEST(Math, SlerpTakesTheShorterArcAndInterpolatesAngles) {
  // Components are in x, y, z, w order, so the identity has its 1 last.
  const float identity[4] = {0, 0, 0, 1};
  float quarter[4];
  quatFromEulerDegrees(quarter, 0, 0, 90);
  float eighth[4];
  quatFromEulerDegrees(eighth, 0, 0, 45);

  float half[4];
  quatSlerp(half, 0.5f, identity, quarter);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(half[i], eighth[i], 1e-6f) << i;
  // Halfway along the straight line between the two inputs the length is only about 0.92, so this
  // catches a blend that is not on the arc.
  EXPECT_NEAR(half[0] * half[0] + half[1] * half[1] + half[2] * half[2] + half[3] * half[3], 1.0f,
              1e-6f);

  // a = -b: a is negated first, then both are equal and the linear branch answers b.
  const float b[4] = {0.2f, -0.4f, 0.4f, 0.8f};
  const float a[4] = {-b[0], -b[1], -b[2], -b[3]};
  // Even at t = 0 the result is b and not a: both are the same rotation, but the components come
  // back with the sign flipped.
  for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
    float out[4];
    quatSlerp(out, t, a, b);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], b[i], 1e-6f) << "t " << t;
  }

  // End points, and the result may overwrite an input.
  float ends[4];
  quatSlerp(ends, 0.0f, identity, quarter);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(ends[i], identity[i], 1e-6f);
  float inout[4] = {identity[0], identity[1], identity[2], identity[3]};
  // The output is also the first input, so the inputs must be read before the result is stored
  // over them.
  quatSlerp(inout, 1.0f, inout, quarter);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(inout[i], quarter[i], 1e-6f);
}

TEST(Math, KeyframeIntervalSearch) {
  struct Row {
    std::vector<float> times;
    int floats_per_key, scale;
    float t;
    // Expected key indices on either side of t. Before the first key both are 0, and from the last
    // key on both are the last, with fraction 0. A time exactly on an inner key starts the next
    // interval: t = 1 gives keys 1 and 2.
    int i0, i1;
    float fraction;
  };
  // clang-format off
  const Row rows[] = {
      {{0, 1, 2}, 1, 1, -1.0f, 0, 0, 0.0f},
      {{0, 1, 2}, 1, 1, 0.5f, 0, 1, 0.5f},
      {{0, 1, 2}, 1, 1, 1.0f, 1, 2, 0.0f},
      {{0, 1, 2}, 1, 1, 1.75f, 1, 2, 0.75f},
      {{0, 1, 2}, 1, 1, 2.0f, 2, 2, 0.0f},
      {{0, 1, 2}, 1, 1, 5.0f, 2, 2, 0.0f},
      {{0, 1, 2}, 4, 3, 0.5f, 0, 1, 0.5f},    // cubic-spline rotations: 4 floats, 3 per key
      {{0.5f}, 3, 1, -10.0f, 0, 0, 0.0f},      // a single key
      {{0.5f}, 3, 1, 0.5f, 0, 0, 0.0f},
      {{0.5f}, 3, 1, 10.0f, 0, 0, 0.0f},
      {{0, 0.1f, 0.4f, 1, 3, 7, 8}, 3, 1, 5.0f, 4, 5, 0.5f},
      {{0, 0.1f, 0.4f, 1, 3, 7, 8}, 3, 1, 0.25f, 1, 2, 0.5f},
  };
  // clang-format on
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    AnimationKeyTimes sampler{row.times, row.floats_per_key};
    KeyframeInterval out;
    keyframe_find_interval(out, sampler, row.t, row.scale);
    const std::string label = "row " + std::to_string(i);
    EXPECT_NEAR(out.fraction, row.fraction, 1e-6f) << label;
    // Compared exactly, since t0 and t1 must be key times taken unchanged from the list.
    EXPECT_EQ(out.t0, row.times[row.i0]) << label;
    EXPECT_EQ(out.t1, row.times[row.i1]) << label;
    // Offsets count floats, not keys: key 1 with 4 floats per key and scale 3 starts at 12.
    EXPECT_EQ(out.offset0, row.i0 * row.floats_per_key * row.scale) << label;
    EXPECT_EQ(out.offset1, row.i1 * row.floats_per_key * row.scale) << label;
  }
  // No keys at all: nothing is read, the interval is all zeros.
  KeyframeInterval out;
  // A leftover value from an earlier search, which must be cleared rather than kept when there are
  // no keys.
  out.offset1 = 42;
  keyframe_find_interval(out, AnimationKeyTimes{}, 1.0f, 1);
  EXPECT_EQ(out.offset0, 0);
  EXPECT_EQ(out.offset1, 0);
  EXPECT_EQ(out.fraction, 0.0f);
}

}  // namespace
