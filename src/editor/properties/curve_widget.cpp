/*
 * Evaluates curves stored as points and draws the widget that edits them with the mouse. CurveEdit
 * keeps the stored points sorted by x and mirrors them as ImVec2 for EditCurves, which knows
 * curves only through its delegate. Each call of EditCurves applies zoom and scroll, draws and
 * hit-tests the curves, then acts on what was hit. One state object carries hover, selection and
 * drags from call to call, so a drag begun in one call is carried on by later ones. Edits run
 * between EditBegin and EditEnd, and a drag holds that pair open until the button is released.
 */
#include "editor/properties/curve_widget.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// An absolute limit: a leading coefficient smaller than this counts as zero and the equation is
// solved one degree lower, which avoids dividing by almost nothing.
constexpr double kDegenerate = 1e-7;

// The widget's state: one set for the whole run, shared by every curve it edits.
struct CurveWidgetState {
  // Holds (curve, point) index pairs rather than positions. They outlive the call and the delegate
  // they came from, so they need a check against the current counts before use.
  std::set<ImCurveEdit::EditPoint> selection;
  bool quad_selecting = false;
  ImVec2 quad_anchor;
  int over_curve = -1;     // the curve under the mouse
  int moving_curve = -1;   // the curve being dragged whole
  bool scrolling_v = false;
  // Set by hovering a point and cleared once the button is up, so during a drag it stays set even
  // when the mouse has left the diamond.
  bool over_selected_point = false;
  // True between the EditBegin of a point drag and its EditEnd. A click without motion never sets
  // it and so opens no edit.
  bool points_moved = false;
  bool curve_move_started = false;
  // Screen position where the current drag began. Point drags and whole-curve drags share it,
  // together with drag_start.
  ImVec2 drag_origin;
  // The dragged points with where they started, as (point, start) pairs; a point's
  // index follows it when a move re-sorts the curve.
  std::vector<std::pair<ImCurveEdit::EditPoint, ImVec2>> drag_start;
};

CurveWidgetState& State() {
  static CurveWidgetState state;
  return state;
}

// Projects p on the segment and clamps to its ends: for p (3,4) and a segment from (0,0) to
// (10,0), t is 0.3 and the distance 4. A segment of no length keeps t at 0 and measures to a.
float distance_to_segment(ImVec2 p, ImVec2 a, ImVec2 b) {
  const ImVec2 ab(b.x - a.x, b.y - a.y);
  const float length2 = ab.x * ab.x + ab.y * ab.y;
  float t = 0.0f;
  if (length2 > 0.0f) t = std::clamp(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / length2, 0.0f, 1.0f);
  const float dx = p.x - (a.x + ab.x * t);
  const float dy = p.y - (a.y + ab.y * t);
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// Finds the real roots of a3*t^3 + a2*t^2 + a1*t + a0 and answers how many it wrote; the remaining
// entries of roots stay untouched. The roots come in no sorted order, and 0 is also the answer
// when a1 to a3 all count as zero.
int curve_solve_cubic(double a3, double a2, double a1, double a0, double roots[3]) {
  if (std::fabs(a3) < kDegenerate) {
    if (std::fabs(a2) < kDegenerate) {
      if (std::fabs(a1) < kDegenerate) return 0;
      roots[0] = -a0 / a1;
      return 1;
    }
    const double discriminant = a1 * a1 - 4.0 * a2 * a0;
    if (discriminant < 0.0) return 0;
    const double r = std::sqrt(discriminant);
    // A discriminant of zero writes the same root twice and still answers 2.
    roots[0] = (-a1 + r) / (2.0 * a2);
    roots[1] = (-a1 - r) / (2.0 * a2);
    return 2;
  }
  // Dividing by a3 and substituting t = y - e/3 removes the square term, leaving y^3 + p*y + q =
  // 0. Every root below therefore ends with - e/3. The sign of d then tells three real roots from
  // one.
  const double e = a2 / a3, f = a1 / a3, g = a0 / a3;
  const double p = (3.0 * f - e * e) / 3.0;
  const double q = (2.0 * e * e * e - 9.0 * e * f + 27.0 * g) / 27.0;
  const double d = (p / 3.0) * (p / 3.0) * (p / 3.0) + (q / 2.0) * (q / 2.0);
  if (d < 0.0) {
    const double r = std::sqrt(-(p / 3.0) * (p / 3.0) * (p / 3.0));
    // Rounding can push the ratio just past 1 or -1, where acos would give NaN. r is not zero
    // here, because d < 0 needs p < 0. Example: t^3 - 6t^2 + 11t - 6 has p = -1 and q = 0, so phi
    // is a quarter turn and the roots come out as 3, 1, 2.
    const double phi = std::acos(std::clamp(-q / (2.0 * r), -1.0, 1.0));
    const double m = std::cbrt(r);
    roots[0] = 2.0 * m * std::cos(phi / 3.0) - e / 3.0;
    roots[1] = 2.0 * m * std::cos((phi + 2.0 * kPi) / 3.0) - e / 3.0;
    roots[2] = 2.0 * m * std::cos((phi + 4.0 * kPi) / 3.0) - e / 3.0;
    return 3;
  }
  if (d != 0.0) {  // also when d is not a number
    const double root_d = std::sqrt(d);
    roots[0] = std::cbrt(root_d - q / 2.0) - std::cbrt(root_d + q / 2.0) - e / 3.0;
    return 1;
  }
  // With d exactly zero two roots coincide and are written once. For t^3 - 3t + 2, p is -3 and q
  // is 2, so c is -1 and the roots are -2 and 1.
  const double c = std::cbrt(-q / 2.0);
  roots[0] = 2.0 * c - e / 3.0;
  roots[1] = -c - e / 3.0;
  return 2;
}

CurveEdit::CurveEdit(CvarCurve& curve) : curve_(curve) { Expose(); }

// Rebuilds the ImVec2 mirror from the curve, or from the fixed pair for a predefined one. It may
// reallocate, so a pointer taken from CurvePoints must be fetched again after an insertion or
// removal.
void CurveEdit::Expose() {
  if (Predefined()) {
    points_.assign(std::begin(fixed_), std::end(fixed_));
    return;
  }
  points_.resize(curve_.points.size());
  for (size_t i = 0; i < curve_.points.size(); ++i) points_[i] = ImVec2(curve_.points[i].x, curve_.points[i].y);
}

size_t CurveEdit::PointCount(size_t) { return Predefined() ? 2 : curve_.points.size(); }

// An index past the third curve gets 0, a fully transparent colour.
uint32_t CurveEdit::CurveColour(size_t curve) {
  static const uint32_t kColours[3] = {IM_COL32(255, 0, 0, 255), IM_COL32(0, 255, 0, 255),
                                       IM_COL32(0, 0, 255, 255)};
  return curve < 3 ? kColours[curve] : 0;
}

ImVec2* CurveEdit::CurvePoints(size_t) {
  // Notices only a changed number of points. A move keeps the number, which is why the editing
  // methods call Expose themselves.
  if (points_.size() != PointCount(0)) Expose();
  return points_.data();
}

int CurveEdit::MovePoint(size_t, int point, ImVec2 position) {
  std::vector<CvarCurvePoint>& points = curve_.points;
  if (Predefined() || point < 0 || point >= static_cast<int>(points.size())) return point;
  const float x = std::clamp(position.x, 0.0f, 1.0f);
  const float y = std::clamp(position.y, 0.0f, 1.0f);
  points[point] = {x, y};
  std::stable_sort(points.begin(), points.end(),
                   [](const CvarCurvePoint& a, const CvarCurvePoint& b) { return a.x < b.x; });
  Expose();
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i].x == x) return static_cast<int>(i);
  }
  return point;
}

void CurveEdit::InsertPoint(size_t, ImVec2 position) {
  if (Predefined()) return;
  std::vector<CvarCurvePoint>& points = curve_.points;
  points.push_back({position.x, position.y});
  // ValueAt scans for the first point not left of x and relies on this order. Being stable, the
  // sort puts the new point after those already at the same x.
  std::stable_sort(points.begin(), points.end(),
                   [](const CvarCurvePoint& a, const CvarCurvePoint& b) { return a.x < b.x; });
  Expose();
}

void CurveEdit::RemovePoint(size_t, int point) {
  if (Predefined()) return;
  std::vector<CvarCurvePoint>& points = curve_.points;
  // The first and last points cannot be removed: of three points only index 1 can go, of two none.
  // The cast to int comes before the subtraction, so an empty curve gives -1 instead of wrapping
  // round.
  if (point < 1 || point >= static_cast<int>(points.size()) - 1) return;
  points.erase(points.begin() + point);
  Expose();
}

// Modes 3 to 5 are formulas of x alone and ignore the points. The others find the segment around
// x: with points (0,0), (0.5,1), (1,0) and x 0.75, i is 2 and mode 1 gives 1 + 0.5 * -1 = 0.5.
float CurveEdit::ValueAt(size_t, float x) {
  switch (curve_.interpolation) {
    case 3:
      return x;
    case 4:
      return x * x;
    case 5:
      return (3.0f - 2.0f * x) * x * x;
    default:
      break;
  }
  const ImVec2* p = CurvePoints(0);
  const int n = static_cast<int>(points_.size());
  if (n == 0) return 0.0f;
  int i = 0;
  while (i < n && p[i].x < x) ++i;
  // An x at or before the first point uses the first segment. One beyond the last point, or a
  // curve of a single point, takes the last point's y on the next line.
  if (i == 0) i = 1;
  if (i >= n) return p[n - 1].y;
  const ImVec2 a = p[i - 1];
  const ImVec2 b = p[i];
  const float dx = b.x - a.x;
  switch (curve_.interpolation) {
    case 0:
      return a.y;
    case 1:
      // Two points at one x give the segment no slope: it holds the first one's value.
      return dx != 0.0f ? a.y + (x - a.x) / dx * (b.y - a.y) : a.y;
    case 2:
      break;
    default:
      return 0.0f;
  }
  if (dx == 0.0f) return a.y;
  const float s = (x - a.x) / dx;
  // At either end of the curve the missing neighbour is replaced by the end point itself, so that
  // tangent is zero. The loop below leaves a zero tangent alone rather than divide by its length.
  const ImVec2 pp = i >= 2 ? p[i - 2] : p[0];
  const ImVec2 pn = i + 1 < n ? p[i + 1] : p[n - 1];
  ImVec2 ta((a.x - pp.x) / dx, a.y - pp.y);
  ImVec2 tb((pn.x - b.x) / dx, pn.y - b.y);
  for (ImVec2* t : {&ta, &tb}) {
    const float length = std::sqrt(t->x * t->x + t->y * t->y);
    if (length != 0.0f) *t = ImVec2(t->x / length, t->y / length);
  }
  // The inner control points lie a sixth of a unit tangent from the ends, with x measured in
  // segment widths. As the points are sorted, x1 stays within 0..1/6 and x2 within 5/6..1, so x
  // grows steadily with t and one t fits each s.
  const double x0 = 0.0, x1 = ta.x / 6.0, x2 = 1.0 - tb.x / 6.0, x3 = 1.0;
  const double y0 = a.y, y1 = a.y + ta.y / 6.0, y2 = b.y - tb.y / 6.0, y3 = b.y;
  double roots[3];
  const int count = curve_solve_cubic(-x0 + 3.0 * x1 - 3.0 * x2 + x3, 3.0 * x0 - 6.0 * x1 + 3.0 * x2,
                                      3.0 * x1 - 3.0 * x0, x0 - s, roots);
  // Serves when no root lies in 0..1, as when x is left of the first point, or when rounding puts
  // a root just outside. A NaN root fails both comparisons and ends here too.
  double t = s;
  for (int r = 0; r < count; ++r) {
    if (roots[r] >= 0.0 && roots[r] <= 1.0) {
      t = roots[r];
      break;
    }
  }
  const double value = y0 + 3.0 * (y1 - y0) * t + 3.0 * (y0 - 2.0 * y1 + y2) * t * t +
                       (-y0 + 3.0 * y1 - 3.0 * y2 + y3) * t * t * t;
  return static_cast<float>(value);
}

namespace ImCurveEdit {

const std::set<EditPoint>& Selection() { return State().selection; }

void ResetStateForTests() { State() = CurveWidgetState{}; }

// Handles one frame of the widget and answers 1 when an edit ran. A held whole-curve drag answers
// 1 even while the mouse rests, so 1 means the points may have changed, not that they did.
int EditCurves(Delegate& delegate, const ImVec2& size, ImGuiID id) {
  CurveWidgetState& state = State();
  ImGuiIO& io = ImGui::GetIO();
  int result = 0;

  // BeginChildFrame takes its window padding from the frame padding. Zero puts the cursor at the
  // frame's corner, so the container matches the drawn area.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
  ImGui::BeginChildFrame(id, size);
  delegate.focused = ImGui::IsWindowFocused();
  ImDrawList* draw = ImGui::GetWindowDrawList();

  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  // The bottom left corner. Screen y grows downwards and values grow upwards, hence the -size.y in
  // the conversions: on a widget 200 high with range 0 to 1, the value 0.25 lies 50 pixels above
  // it.
  const ImVec2 offset(cursor.x, cursor.y + size.y);
  const ImRect container(ImVec2(cursor.x, offset.y - size.y), ImVec2(cursor.x + size.x, offset.y));
  ImVec2& min = delegate.RangeMin();
  ImVec2& max = delegate.RangeMax();

  const bool inside = container.Contains(io.MousePos);
  if (inside) {
    if (std::fabs(io.MouseWheel) > 1.1920929e-7f) {
      // The value under the mouse stays in place while the range shrinks or grows by 5% per wheel
      // step: with range 0 to 1, the mouse halfway up and one step, it becomes 0.025 to 0.975. min
      // and max are references, so the delegate's own range changes.
      const float pivot = min.y + (max.y - min.y) * (io.MousePos.y - offset.y) / (-size.y);
      min.y = pivot + (min.y - pivot) * (1.0f - 0.05f * io.MouseWheel);
      max.y = pivot + (max.y - pivot) * (1.0f - 0.05f * io.MouseWheel);
    }
    if (ImGui::IsMouseDown(2)) state.scrolling_v = true;
  }
  // Taken after the zoom, which changes the extent. The scroll below shifts both ends equally, so
  // this value holds for the rest of the call.
  const ImVec2 range(max.x - min.x, max.y - min.y);
  // Once begun inside the widget, scrolling goes on outside it until the middle button is
  // released.
  if (state.scrolling_v) {
    const float shift = io.MouseDelta.y * range.y / (-size.y);
    min.y -= shift;
    max.y -= shift;
    if (!ImGui::IsMouseDown(2)) state.scrolling_v = false;
  }

  draw->AddRectFilled(container.Min, container.Max, delegate.BackgroundColour());
  const float zero_y = offset.y + (-min.y / range.y) * (-size.y);
  draw->AddLine(ImVec2(offset.x - size.x, zero_y), ImVec2(offset.x + size.x, zero_y), IM_COL32(0, 0, 0, 255), 1.5f);

  auto to_screen = [&](ImVec2 p) {
    return ImVec2(offset.x + (p.x - min.x) / range.x * size.x, offset.y + (p.y - min.y) / range.y * (-size.y));
  };
  // Curve coordinates of a widget coordinate (0 to 1 over the range on both axes).
  auto from_normalised = [&](ImVec2 n) { return ImVec2(min.x + n.x * range.x, min.y + n.y * range.y); };
  auto to_normalised = [&](ImVec2 p) { return ImVec2((p.x - min.x) / range.x, (p.y - min.y) / range.y); };

  // The curve under the mouse in the previous call is drawn last, over the others.
  const size_t curve_count = delegate.CurveCount();
  std::vector<size_t> order(curve_count);
  for (size_t c = 0; c < curve_count; ++c) order[c] = c;
  if (state.over_curve >= 0 && static_cast<size_t>(state.over_curve) < curve_count) {
    std::swap(order[static_cast<size_t>(state.over_curve)], order[curve_count - 1]);
  }

  bool over_item = false;
  bool piece_under_mouse = false;
  for (size_t c : order) {
    if (!delegate.CurveVisible(c)) continue;
    const size_t count = delegate.PointCount(c);
    if (count < 1) continue;
    const ImVec2* points = delegate.CurvePoints(c);
    const int curve = static_cast<int>(c);
    uint32_t colour = delegate.CurveColour(c);
    if ((curve == state.over_curve && state.selection.empty() && !state.quad_selecting) ||
        state.moving_curve == curve) {
      colour = IM_COL32(255, 255, 255, 255);
    }
    for (size_t i = 0; i + 1 < count; ++i) {
      const ImVec2 a = points[i];
      const ImVec2 b = points[i + 1];
      constexpr int kPieces = 19;
      // Each segment is drawn as 19 straight pieces sampled through ValueAt, whatever the
      // interpolation. The same pieces serve as hit areas, so drawing also decides which curve is
      // under the mouse; among overlapping curves the one drawn last wins.
      for (int piece = 0; piece < kPieces; ++piece) {
        const float xa = a.x + (b.x - a.x) * static_cast<float>(piece) / kPieces;
        const float xb = a.x + (b.x - a.x) * static_cast<float>(piece + 1) / kPieces;
        const ImVec2 from = to_screen(ImVec2(xa, delegate.ValueAt(c, xa)));
        const ImVec2 to = to_screen(ImVec2(xb, delegate.ValueAt(c, xb)));
        draw->AddLine(from, to, colour, 1.3f);
        if (distance_to_segment(io.MousePos, from, to) < 8.0f && !state.scrolling_v) {
          state.over_curve = curve;
          piece_under_mouse = true;
          over_item = true;
        }
      }
    }
    for (size_t i = 0; i < count; ++i) {
      const ImVec2 at = to_screen(points[i]);
      const ImVec2 diamond[4] = {ImVec2(at.x - 4.5f, at.y), ImVec2(at.x, at.y - 4.5f), ImVec2(at.x + 4.5f, at.y),
                                 ImVec2(at.x, at.y + 4.5f)};
      draw->AddConvexPolyFilled(diamond, 4, IM_COL32(0, 0, 0, 119));
      const bool hovered = std::fabs(io.MousePos.x - at.x) < 5.0f && std::fabs(io.MousePos.y - at.y) < 5.0f;
      const bool pressed = hovered && ImGui::IsMouseDown(0);
      const EditPoint self{curve, static_cast<int>(i)};
      const bool selected = state.selection.count(self) != 0;
      if (selected && state.moving_curve < 0 && !state.scrolling_v) {
        draw->AddPolyline(diamond, 4, IM_COL32(255, 255, 255, 119), ImDrawFlags_Closed, 3.0f);
      } else if (hovered) {
        draw->AddPolyline(diamond, 4, IM_COL32(255, 176, 128, 119), ImDrawFlags_Closed, 2.0f);
      } else {
        draw->AddPolyline(diamond, 4, IM_COL32(255, 128, 0, 119), ImDrawFlags_Closed, 2.0f);
      }
      if ((hovered || pressed) && state.moving_curve < 0 && !state.quad_selecting) {
        over_item = true;
        state.over_selected_point = true;
        // A point takes precedence over the line of its own curve, which was tested just before;
        // otherwise pressing the point could also start a whole-curve move.
        state.over_curve = -1;
        if (pressed) {
          // Pressing a point that is already selected keeps the group, so that it can be dragged
          // together. Pressing another one without Shift starts a new selection.
          if (!io.KeyShift && !selected) state.selection.clear();
          state.selection.insert(self);
        }
      }
    }
  }
  if (!piece_under_mouse) state.over_curve = -1;

  // Delete: every selected inner point the curve under the mouse has.
  if (inside && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete))) {
    const int curve = state.over_curve;
    delegate.EditBegin(curve);
    const size_t count = delegate.PointCount(static_cast<size_t>(std::max(curve, 0)));
    std::vector<int> indices;
    for (const EditPoint& point : state.selection) {
      // A selection left from another curve or an earlier deletion may name points
      // this curve does not have.
      if (point.point >= 0 && static_cast<size_t>(point.point) < count) indices.push_back(point.point);
    }
    std::sort(indices.begin(), indices.end());
    // Removal goes from the highest index down, since each one shifts the points after it: for 1
    // and 3, removing 1 first would turn 3 into 2.
    for (auto index = indices.rbegin(); index != indices.rend(); ++index) {
      delegate.RemovePoint(static_cast<size_t>(std::max(curve, 0)), *index);
    }
    delegate.EditEnd();
    result = 1;
  }

  // Moving the selection.
  if (state.over_selected_point && ImGui::IsMouseDown(0) && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) &&
      !state.selection.empty()) {
    if (!state.points_moved) {
      delegate.EditBegin(0);
      state.points_moved = true;
      // Where the mouse was when it began to move: the first motion counts too.
      state.drag_origin = ImVec2(io.MousePos.x - io.MouseDelta.x, io.MousePos.y - io.MouseDelta.y);
      state.drag_start.clear();
      for (const EditPoint& point : state.selection) {
        if (point.curve < 0 || static_cast<size_t>(point.curve) >= curve_count) continue;
        const size_t count = delegate.PointCount(static_cast<size_t>(point.curve));
        if (point.point < 0 || static_cast<size_t>(point.point) >= count) continue;
        const ImVec2 start = delegate.CurvePoints(static_cast<size_t>(point.curve))[point.point];
        // Starts are kept as fractions of the range, and each frame's target is start plus total
        // shift. Clamping thus loses nothing: a point from 0.9 shifted by 0.3 stops at 1, and at a
        // shift of 0.05 it is back at 0.95.
        state.drag_start.emplace_back(point, to_normalised(start));
      }
    }
    const ImVec2 shift((io.MousePos.x - state.drag_origin.x) / size.x,
                       (io.MousePos.y - state.drag_origin.y) / (-size.y));
    for (auto& [point, start] : state.drag_start) {
      const size_t curve = static_cast<size_t>(point.curve);
      if (point.point < 0 || static_cast<size_t>(point.point) >= delegate.PointCount(curve)) continue;
      const ImVec2 target = from_normalised(ImVec2(start.x + shift.x, start.y + shift.y));
      const int moved = delegate.MovePoint(curve, point.point, target);
      if (moved != point.point) {
        // Entries of a set cannot be altered in place, so the changed index is taken out and put
        // back. That keeps the point highlighted as selected.
        state.selection.erase(point);
        point.point = moved;
        state.selection.insert(point);
      }
    }
    result = 1;
  }
  if (state.over_selected_point && !ImGui::IsMouseDown(0)) {
    state.over_selected_point = false;
    if (state.points_moved) {
      state.points_moved = false;
      delegate.EditEnd();
    }
  }

  // Insert at a double-click on a curve, unclamped.
  if (state.over_curve >= 0 && ImGui::IsMouseDoubleClicked(0)) {
    // The inverse of to_screen, using the range left by this frame's zoom and scroll.
    const ImVec2 position(min.x + (io.MousePos.x - offset.x) / size.x * range.x,
                          min.y + range.y * (io.MousePos.y - offset.y) / (-size.y));
    delegate.EditBegin(state.over_curve);
    delegate.InsertPoint(static_cast<size_t>(state.over_curve), position);
    delegate.EditEnd();
    result = 1;
  }

  // Moving a whole curve.
  if (state.moving_curve >= 0) {
    const size_t curve = static_cast<size_t>(state.moving_curve);
    const size_t count = delegate.PointCount(curve);
    if (!state.curve_move_started) {
      state.curve_move_started = true;
      // The press was handled in the previous call, so taking off this frame's motion gives back
      // the position of the press.
      state.drag_origin = ImVec2(io.MousePos.x - io.MouseDelta.x, io.MousePos.y - io.MouseDelta.y);
      state.drag_start.clear();
      const ImVec2* points = delegate.CurvePoints(curve);
      for (size_t i = 0; i < count; ++i) {
        state.drag_start.emplace_back(EditPoint{state.moving_curve, static_cast<int>(i)}, to_normalised(points[i]));
      }
    }
    const ImVec2 shift((io.MousePos.x - state.drag_origin.x) / size.x,
                       (io.MousePos.y - state.drag_origin.y) / (-size.y));
    // Until the mouse moves, the points stay where they are: a double-click's press
    // also starts a move, and the point it inserted outside 0..1 stays unclamped.
    const bool shifted = shift.x != 0.0f || shift.y != 0.0f;
    for (auto& [point, start] : state.drag_start) {
      if (!shifted || static_cast<size_t>(point.point) >= delegate.PointCount(curve)) continue;
      delegate.MovePoint(curve, point.point, from_normalised(ImVec2(start.x + shift.x, start.y + shift.y)));
    }
    if (count > 0) result = 1;
    if (!ImGui::IsMouseDown(0)) {
      state.moving_curve = -1;
      state.curve_move_started = false;
      state.drag_start.clear();
      delegate.EditEnd();
    }
  } else if (state.over_curve >= 0 && ImGui::IsMouseClicked(0) && state.selection.empty() && !state.quad_selecting) {
    state.moving_curve = state.over_curve;
    state.curve_move_started = false;
    delegate.EditBegin(state.moving_curve);
  }

  // Box selection.
  if (state.quad_selecting) {
    // Sorting the corners lets the box be dragged in any direction.
    const ImVec2 a(std::min(state.quad_anchor.x, io.MousePos.x), std::min(state.quad_anchor.y, io.MousePos.y));
    const ImVec2 b(std::max(state.quad_anchor.x, io.MousePos.x), std::max(state.quad_anchor.y, io.MousePos.y));
    draw->AddRectFilled(a, b, IM_COL32(0, 0, 255, 64));
    draw->AddRect(a, b, IM_COL32(0, 0, 255, 255), 0.0f, 0, 1.0f);
    if (!ImGui::IsMouseDown(0)) {
      // A plain click on empty ground ends here with a box of no size and so clears the selection,
      // which makes whole-curve moves possible again. Shift adds to the selection instead.
      if (!io.KeyShift) state.selection.clear();
      const ImRect box(a, b);
      for (size_t c = 0; c < curve_count; ++c) {
        if (!delegate.CurveVisible(c)) continue;
        const size_t count = delegate.PointCount(c);
        const ImVec2* points = delegate.CurvePoints(c);
        for (size_t i = 0; i < count; ++i) {
          if (box.Contains(to_screen(points[i]))) {
            state.selection.insert(EditPoint{static_cast<int>(c), static_cast<int>(i)});
          }
        }
      }
      state.quad_selecting = false;
    }
  }
  // Comes after the box handling, so a new box is first drawn in the next call. A press on a point
  // or line, or during another drag, starts none.
  if (ImGui::IsMouseClicked(0) && inside && !over_item && !state.quad_selecting && state.moving_curve < 0 &&
      !state.over_selected_point) {
    state.quad_selecting = true;
    state.quad_anchor = io.MousePos;
  }

  ImGui::EndChildFrame();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return result;
}

}  // namespace ImCurveEdit
