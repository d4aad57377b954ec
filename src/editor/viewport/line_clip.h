#pragma once
// Line segments clipped to a camera's view volume before the perspective divide, as line
// drawing needs them. An end at or behind the camera (w <= 0) has no place on the screen:
// divided, it lands mirrored on the far side. An end just in front of the camera, where
// the near plane cuts such a segment, still projects thousands of viewports away, and a
// rasterizer handed that end may fill a wedge instead of drawing a line. Cut against the
// whole volume in clip space first, every end that remains projects into the viewport.
// - The volume of this program's projections: -w <= x <= w, -w <= y <= w and 0 <= z <= w
//   (depth from 0 at the near plane to 1 at the far plane; math.h).
// - Clip-space coordinates are linear along a segment, so a cut at parameter t in clip
//   space is the same t in any space an affine transform leads from (model, world).
// - Pure functions, any thread.
#include <cstdint>

#include "engine/core/math.h"

// The kept part of a segment a-b: the points a + t (b - a) for t0 <= t <= t1.
struct LineClipSpan {
  float t0 = 0.0f;
  float t1 = 1.0f;
};

// Where a box lies against the view volume.
enum class LineClipBox { Inside, Outside, Crossing };

// projection * view: world space to clip space.
Matrix line_clip_from_world(const Matrix& projection, const Matrix& view);
// The part of the world-space segment a-b inside the volume seen through clip_from_world.
// False when none of it is inside, when it only touches the boundary at one point, or
// when an end does not transform to finite values.
bool line_clip_to_view_volume(const Matrix& clip_from_world, const float a[3], const float b[3], LineClipSpan& out);
// Cuts a line list (vertices in pairs; positions and colours three floats each) in place
// to the volume seen through clip_from: the kept part of each segment moves to the front,
// in order, its colours interpolated where it is cut; segments wholly outside, and those
// whose two ends coincide (they draw nothing), are left out. Returns the number of
// vertices kept; what lies after them is left as it was.
uint32_t line_clip_line_list(const Matrix& clip_from, float* positions, float* colours, uint32_t vertex_count);
// The bounds (min x, y, z, then max) of count points of three floats; all 0 for none.
void line_clip_bounds(const float* points, uint32_t count, float out[6]);
// The axis-aligned box bounds (min x, y, z, then max), placed by clip_from_box: wholly
// inside the volume, wholly outside one of its planes, or across its boundary (a box that
// is neither may still miss the volume). Not finite corners count as crossing.
LineClipBox line_clip_classify_box(const Matrix& clip_from_box, const float bounds[6]);
