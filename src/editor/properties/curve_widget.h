#pragma once
// The curve widget: shapes a curve variable's points with the mouse.
// - ImCurveEdit::EditCurves draws the curves of a delegate in a framed child region
//   of the given size and edits them: select (click, Shift+click, box), drag the
//   selection, drag a whole curve, double-click a curve to insert a point, Delete to
//   remove the selected inner points, wheel to zoom the value range about the mouse,
//   middle button to scroll it. It answers 1 when points moved, were inserted or were
//   deleted in this call. It reaches the curves only through ImCurveEdit::Delegate.
// - The widget's state (selection, drags, box selection, scrolling) is one set for
//   the whole run, shared by every use: a selection made on one curve is still there
//   when another curve is edited. Selected indices that the edited curve does not have
//   are skipped by moves and deletions, never handed to the delegate.
// - CurveEdit adapts one CvarCurve: it is made for one call, edits the curve in place
//   and keeps its points sorted by x. The predefined kinds (3 to 5) show their
//   function between (0, 0) and (1, 1) and cannot be edited.
// Main thread only, inside a user-interface frame.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "engine/core/cvar/cvar.h"

// The names the inspector lists for a curve's interpolation, by number.
inline constexpr const char* kCurveInterpolationNames[6] = {
    "Discreete",
    "Linear",
    "Cubic",
    "Predefined Linear 0-1 Range",
    "Predefined Quadratic 0-1 Range",
    "Predefined Smoothstep 0-1 Range",
};

namespace ImCurveEdit {

// What the widget edits. The operations are in a fixed order; a source that keeps
// its points sorted answers MovePoint with the point's new index.
struct Delegate {
  bool focused = false;  // written by every EditCurves call

  virtual size_t CurveCount() = 0;
  virtual bool CurveVisible(size_t curve) = 0;
  virtual int CurveInterpolation(size_t curve) = 0;
  virtual ImVec2& RangeMin() = 0;
  virtual ImVec2& RangeMax() = 0;
  virtual size_t PointCount(size_t curve) = 0;
  virtual uint32_t CurveColour(size_t curve) = 0;
  virtual ImVec2* CurvePoints(size_t curve) = 0;
  virtual int MovePoint(size_t curve, int point, ImVec2 position) = 0;
  virtual void InsertPoint(size_t curve, ImVec2 position) = 0;
  virtual void RemovePoint(size_t curve, int point) = 0;
  virtual uint32_t BackgroundColour() = 0;
  virtual void EditBegin(int curve) = 0;
  virtual void EditEnd() = 0;
  virtual float ValueAt(size_t curve, float x) = 0;

 protected:
  // Never deleted through the base.
  ~Delegate() = default;
};

// A selected point: curve index, point index; ordered by curve, then point.
struct EditPoint {
  int curve = 0;
  int point = 0;
  bool operator<(const EditPoint& other) const {
    return curve != other.curve ? curve < other.curve : point < other.point;
  }
  bool operator==(const EditPoint& other) const { return curve == other.curve && point == other.point; }
};

int EditCurves(Delegate& delegate, const ImVec2& size, ImGuiID id);

// The shared selection, as the widget keeps it.
const std::set<EditPoint>& Selection();
// Test hook: the widget's state as at start-up.
void ResetStateForTests();

}  // namespace ImCurveEdit

// The roots of a3 t^3 + a2 t^2 + a1 t + a0 = 0 in the order the curve's evaluation tries
// them (degenerate leading coefficients fall back to the quadratic, then the linear
// equation); answers how many were written to roots.
int curve_solve_cubic(double a3, double a2, double a1, double a0, double roots[3]);

// Adapts one CvarCurve to the widget. Range: x 0 to 1, y -0.075 to 1.075.
class CurveEdit final : public ImCurveEdit::Delegate {
 public:
  explicit CurveEdit(CvarCurve& curve);

  size_t CurveCount() override { return 1; }
  bool CurveVisible(size_t) override { return true; }
  int CurveInterpolation(size_t) override { return curve_.interpolation; }
  ImVec2& RangeMin() override { return range_min_; }
  ImVec2& RangeMax() override { return range_max_; }
  size_t PointCount(size_t curve) override;
  uint32_t CurveColour(size_t curve) override;
  ImVec2* CurvePoints(size_t curve) override;
  int MovePoint(size_t curve, int point, ImVec2 position) override;
  void InsertPoint(size_t curve, ImVec2 position) override;
  void RemovePoint(size_t curve, int point) override;
  uint32_t BackgroundColour() override { return 0; }
  void EditBegin(int) override {}
  void EditEnd() override {}
  float ValueAt(size_t curve, float x) override;

 private:
  bool Predefined() const { return curve_.interpolation > 2; }
  // Copies the curve's points into the exposed array after each edit.
  void Expose();

  CvarCurve& curve_;
  ImVec2 fixed_[2] = {ImVec2(0, 0), ImVec2(1, 1)};
  // The exposed array: a copy of the curve's points, or the fixed pair for kinds 3 to 5.
  std::vector<ImVec2> points_;
  ImVec2 range_min_{0.0f, -0.075f};
  ImVec2 range_max_{1.0f, 1.075f};
};
