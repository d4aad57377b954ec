/*
 * Compares the stored frame number with GraphFrameCounter, so even a failed bake isn't retried
 * within a frame.
 */
#include "components/modifiers/modifier_curve_row.h"

#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"

int32_t ModifierCurveRow::Row(CvarCurve& curve) {
  if (frame_ != GraphFrameCounter) {
    frame_ = GraphFrameCounter;
    row_ = curveBakeToTexture(curve);
  }
  return row_;
}
