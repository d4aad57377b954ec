// The local transform of a drawing component: translation, then rotation, then scale,
// applied to points in the opposite order.
#include <gtest/gtest.h>

#include "components/framework/fx_transform.h"

namespace {

// The three transform variables of a component.
struct Transform {
  Cvar position, rotation, scale;
};

void set3(Cvar& v, const float xyz[3]) {
  for (int i = 0; i < 3; ++i) v.value[i] = xyz[i];
  v.value[3] = 123.0f;  // a stray fourth component must not leak in
}

Matrix local(const float position[3], const float rotation[3], const float scale[3]) {
  Transform t;
  set3(t.position, position);
  set3(t.rotation, rotation);
  set3(t.scale, scale);
  return fx_local_transform(t.position, t.rotation, t.scale);
}

// Row-major point transform.
void apply(const Matrix& m, const float p[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m.at(r, 0) * p[0] + m.at(r, 1) * p[1] + m.at(r, 2) * p[2] + m.at(r, 3);
}

TEST(FxLocalTransform, ScalesThenRotatesThenTranslates) {
  struct Row {
    const char* what;
    float position[3], rotation[3], scale[3];
  } rows[] = {
      {"identity", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
      {"translation only", {5, -6, 7}, {0, 0, 0}, {1, 1, 1}},
      {"scale only", {0, 0, 0}, {0, 0, 0}, {2, 3, 4}},
      {"turn about y with scale", {1, 2, 3}, {0, 90, 0}, {2, 1, 0.5f}},
      {"all three axes", {-4, 0.5f, 9}, {30, -45, 60}, {0.25f, 2, 3}},
  };
  const float points[3][3] = {{1, 0, 0}, {0, 1, 0}, {0.5f, -2, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Matrix m = local(row.position, row.rotation, row.scale);
    EXPECT_EQ(m.at(3, 0), 0.0f);
    EXPECT_EQ(m.at(3, 1), 0.0f);
    EXPECT_EQ(m.at(3, 2), 0.0f);
    EXPECT_EQ(m.at(3, 3), 1.0f);
    Matrix rotation;
    matFromEulerDegrees(rotation, row.rotation[0], row.rotation[1], row.rotation[2]);
    for (const auto& p : points) {
      // Reference: scale the point, rotate it, then move it.
      const float scaled[3] = {p[0] * row.scale[0], p[1] * row.scale[1], p[2] * row.scale[2]};
      float expected[3];
      apply(rotation, scaled, expected);
      for (int i = 0; i < 3; ++i) expected[i] += row.position[i] - rotation.at(i, 3);
      float got[3];
      apply(m, p, got);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-5f) << "component " << i;
    }
  }
  // A worked case: no rotation, scale (2, 3, 4), position (5, 6, 7) takes (1, 1, 1) to
  // (7, 9, 11).
  const float position[3] = {5, 6, 7}, rotation[3] = {0, 0, 0}, scale[3] = {2, 3, 4};
  const Matrix m = local(position, rotation, scale);
  const float one[3] = {1, 1, 1};
  float got[3];
  apply(m, one, got);
  EXPECT_FLOAT_EQ(got[0], 7.0f);
  EXPECT_FLOAT_EQ(got[1], 9.0f);
  EXPECT_FLOAT_EQ(got[2], 11.0f);
}

}  // namespace
