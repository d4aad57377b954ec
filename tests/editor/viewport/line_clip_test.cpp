// Lines clipped to a camera's view volume before the divide, seen by a camera at the
// origin looking along +z (90 degrees, square, near 1, far 100, so the volume is
// |x| <= z, |y| <= z, 1 <= z <= 100): tables of segments with the part each must keep,
// of boxes with where they lie, and a line list cut in place.
#include "editor/viewport/line_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace line_clip_test {

Matrix square_projection() {
  Matrix p{};
  const float zn = 1.0f, zf = 100.0f;
  p.at(0, 0) = 1.0f;
  p.at(1, 1) = 1.0f;
  p.at(2, 2) = zf / (zf - zn);
  p.at(2, 3) = -(zn * zf) / (zf - zn);
  p.at(3, 2) = 1.0f;
  return p;
}

TEST(LineClip, EachSegmentKeepsItsPartInsideTheViewVolume) {
  const Matrix clip = line_clip_from_world(square_projection(), matIdentity());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* what;
    float a[3], b[3];
    bool kept;
    float t0, t1;
  };
  const Row rows[] = {
      {"inside", {0, 0, 5}, {1, 1, 10}, true, 0, 1},
      {"from in front to behind the camera: cut at the near plane", {0, 0, 5}, {0, 0, -5}, true, 0, 0.4f},
      {"from the eye itself (w = 0)", {0, 0, 0}, {1, 1, 10}, true, 0.1f, 1},
      // The near plane alone would keep it to (22.5, 0, 1), far off the screen's edge.
      {"to a point behind the camera off to the side: cut at the right plane", {0, 0, 10}, {50, 0, -10}, true, 0,
       1.0f / 7.0f},
      {"across the view from left to right of it", {-20, 0, 10}, {20, 0, 10}, true, 0.25f, 0.75f},
      {"through the far plane", {0, 0, 50}, {0, 0, 150}, true, 0, 0.5f},
      {"wholly behind the camera", {0, 0, -1}, {1, 0, -5}, false, 0, 0},
      {"wholly left of the view", {-20, 0, 10}, {-30, 0, 10}, false, 0, 0},
      {"touching the left plane at one point", {-20, 0, 10}, {-20, 5, 20}, false, 0, 0},
      {"an end that is not a number", {nan, 0, 5}, {0, 0, 10}, false, 0, 0},
  };
  for (const Row& row : rows) {
    LineClipSpan span;
    const bool kept = line_clip_to_view_volume(clip, row.a, row.b, span);
    ASSERT_EQ(kept, row.kept) << row.what;
    if (!kept) continue;
    EXPECT_NEAR(span.t0, row.t0, 1e-5f) << row.what;
    EXPECT_NEAR(span.t1, row.t1, 1e-5f) << row.what;
    // Both kept ends lie in the volume, so they project into the viewport.
    for (float t : {span.t0, span.t1}) {
      const float p[3] = {row.a[0] + t * (row.b[0] - row.a[0]), row.a[1] + t * (row.b[1] - row.a[1]),
                          row.a[2] + t * (row.b[2] - row.a[2])};
      EXPECT_GE(p[2], 1.0f - 1e-4f) << row.what << ", t " << t;
      EXPECT_LE(std::fabs(p[0]), p[2] + 1e-4f) << row.what << ", t " << t;
      EXPECT_LE(std::fabs(p[1]), p[2] + 1e-4f) << row.what << ", t " << t;
    }
  }
}

TEST(LineClip, BoxesAreInsideOutsideOrAcrossTheVolume) {
  const Matrix clip = line_clip_from_world(square_projection(), matIdentity());
  struct Row {
    const char* what;
    float bounds[6];
    LineClipBox where;
  };
  const Row rows[] = {
      {"in view", {-1, -1, 9, 1, 1, 11}, LineClipBox::Inside},
      {"behind the camera", {-1, -1, -11, 1, 1, -9}, LineClipBox::Outside},
      {"beyond the far plane", {-1, -1, 101, 1, 1, 110}, LineClipBox::Outside},
      {"left of the view", {-30, -1, 9, -20, 1, 11}, LineClipBox::Outside},
      {"around the camera", {-1, -1, -1, 1, 1, 1}, LineClipBox::Crossing},
      {"through the right plane", {5, -1, 9, 15, 1, 11}, LineClipBox::Crossing},
      // Every corner lies outside, but beyond different planes: the box is not left out.
      {"around the view's axis, corners all outside", {-3, -1, 0.5f, 3, 1, 2}, LineClipBox::Crossing},
      // Boxes of one point: the boundary belongs to the volume.
      {"a point on the near plane", {0, 0, 1, 0, 0, 1}, LineClipBox::Inside},
      {"a point on the right plane", {10, 0, 10, 10, 0, 10}, LineClipBox::Inside},
      {"a point between the eye and the near plane", {0, 0, 0.5f, 0, 0, 0.5f}, LineClipBox::Outside},
      {"the eye", {0, 0, 0, 0, 0, 0}, LineClipBox::Outside},
  };
  for (const Row& row : rows) EXPECT_EQ(line_clip_classify_box(clip, row.bounds), row.where) << row.what;

  // The view moves the volume with the camera: seen from z = 20 looking back along -z
  // (turned 180 degrees about y), the origin lies 20 in front and z = 25 behind.
  Matrix turned;
  matFromEulerDegrees(turned, 0, 180, 0);
  turned.at(2, 3) = 20.0f;
  Matrix view;
  matInverseRigid3x4(turned, view);
  const Matrix back = line_clip_from_world(square_projection(), view);
  const float origin[6] = {0, 0, 0, 0, 0, 0}, behind[6] = {0, 0, 25, 0, 0, 25};
  EXPECT_EQ(line_clip_classify_box(back, origin), LineClipBox::Inside);
  EXPECT_EQ(line_clip_classify_box(back, behind), LineClipBox::Outside);
}

TEST(LineClip, LineListKeepsTheCutPartsInPlaceWithTheirColoursInterpolated) {
  const Matrix clip = line_clip_from_world(square_projection(), matIdentity());
  // Wholly behind (dropped); in view (kept whole); a point in view (dropped: it draws
  // nothing); from in front to behind the camera (cut at t = 0.4, z = 1); then a vertex
  // without a partner, never read.
  float positions[] = {0, 0, -1, 1, 0, -5, 0, 0, 5, 1, 1, 10, 0, 0, 7, 0, 0, 7, 0, 0, 5, 0, 0, -5, 9, 9, 9};
  float colours[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 9, 9, 9};
  ASSERT_EQ(line_clip_line_list(clip, positions, colours, 9), 4u);
  const float expected_positions[] = {0, 0, 5, 1, 1, 10, 0, 0, 5, 0, 0, 1};
  const float expected_colours[] = {1, 1, 1, 1, 1, 1, 1, 0, 0, 0.6f, 0, 0.4f};
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(positions[i], expected_positions[i], 1e-5f) << "position float " << i;
    EXPECT_NEAR(colours[i], expected_colours[i], 1e-5f) << "colour float " << i;
  }
  // What lies after the kept vertices is left as it was.
  EXPECT_EQ(positions[24], 9.0f);
  EXPECT_EQ(colours[26], 9.0f);

  float bounds[6];
  line_clip_bounds(expected_positions, 4, bounds);
  const float expected_bounds[6] = {0, 0, 1, 1, 1, 10};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bounds[i], expected_bounds[i]) << "bound " << i;
}

}  // namespace line_clip_test
