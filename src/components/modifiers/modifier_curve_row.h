#pragma once
// The curve row a per-pass modifier member writes into its block: baked into the shared
// curve texture at the member's first call in a project frame, the same row reused by
// the frame's later calls (one per pass and shadow view). Baking at every call would
// take a row per pass and view, and a few shadow-casting lights exhaust the texture's
// 256 rows within one frame.
// - The frame is GraphFrameCounter (one value per graph processing run); the rows are
//   made free again once per project frame (curveResetRows), so a row kept for the
//   frame stays the curve's.
// - With no row left the bake answers -1, which is written as it is: the include then
//   reads the curve as the identity.
// One per curve variable of a member. Main thread only.
#include <climits>
#include <cstdint>

struct CvarCurve;

class ModifierCurveRow {
 public:
  // The curve's row for this project frame, baking it on the first call of the frame.
  int32_t Row(CvarCurve& curve);

 private:
  int32_t frame_ = INT_MIN;
  int32_t row_ = -1;
};
