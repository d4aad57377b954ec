// The deferred renderer's camera records and the helpers they use, on the CPU: both
// records read as offset tables of the bytes the shaders get, the affine inverse, and the
// far-plane corners of the full-screen plane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/math.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_params.h"
#include "system/app_state.h"

namespace {

// The float at a byte offset of a record, as the shader reads it.
template <typename Record>
float at(const Record& record, size_t offset) {
  // Copying the bytes out with memcpy sidesteps alignment and aliasing rules, and addressing by
  // offset instead of by member name means a reordered or resized field fails the test.
  float value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof(value));
  return value;
}

template <typename Record>
Matrix matrix_at(const Record& record, size_t offset) {
  Matrix m;
  std::memcpy(m.m, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof(m.m));
  return m;
}

struct FloatRow {
  size_t offset;
  float expected;
};

template <typename Record>
void expect_floats(const Record& record, const std::vector<FloatRow>& rows, float tolerance = 1e-4f) {
  // EXPECT_NEAR does not stop the loop, so one run reports every offset that is wrong.
  for (const FloatRow& row : rows) EXPECT_NEAR(at(record, row.offset), row.expected, tolerance) << "offset " << row.offset;
}

void expect_matrix(const Matrix& actual, const Matrix& expected, const std::string& what) {
  // This allows only a few representable steps of difference, so an expected 0 has to be 0 for
  // practical purposes: a leftover 0.003 fails.
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(actual[i], expected[i]) << what << " element " << i;
}

// A camera at (1, 2, 3) turned 30 degrees about y, with a projection carrying a
// sub-pixel offset in elements 2 and 6.
Camera moved_camera() {
  Camera camera;
  camera.fov = 90.0f;
  camera.near_plane = 0.5f;
  camera.far_plane = 200.0f;
  matFromEulerDegrees(camera.world, 0.0f, 30.0f, 0.0f);
  camera.world[3] = 1.0f;
  camera.world[7] = 2.0f;
  camera.world[11] = 3.0f;
  // The view has to be computed after the translation is written into elements 3, 7 and 11, or it
  // would invert the rotation alone.
  matInverseRigid3x4(camera.world, camera.view);
  camera.position[0] = 1.0f;
  camera.position[1] = 2.0f;
  camera.position[2] = 3.0f;
  // The elements run from 0.25 to 4.0 with no repeats, so a transposed or shifted copy cannot
  // match by accident.
  for (int i = 0; i < 16; ++i) camera.projection[i] = 0.25f * static_cast<float>(i + 1);
  camera.projection[2] = 0.003f;
  camera.projection[6] = -0.002f;
  return camera;
}

TEST(DeferredParamsRecord, ReadsAsItsOffsetTable) {
  const Camera camera = moved_camera();
  const Camera first_frame_previous;  // a layer's previous camera before its first frame
  DeferredParams params;
  // The 0xCD pattern makes any field the fill skips show up as garbage. That covers the unused
  // word at 396 too, which must be written as 0.
  std::memset(&params, 0xCD, sizeof(params));
  deferredFillParams(params, camera, first_frame_previous, 1920, 1080);

  Matrix unjittered = camera.projection;
  unjittered[2] = 0.0f;
  unjittered[6] = 0.0f;
  expect_matrix(matrix_at(params, 0), unjittered, "projection without the sub-pixel offset");
  expect_matrix(matrix_at(params, 128), camera.world, "camera world");
  // This expected value comes from matInverseAffine itself, so the comparison with camera.world
  // further down is the one that does not depend on that helper.
  Matrix inverse_view;
  matInverseAffine(camera.view, inverse_view);
  expect_matrix(matrix_at(params, 256), inverse_view, "inverse view");
  // The inverse of the view is the camera's world transform again.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(at(params, 256 + 4 * i), camera.world[i], 1e-5f) << "element " << i;
  for (size_t offset : {64u, 192u, 320u})
    expect_matrix(matrix_at(params, offset), Matrix{}, "previous camera on the first frame, offset " + std::to_string(offset));

  // With a 90 degree field of view the plane at distance 1 is 2 * tan(45) = 2 high and 2 * 1920 /
  // 1080 = 3.5556 wide; 1.7778 and 1 are the halves. The depth values are the far plane 200, its
  // half 100, and 200 - 0.5 = 199.5.
  expect_floats(params, {
                            {384, 1.0f}, {388, 2.0f}, {392, 3.0f},  // position
                            {396, 0.0f},                            // the unused word
                            {400, 3.5556f}, {404, 2.0f}, {408, 1.7778f}, {412, 1.0f},
                            {416, 3.5556f}, {420, 2.0f}, {424, 1.7778f}, {428, 1.0f},
                            {432, 0.0f}, {436, 200.0f}, {440, 100.0f}, {444, 199.5f},
                            {448, 1920.0f}, {452, 1080.0f},
                            {456, 1.0f / 1920.0f}, {460, 1.0f / 1080.0f},
                            {464, 0.003f}, {468, -0.002f},  // the offset, moved here
                        },
                1e-4f);

  // From the second frame on the previous camera is what the layer camera was.
  deferredFillParams(params, camera, camera, 256, 144);
  // Unlike the current projection at offset 0, the previous one keeps elements 2 and 6 as they
  // were in the camera.
  expect_matrix(matrix_at(params, 64), camera.projection, "previous projection, offset kept");
  expect_matrix(matrix_at(params, 192), camera.world, "previous world");
  expect_matrix(matrix_at(params, 320), camera.view, "previous view");
  // 256x144 has the same 16:9 shape as 1920x1080, so offset 400 stays at 3.5556 and only the two
  // size fields show that the new area was used.
  expect_floats(params, {{448, 256.0f}, {452, 144.0f}, {400, 2.0f * 256.0f / 144.0f}});
}

TEST(DeferredParamsRecord, BasicRecordWithAndWithoutACamera) {
  // The basic fill takes no size argument; the expected 1.7778 aspect comes from this global,
  // which is why it is set before the call.
  RenderSize = {1920, 1080};
  const Camera camera = moved_camera();
  Matrix identity;
  matIdentity4x4(identity);
  Matrix plane = identity;
  plane[11] = -1.0f;
  Matrix ortho{};
  // These terms map x from -0.5..0.5 to -1..1, flip y, and take z from -100..100 to 1..0. For
  // example z = -100 gives 0.5 + 0.5 = 1.
  ortho[0] = 2.0f;
  ortho[5] = -2.0f;
  ortho[10] = -0.005f;
  ortho[11] = 0.5f;
  ortho[15] = 1.0f;

  struct Row {
    const char* what;
    // Null selects the fallback: an identity world and zeros, except for 1 at offsets 276 and 284.
    // Offset 280 is then 0, not half of 276 as it is with a camera.
    const Camera* camera;
    Matrix world;
    std::vector<FloatRow> floats;
  } rows[] = {
      {"with a camera",
       &camera,
       camera.world,
       {{256, 3.5556f}, {260, 2.0f}, {264, 1.7778f}, {268, 1.0f},
        {272, 0.0f}, {276, 200.0f}, {280, 100.0f}, {284, 199.5f},
        {288, 1.0f}, {292, 2.0f}, {296, 3.0f}, {300, 1.0f}}},
      {"without a camera",
       nullptr,
       identity,
       {{256, 0.0f}, {260, 0.0f}, {264, 0.0f}, {268, 0.0f},
        {272, 0.0f}, {276, 1.0f}, {280, 0.0f}, {284, 1.0f},
        {288, 0.0f}, {292, 0.0f}, {296, 0.0f}, {300, 0.0f}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BasicDeferredParams params;
    std::memset(&params, 0xCD, sizeof(params));
    EXPECT_EQ(&deferredFillBasicParams(params, row.camera), &params);
    expect_matrix(matrix_at(params, 0), row.world, "camera world");
    expect_matrix(matrix_at(params, 64), plane, "plane model-view");
    expect_matrix(matrix_at(params, 128), row.world, "camera world again");
    expect_matrix(matrix_at(params, 192), ortho, "orthographic projection");
    expect_floats(params, row.floats);
  }
  // Put the global back so later tests do not inherit 1920x1080. The checks above are all
  // non-fatal, so a failed one still reaches this line.
  RenderSize = RenderSizeInfo{};
}

TEST(MatInverseAffine, InvertsScaledRotationsAndMapsAZeroAxisToZero) {
  struct Row {
    const char* what;
    float rotation[3];
    float scale[3];
    float translation[3];
  } rows[] = {
      {"identity", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
      {"rigid", {10, 20, 30}, {1, 1, 1}, {4, -5, 6}},
      {"scaled", {-40, 15, 70}, {2, 0.5f, 3}, {-1, 2, -3}},
      {"flattened on y", {0, 45, 0}, {2, 0, 1}, {1, 2, 3}},
      {"collapsed", {0, 0, 0}, {0, 0, 0}, {7, 8, 9}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Matrix m;
    matFromEulerDegrees(m, row.rotation[0], row.rotation[1], row.rotation[2]);
    for (int r = 0; r < 3; ++r) {
      // Scaling the columns applies the scale before the rotation, so axis i of the scale ends up
      // in row i of the inverse.
      for (int c = 0; c < 3; ++c) m.at(r, c) *= row.scale[c];
      m.at(r, 3) = row.translation[r];
    }
    Matrix inverse;
    // The 99s expose any element the inverse leaves unwritten, the constant bottom row included.
    for (float& v : inverse.m) v = 99.0f;
    matInverseAffine(m, inverse);
    for (float v : inverse.m) ASSERT_TRUE(std::isfinite(v)) << "no inf or NaN";
    EXPECT_EQ(inverse.at(3, 0), 0.0f);
    EXPECT_EQ(inverse.at(3, 1), 0.0f);
    EXPECT_EQ(inverse.at(3, 2), 0.0f);
    EXPECT_EQ(inverse.at(3, 3), 1.0f);
    Matrix product;
    // The order matters for flattened matrices. Inverse times m cancels the rotation and leaves a
    // plain diagonal, (1, 0, 1) for "flattened on y"; the other order would leave the rotation
    // mixed in.
    matMul4x4Safe(m, inverse, product);  // inverse * m
    for (int i = 0; i < 3; ++i) {
      // An axis scaled to 0 has nothing to give back: its row of the inverse is zero,
      // and so is its diagonal entry of the product.
      const float expected_diagonal = row.scale[i] == 0.0f ? 0.0f : 1.0f;
      EXPECT_NEAR(product.at(i, i), expected_diagonal, 1e-5f) << "axis " << i;
      if (row.scale[i] == 0.0f) {
        // Column 3 is included, so a collapsed axis drops its share of the translation as well:
        // (7, 8, 9) with zero scale inverts to zeros.
        for (int c = 0; c < 4; ++c) EXPECT_EQ(inverse.at(i, c), 0.0f) << "row " << i;
      }
      for (int j = 0; j < 4; ++j) {
        if (j != i) {
          EXPECT_NEAR(product.at(i, j), 0.0f, 1e-5f) << "element " << i << "," << j;
        }
      }
    }
  }
  // In place.
  Matrix m = matIdentity();
  m[3] = 5.0f;
  // Source and destination are the same matrix here, so the helper must not read an element it has
  // already overwritten.
  matInverseAffine(m, m);
  EXPECT_FLOAT_EQ(m[3], -5.0f);
}

TEST(DeferredPlane, FarPlaneCornersFollowFieldOfViewAndArea) {
  struct Row {
    float fov;
    int32_t width, height;
    // The field of view is vertical: y is tan(fov / 2) and x is y * width / height. 60 degrees
    // gives tan(30) = 0.57735, and 100x200 at 90 degrees gives x = 1 * 100 / 200 = 0.5.
    float x, y;  // the corners' extents
  } rows[] = {
      {90.0f, 1920, 1080, 1.7778f, 1.0f},
      {60.0f, 256, 256, 0.57735f, 0.57735f},
      {90.0f, 100, 200, 0.5f, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fov);
    Camera camera;
    camera.fov = row.fov;
    float corners[12];
    // A fatal check, because corners is uninitialised and must not be read if the call fails.
    ASSERT_TRUE(cameraProjectionPlaneCorners(camera, row.width, row.height, corners));
    // The corners run bottom left, bottom right, top right, top left, and lie at z = -1 rather
    // than at the camera's far_plane distance.
    const float expected[12] = {-row.x, -row.y, -1, row.x, -row.y, -1, row.x, row.y, -1, -row.x, row.y, -1};
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(corners[i], expected[i], 1e-4f) << "float " << i;
  }
  float untouched[12] = {};
  // A non-zero marker shows that the failing call leaves the output alone instead of clearing it.
  untouched[0] = 42.0f;
  EXPECT_FALSE(cameraProjectionPlaneCorners(Camera{}, 0, 0, untouched)) << "an empty area has no plane";
  EXPECT_EQ(untouched[0], 42.0f);
}

}  // namespace
