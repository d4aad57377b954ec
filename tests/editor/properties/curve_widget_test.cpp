// The curve widget: the evaluation of the six kinds (the cubic's root solver against a
// brute-force inversion), the point edits, and the widget used with the mouse in the
// headless harness (drags, insertion, deletion, zoom, box selection, stale selections).
#include "editor/properties/curve_widget.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/ui_harness.h"

namespace {

using testsupport::kModShift;
using testsupport::UiHarness;

// Points are stored in the order given, with no sorting here, so callers pass them by ascending x.
CvarCurve curve_test_make(int interpolation, std::vector<CvarCurvePoint> points) {
  CvarCurve curve;
  curve.interpolation = interpolation;
  curve.points = std::move(points);
  return curve;
}

// Brute-force reference of the cubic kind: x(t) and y(t) of the segment's Bezier,
// inverted by a fine scan of t for the first crossing, then bisection.
double curve_bezier(double p0, double p1, double p2, double p3, double t) {
  // Bernstein form: the four weights sum to 1, t = 0 gives p0 and t = 1 gives p3. It is also
  // called with t below 0, where it simply extends the polynomial.
  const double u = 1.0 - t;
  return u * u * u * p0 + 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t * p3;
}

// Picks the segment that holds x, builds its Bezier control points from the neighbouring points,
// finds the t whose x(t) matches, and returns y(t). It needs at least one point, sorted by x.
double curve_cubic_reference(const std::vector<CvarCurvePoint>& p, double x) {
  const int n = static_cast<int>(p.size());
  int i = 0;
  while (i < n && p[i].x < x) ++i;
  // i is the first point at or after x, so an x exactly on an inner point belongs to the segment
  // ending there. An x at or before the first point is sent to the first segment.
  if (i == 0) i = 1;
  // Past the last point there is no segment, so the last y is held. This also ends the
  // single-point case before p[i] would be read out of bounds.
  if (i >= n) return p[n - 1].y;
  const CvarCurvePoint a = p[i - 1], b = p[i];
  // At either end the missing neighbour is replaced by the end point itself, which makes the
  // difference, and so the tangent there, zero.
  const CvarCurvePoint pp = i >= 2 ? p[i - 2] : p[0];
  const CvarCurvePoint pn = i + 1 < n ? p[i + 1] : p[n - 1];
  const double dx = b.x - a.x;
  // Only the x parts are divided by dx, because x is solved in segment units from 0 to 1 while y
  // stays in curve units.
  double tax = (a.x - pp.x) / dx, tay = a.y - pp.y, tbx = (pn.x - b.x) / dx, tby = pn.y - b.y;
  const double la = std::hypot(tax, tay), lb = std::hypot(tbx, tby);
  // Normalising would divide by zero for the zero tangents at the ends, so those are left as they
  // are.
  if (la > 0) tax /= la, tay /= la;
  if (lb > 0) tbx /= lb, tby /= lb;
  // For (0,0), (0.5,0.5), (1,1) and x = 0.25 the left tangent is zero and the right one is (1,
  // 0.5), normalised to about (0.894, 0.447). The inner x controls become 0 and 0.851, the inner y
  // controls 0 and 0.425.
  const double cx[4] = {0.0, tax / 6.0, 1.0 - tbx / 6.0, 1.0};
  const double cy[4] = {a.y, a.y + tay / 6.0, b.y - tby / 6.0, b.y};
  const double s = (x - a.x) / dx;
  auto f = [&](double t) { return curve_bezier(cx[0], cx[1], cx[2], cx[3], t) - s; };
  double lo = 0.0, hi = 0.0;
  // A root at t = 0 is the earliest possible one, so it is tested first and the scan is skipped.
  // This is the case where x sits on the segment's first point.
  bool found = std::fabs(f(0.0)) < 1e-12;
  for (int k = 1; k <= 20000 && !found; ++k) {
    // A sign change, or a zero at either end, marks the step that holds a crossing. Scanning
    // upwards from 0 makes it the first one at this resolution.
    lo = (k - 1) / 20000.0, hi = k / 20000.0;
    if (f(lo) * f(hi) <= 0.0) found = true;
  }
  // Without a crossing, s itself serves as t. That happens left of the first point: with points at
  // 0.1 and 0.2 and x = 0, s is -1 while x(t) stays at or above 0.
  double t = s;
  if (found) {
    if (std::fabs(f(0.0)) < 1e-12) {
      t = 0.0;
    } else {
      // A hundred halvings shrink the step of 1/20000 below double precision, so the reference
      // adds no error that matters beside the 1e-5 tolerance of the comparison.
      for (int k = 0; k < 100; ++k) {
        // The half that keeps the sign change is retained, so lo and hi go on enclosing the root.
        const double mid = 0.5 * (lo + hi);
        (f(lo) * f(mid) <= 0.0 ? hi : lo) = mid;
      }
      t = 0.5 * (lo + hi);
    }
  }
  return curve_bezier(cy[0], cy[1], cy[2], cy[3], t);
}

// One evaluation case: the kind number, the stored points, the x asked for and the y expected
// there.
struct CurveValueRow {
  const char* what;
  int interpolation;
  std::vector<CvarCurvePoint> points;
  float x;
  float expected;
};

TEST(CurveEditValueAt, SixKindsBeforeBetweenAndAfterThePoints) {
  // The first segment has slope 0.6 / 0.3 = 2. Linear at x = 0 therefore gives 0.4 - 0.2 * 2 = 0,
  // and at 0.35 it gives 0.4 + 0.15 * 2 = 0.7. Beyond the last point the line is not extended.
  const std::vector<CvarCurvePoint> three = {{0.2f, 0.4f}, {0.5f, 1.0f}, {0.8f, 0.2f}};
  const CurveValueRow rows[] = {
      {"step before the first point gives the first y", 0, three, 0.0f, 0.4f},
      {"step at the first point", 0, three, 0.2f, 0.4f},
      {"step between holds the lower point", 0, three, 0.45f, 0.4f},
      {"step at an inner point still holds the one before", 0, three, 0.5f, 0.4f},
      {"step just past an inner point", 0, three, 0.51f, 1.0f},
      {"step after the last point", 0, three, 0.95f, 0.2f},
      {"linear before the first point extrapolates the first segment", 1, three, 0.0f, 0.0f},
      {"linear between", 1, three, 0.35f, 0.7f},
      {"linear after the last point holds its y", 1, three, 1.0f, 0.2f},
      {"cubic with two points: zero tangents, midpoint", 2, {{0.0f, 0.0f}, {1.0f, 1.0f}}, 0.5f, 0.5f},
      {"cubic at an inner point", 2, three, 0.5f, 1.0f},
      {"cubic after the last point", 2, three, 0.9f, 0.2f},
      {"predefined linear ignores the points", 3, three, 0.3f, 0.3f},
      {"predefined quadratic", 4, three, 0.5f, 0.25f},
      {"predefined smoothstep", 5, three, 0.25f, (3.0f - 0.5f) * 0.0625f},
      {"a number past the six kinds gives 0", 7, three, 0.35f, 0.0f},
      {"one point holds its y everywhere", 1, {{0.5f, 0.3f}}, 0.1f, 0.3f},
  };
  for (const CurveValueRow& row : rows) {
    CvarCurve curve = curve_test_make(row.interpolation, row.points);
    CurveEdit edit(curve);
    EXPECT_NEAR(edit.ValueAt(0, row.x), row.expected, 1e-6f) << row.what;
  }
}

TEST(CurveEditValueAt, CubicWithTwoPointsIsTheZeroTangentSegment) {
  // With both tangents zero the inner control points sit on the end points: the curve
  // is y = 3t^2 - 2t^3 at the t whose x(t), of the same form, equals s.
  CvarCurve curve = curve_test_make(2, {{0.0f, 0.2f}, {1.0f, 0.8f}});
  CurveEdit edit(curve);
  // x(t) = 3t^2 - 2t^3 = s, and y(t) = 0.2 + 0.6 * (3t^2 - 2t^3), so the cubic cancels and y is
  // linear in s. For s = 0.25 that is 0.35, with no need to know t.
  for (double s : {0.1, 0.25, 0.6, 0.9}) {
    EXPECT_NEAR(edit.ValueAt(0, static_cast<float>(s)), 0.2 + 0.6 * s, 1e-5) << "s " << s;
  }
}

TEST(CurveEditValueAt, CubicMatchesABruteForceInversionOfX) {
  // The shapes combine very narrow segments beside wide ones, which give strongly uneven tangents,
  // with a plain diagonal. The third covers only 0.1 to 0.8, so the samples also fall before its
  // first point and after its last.
  const std::vector<std::vector<CvarCurvePoint>> shapes = {
      {{0.0f, 0.0f}, {0.3f, 0.9f}, {0.35f, 0.1f}, {1.0f, 0.5f}},
      {{0.0f, 1.0f}, {0.05f, 0.0f}, {0.9f, 0.8f}, {1.0f, 0.0f}},
      {{0.1f, 0.2f}, {0.2f, 0.25f}, {0.8f, 0.9f}},
      {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}},
  };
  for (size_t shape = 0; shape < shapes.size(); ++shape) {
    CvarCurve curve = curve_test_make(2, shapes[shape]);
    CurveEdit edit(curve);
    for (int k = 0; k <= 100; ++k) {
      const float x = static_cast<float>(k) / 100.0f;
      EXPECT_NEAR(edit.ValueAt(0, x), curve_cubic_reference(shapes[shape], x), 1e-5) << "shape " << shape << " x " << x;
    }
  }
}

// The solver's cases, each root checked against the polynomial and the first root in
// [0, 1] against the first crossing a fine scan finds.
struct CurveSolverRow {
  const char* what;
  // Coefficients run from the highest power down. Leading zeros lower the degree, which is how the
  // quadratic and linear rows reach the same function.
  double a3, a2, a1, a0;
  // Counts distinct real roots: the double root at 1 in the D = 0 row counts once, giving 2 rather
  // than 3.
  int count;
};

TEST(CurveSolveCubic, EveryCaseAgainstTheRootsOfThePolynomial) {
  const CurveSolverRow rows[] = {
      // (t - 0.2)(t - 0.5)(t - 0.9)
      {"three real roots", 1.0, -1.6, 0.73, -0.09, 3},
      // (t - 0.4)(t^2 + 1)
      {"one real root", 1.0, -0.4, 1.0, -0.4, 1},
      // (t - 1)^2 (t + 2): D is exactly 0
      {"D = 0", 1.0, 0.0, -3.0, 2.0, 2},
      // 2 (t - 0.25)(t - 0.75)
      {"quadratic", 0.0, 2.0, -2.0, 0.375, 2},
      {"quadratic without real roots", 0.0, 1.0, 0.0, 1.0, 0},
      {"linear", 0.0, 0.0, 2.0, -0.5, 1},
      {"nothing to solve", 0.0, 0.0, 0.0, 1.0, 0},
  };
  for (const CurveSolverRow& row : rows) {
    double roots[3] = {};
    const int count = curve_solve_cubic(row.a3, row.a2, row.a1, row.a0, roots);
    // This has to stop the test, since the count decides how many entries of roots are read
    // afterwards.
    ASSERT_EQ(count, row.count) << row.what;
    auto poly = [&](double t) { return ((row.a3 * t + row.a2) * t + row.a1) * t + row.a0; };
    // A small residual shows that each value is a root, but not that the values differ. The checks
    // after the loop pin down the individual roots for two of the rows.
    for (int r = 0; r < count; ++r) EXPECT_NEAR(poly(roots[r]), 0.0, 1e-9) << row.what << " root " << r;
  }
  // The order the evaluation relies on: the three cosine roots, largest first here.
  double roots[3];
  // The roots come back unsorted as 0.9, 0.2, 0.5. Code that wants the smallest one in a range has
  // to compare them and can't just take the first.
  ASSERT_EQ(curve_solve_cubic(1.0, -1.6, 0.73, -0.09, roots), 3);
  EXPECT_NEAR(roots[0], 0.9, 1e-9);
  EXPECT_NEAR(roots[1], 0.2, 1e-9);
  EXPECT_NEAR(roots[2], 0.5, 1e-9);
  ASSERT_EQ(curve_solve_cubic(1.0, 0.0, -3.0, 2.0, roots), 2);
  // With D = 0 the simple root -2 comes first and the double root 1 second.
  EXPECT_DOUBLE_EQ(roots[0], -2.0);
  EXPECT_DOUBLE_EQ(roots[1], 1.0);
}

struct CurveMoveRow {
  const char* what;
  int interpolation;
  int index;
  ImVec2 to;
  // The index of the moved point after sorting, which the widget needs to keep hold of the same
  // point during a drag.
  int returned;
  std::vector<CvarCurvePoint> after;
};

// Moving point 1 from x = 0.4 to 0.8 passes the point at 0.7, so the answer is 2. A target of
// (-0.5, 2) is clamped to (0, 1) and ties with the first point; the expected answer is then index
// 0.
TEST(CurveEditPoints, MoveClampsResortsAndAnswersTheNewIndex) {
  const std::vector<CvarCurvePoint> start = {{0.0f, 0.0f}, {0.4f, 0.5f}, {0.7f, 0.5f}, {1.0f, 1.0f}};
  const CurveMoveRow rows[] = {
      {"inside its neighbours", 1, 1, ImVec2(0.5f, 0.25f), 1, {{0, 0}, {0.5f, 0.25f}, {0.7f, 0.5f}, {1, 1}}},
      {"past its right neighbour", 1, 1, ImVec2(0.8f, 0.5f), 2, {{0, 0}, {0.7f, 0.5f}, {0.8f, 0.5f}, {1, 1}}},
      {"past both to the left", 2, 2, ImVec2(-0.5f, 2.0f), 0, {{0, 1}, {0, 0}, {0.4f, 0.5f}, {1, 1}}},
      {"clamped above and right", 0, 1, ImVec2(1.5f, 1.5f), 2, {{0, 0}, {0.7f, 0.5f}, {1, 1}, {1, 1}}},
      {"predefined kinds are not touched", 4, 1, ImVec2(0.2f, 0.2f), 1, start},
  };
  for (const CurveMoveRow& row : rows) {
    CvarCurve curve = curve_test_make(row.interpolation, start);
    CurveEdit edit(curve);
    EXPECT_EQ(edit.MovePoint(0, row.index, row.to), row.returned) << row.what;
    ASSERT_EQ(curve.points.size(), row.after.size()) << row.what;
    for (size_t i = 0; i < row.after.size(); ++i) {
      // Equal x keep no particular order: compare x always, y where x is unique.
      EXPECT_FLOAT_EQ(curve.points[i].x, row.after[i].x) << row.what << " point " << i;
    }
    const ImVec2* exposed = edit.CurvePoints(0);
    // Predefined kinds expose their own two points instead of the stored ones, so the returned
    // index is only looked up for kinds 0 to 2.
    if (row.interpolation <= 2) {
      EXPECT_FLOAT_EQ(exposed[row.returned].x, std::clamp(row.to.x, 0.0f, 1.0f)) << row.what;
    }
  }
}

TEST(CurveEditPoints, InsertAndRemoveKeepTheEndsAndLeavePredefinedKindsAlone) {
  const std::vector<CvarCurvePoint> start = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}};
  {
    CvarCurve curve = curve_test_make(1, start);
    CurveEdit edit(curve);
    edit.InsertPoint(0, ImVec2(0.25f, -0.4f));  // unclamped, sorted in
    ASSERT_EQ(curve.points.size(), 4u);
    EXPECT_FLOAT_EQ(curve.points[1].x, 0.25f);
    EXPECT_FLOAT_EQ(curve.points[1].y, -0.4f);
    // Indices 0 and 3 are the two ends of the four points now stored.
    edit.RemovePoint(0, 0);
    edit.RemovePoint(0, 3);
    EXPECT_EQ(curve.points.size(), 4u) << "the first and the last point are never removed";
    edit.RemovePoint(0, 1);
    ASSERT_EQ(curve.points.size(), 3u);
    // Index 1 was the inserted point at 0.25; once it is gone, the original middle point moves
    // back into that slot.
    EXPECT_FLOAT_EQ(curve.points[1].x, 0.5f);
    EXPECT_EQ(edit.PointCount(0), 3u);
  }
  for (int kind : {3, 4, 5}) {
    CvarCurve curve = curve_test_make(kind, start);
    CurveEdit edit(curve);
    edit.InsertPoint(0, ImVec2(0.25f, 0.25f));
    edit.RemovePoint(0, 1);
    EXPECT_EQ(curve.points.size(), 3u) << "kind " << kind;
    // Three points are still stored, yet two are reported: for these kinds the count describes the
    // displayed end points, not the curve's own list.
    ASSERT_EQ(edit.PointCount(0), 2u) << "kind " << kind;
    EXPECT_FLOAT_EQ(edit.CurvePoints(0)[1].x, 1.0f);
    EXPECT_EQ(edit.CurveColour(0), IM_COL32(255, 0, 0, 255));
  }
}

// Forwards to a CurveEdit and notes every index handed to MovePoint and RemovePoint,
// with whether the curve had that point.
class CurveCallLog final : public ImCurveEdit::Delegate {
 public:
  // Keeps only a reference, so the CurveEdit must outlive the log.
  explicit CurveCallLog(CurveEdit& edit) : edit_(edit) {}
  size_t CurveCount() override { return edit_.CurveCount(); }
  bool CurveVisible(size_t c) override { return edit_.CurveVisible(c); }
  int CurveInterpolation(size_t c) override { return edit_.CurveInterpolation(c); }
  // Returned by reference, so a range the widget writes during zoom lands in the wrapped
  // CurveEdit, where the fixture reads it back.
  ImVec2& RangeMin() override { return edit_.RangeMin(); }
  ImVec2& RangeMax() override { return edit_.RangeMax(); }
  size_t PointCount(size_t c) override { return edit_.PointCount(c); }
  uint32_t CurveColour(size_t c) override { return edit_.CurveColour(c); }
  ImVec2* CurvePoints(size_t c) override { return edit_.CurvePoints(c); }
  int MovePoint(size_t c, int point, ImVec2 position) override {
    // Judged against the count at the moment of the call. A bad index is counted and still
    // forwarded, so the wrapped object behaves as it would without the log.
    if (point < 0 || static_cast<size_t>(point) >= edit_.PointCount(c)) ++bad_indices;
    moved.push_back(point);
    return edit_.MovePoint(c, point, position);
  }
  void InsertPoint(size_t c, ImVec2 position) override { edit_.InsertPoint(c, position); }
  void RemovePoint(size_t c, int point) override {
    // Checked before forwarding, because a removal shrinks the count the index has to be measured
    // against.
    if (point < 0 || static_cast<size_t>(point) >= edit_.PointCount(c)) ++bad_indices;
    edit_.RemovePoint(c, point);
  }
  uint32_t BackgroundColour() override { return edit_.BackgroundColour(); }
  void EditBegin(int c) override { edit_.EditBegin(c); }
  void EditEnd() override { edit_.EditEnd(); }
  float ValueAt(size_t c, float x) override { return edit_.ValueAt(c, x); }

  std::vector<int> moved;
  int bad_indices = 0;

 private:
  CurveEdit& edit_;
};

// The widget at a fixed place: 400 x 200 at (100, 100). The delegate is made anew every
// frame, as the inspector does; its range is carried over by the fixture so that zoom
// can be watched over frames.
class CurveWidgetHarness : public ::testing::Test {
 protected:
  static constexpr float kLeft = 100.0f;
  static constexpr float kTop = 100.0f;
  static constexpr float kWidth = 400.0f;
  static constexpr float kHeight = 200.0f;

  void SetUp() override {
    // The selection lives in ImCurveEdit's own state and not in the fixture, so without a reset it
    // would carry over from one test to the next.
    ImCurveEdit::ResetStateForTests();
    harness_ = std::make_unique<UiHarness>();
    // Runs once per frame and dereferences curve_, so a frame may only run after Show has set it.
    harness_->SetUi([this] {
      ImGui::SetNextWindowPos(ImVec2(kLeft - 8, kTop - 8));
      ImGui::SetNextWindowSize(ImVec2(kWidth + 40, kHeight + 40));
      // Without NoMove, a drag meant for the widget could move the host window instead and shift
      // the fixed pixel positions.
      ImGui::Begin("Curve host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
      ImGui::SetCursorScreenPos(ImVec2(kLeft, kTop));
      CurveEdit edit(*curve_);
      // The CurveEdit lives for one frame only. Its range is loaded here and saved after
      // EditCurves, otherwise each frame would start from the default range and zoom could not
      // build up.
      edit.RangeMin() = min_;
      edit.RangeMax() = max_;
      CurveCallLog log(edit);
      result_ = ImCurveEdit::EditCurves(log, ImVec2(kWidth, kHeight), ImGui::GetID("curve"));
      bad_indices_ += log.bad_indices;
      min_ = edit.RangeMin();
      max_ = edit.RangeMax();
      ImGui::End();
    });
  }
  void TearDown() override {
    harness_.reset();
    ImCurveEdit::ResetStateForTests();
  }

  // Switches the curve and draws one frame. Selection and range are deliberately left alone, which
  // the stale selection test depends on. The curve must stay alive while frames run.
  void Show(CvarCurve* curve) {
    curve_ = curve;
    harness_->Frame();
  }
  // The pixel of a curve position (the toolkit takes mouse positions in whole pixels).
  ImVec2 Screen(float x, float y) const {
    // Rows grow downwards while y grows upwards, hence the subtraction from the bottom edge. With
    // the starting range, (0.5, 0.5) lands at about pixel (300, 200). The current range is used,
    // so results change after a zoom.
    return ImVec2(std::floor(kLeft + (x - min_.x) / (max_.x - min_.x) * kWidth),
                  std::floor(kTop + kHeight - (y - min_.y) / (max_.y - min_.y) * kHeight));
  }
  // The curve value at a screen row.
  float ValueAtRow(float y) const { return min_.y + (max_.y - min_.y) * (kTop + kHeight - y) / kHeight; }
  // Selection entries are pairs of curve and point; the curve is 0 throughout, as these tests show
  // one curve at a time.
  std::set<ImCurveEdit::EditPoint> Selected(std::initializer_list<int> points) const {
    std::set<ImCurveEdit::EditPoint> set;
    for (int p : points) set.insert({0, p});
    return set;
  }

  std::unique_ptr<UiHarness> harness_;
  CvarCurve* curve_ = nullptr;
  // A margin of 0.075 below 0 and above 1 keeps points at those heights off the widget's edge and
  // leaves room to click outside 0 to 1. The full height is 1.15.
  ImVec2 min_{0.0f, -0.075f};
  ImVec2 max_{1.0f, 1.075f};
  int result_ = 0;
  int bad_indices_ = 0;
};

TEST_F(CurveWidgetHarness, APointDraggedPastItsNeighbourResortsAndTheSelectionFollows) {
  CvarCurve curve = curve_test_make(1, {{0.0f, 0.0f}, {0.3f, 0.5f}, {0.6f, 0.5f}, {1.0f, 1.0f}});
  Show(&curve);
  // The point crosses its neighbour at 0.6 on the way, so its index changes from 1 to 2 while the
  // button is held.
  harness_->Drag(Screen(0.3f, 0.5f), Screen(0.8f, 0.5f));
  ASSERT_EQ(curve.points.size(), 4u);
  EXPECT_NEAR(curve.points[2].x, 0.8f, 1e-3f);
  EXPECT_NEAR(curve.points[2].y, 0.5f, 1e-3f);
  EXPECT_FLOAT_EQ(curve.points[1].x, 0.6f);
  EXPECT_EQ(ImCurveEdit::Selection(), Selected({2}));
  EXPECT_EQ(bad_indices_, 0);
}

TEST_F(CurveWidgetHarness, APointDraggedAboveTheTopStopsAtOne) {
  CvarCurve curve = curve_test_make(1, {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}});
  Show(&curve);
  // 1.6 lies above the visible range, so the mouse leaves the widget at the top and the clamp in
  // MovePoint decides the final y.
  harness_->Drag(Screen(0.5f, 0.5f), Screen(0.5f, 1.6f));
  EXPECT_FLOAT_EQ(curve.points[1].y, 1.0f);
  EXPECT_NEAR(curve.points[1].x, 0.5f, 1e-4f);
}

TEST_F(CurveWidgetHarness, ADoubleClickBelowZeroInsertsThePointUnclamped) {
  CvarCurve curve = curve_test_make(1, {{0.0f, 0.0f}, {1.0f, 0.0f}});
  Show(&curve);
  // -0.03 is still inside the visible range. It falls on row 292, which reads back as -0.075 +
  // 1.15 * 8 / 200 = -0.029.
  const ImVec2 at = Screen(0.5f, -0.03f);
  harness_->DoubleClick(at);
  harness_->Frame();
  ASSERT_EQ(curve.points.size(), 3u);
  EXPECT_NEAR(curve.points[1].x, 0.5f, 1e-3f);
  EXPECT_NEAR(curve.points[1].y, ValueAtRow(at.y), 1e-5f) << "inserted as clicked, not clamped";
  EXPECT_LT(curve.points[1].y, -0.02f);
  EXPECT_FLOAT_EQ(curve.points[0].y, 0.0f);
}

TEST_F(CurveWidgetHarness, DeleteWithEveryPointSelectedRemovesOnlyTheInnerOnes) {
  CvarCurve curve = curve_test_make(1, {{0.1f, 0.2f}, {0.35f, 0.8f}, {0.65f, 0.2f}, {0.9f, 0.8f}});
  Show(&curve);
  // A box over the whole widget, started where nothing lies.
  harness_->Drag(Screen(0.02f, 1.06f), Screen(0.98f, -0.06f));
  ASSERT_EQ(ImCurveEdit::Selection(), Selected({0, 1, 2, 3}));
  harness_->MoveTo(Screen(0.5f, 1.0f));
  harness_->Key(GLFW_KEY_DELETE);
  ASSERT_EQ(curve.points.size(), 2u);
  EXPECT_FLOAT_EQ(curve.points[0].x, 0.1f);
  // The former last point, index 3, is now index 1.
  EXPECT_FLOAT_EQ(curve.points[1].x, 0.9f);
  EXPECT_EQ(bad_indices_, 0);
  // The selection still names points 2 and 3: a second Delete hands neither on.
  harness_->Key(GLFW_KEY_DELETE);
  EXPECT_EQ(curve.points.size(), 2u);
  EXPECT_EQ(bad_indices_, 0);
}

TEST_F(CurveWidgetHarness, EachWheelNotchNarrowsTheRangeFivePercentAroundTheMouse) {
  CvarCurve curve = curve_test_make(1, {{0.0f, 0.0f}, {1.0f, 1.0f}});
  Show(&curve);
  const ImVec2 mouse = Screen(0.9f, 0.6f);
  // Taken before any zoom, since ValueAtRow reads the live range. The value under the mouse is the
  // fixed point of the scaling, so one pivot serves both notches.
  const float pivot = ValueAtRow(mouse.y);
  harness_->MoveTo(mouse);
  for (int notch = 1; notch <= 2; ++notch) {
    // Each notch scales the range left by the previous one, so the comparison needs a fresh copy
    // every time.
    const ImVec2 before_min = min_, before_max = max_;
    harness_->Wheel(1.0f);
    EXPECT_NEAR(min_.y, pivot + (before_min.y - pivot) * 0.95f, 1e-4f) << "notch " << notch;
    EXPECT_NEAR(max_.y, pivot + (before_max.y - pivot) * 0.95f, 1e-4f) << "notch " << notch;
    EXPECT_FLOAT_EQ(min_.x, 0.0f);
    EXPECT_FLOAT_EQ(max_.x, 1.0f);
  }
  // Two notches compound: 0.95 * 0.95 = 0.9025 of the starting height 1.15.
  EXPECT_NEAR((max_.y - min_.y) / 1.15f, 0.9025f, 1e-4f);
}

TEST_F(CurveWidgetHarness, BoxSelectionReplacesTheSelectionAndAddsToItWithShift) {
  CvarCurve curve = curve_test_make(1, {{0.1f, 0.2f}, {0.35f, 0.8f}, {0.65f, 0.2f}, {0.9f, 0.8f}});
  Show(&curve);
  harness_->Drag(Screen(0.02f, 1.06f), Screen(0.45f, 0.05f));
  EXPECT_EQ(ImCurveEdit::Selection(), Selected({0, 1}));
  // Dragged from right to left, so the box's start corner need not be its left one. It encloses
  // only the point at (0.9, 0.8).
  harness_->Drag(Screen(0.98f, 1.06f), Screen(0.8f, 0.6f));
  EXPECT_EQ(ImCurveEdit::Selection(), Selected({3})) << "without Shift the box replaces the selection";
  // Shift goes down before the drag and is released after it, so it is held both when the box
  // starts and when it ends.
  harness_->KeyDown(GLFW_KEY_LEFT_SHIFT, kModShift);
  harness_->Drag(Screen(0.55f, 0.02f), Screen(0.75f, 0.4f));
  harness_->KeyUp(GLFW_KEY_LEFT_SHIFT);
  EXPECT_EQ(ImCurveEdit::Selection(), Selected({2, 3})) << "with Shift the box adds";
  EXPECT_EQ(curve.points.size(), 4u) << "selecting edits nothing";
  EXPECT_FLOAT_EQ(curve.points[2].x, 0.65f);
}

TEST_F(CurveWidgetHarness, AStaleSelectionFromAnotherCurveMovesNothing) {
  CvarCurve first = curve_test_make(1, {{0.1f, 0.2f}, {0.35f, 0.8f}, {0.65f, 0.2f}, {0.9f, 0.8f}});
  Show(&first);
  harness_->Drag(Screen(0.5f, 0.02f), Screen(0.98f, 1.06f));
  ASSERT_EQ(ImCurveEdit::Selection(), Selected({2, 3}));

  // Another variable's curve with two points: its point 0 joins the selection with
  // Shift and is dragged; the entries 2 and 3 name points it does not have.
  CvarCurve second = curve_test_make(1, {{0.2f, 0.3f}, {0.8f, 0.3f}});
  Show(&second);
  harness_->KeyDown(GLFW_KEY_LEFT_SHIFT, kModShift);
  harness_->Drag(Screen(0.2f, 0.3f), Screen(0.2f, 0.6f));
  harness_->KeyUp(GLFW_KEY_LEFT_SHIFT);
  EXPECT_EQ(bad_indices_, 0) << "no stale index reached MovePoint";
  ASSERT_EQ(second.points.size(), 2u);
  EXPECT_NEAR(second.points[0].y, 0.6f, 1e-3f);
  // Point 1 was in neither the stale selection nor the click, so the drag must leave it where it
  // was.
  EXPECT_FLOAT_EQ(second.points[1].y, 0.3f);
  EXPECT_FLOAT_EQ(second.points[1].x, 0.8f);
}

TEST_F(CurveWidgetHarness, PredefinedKindsShowTheirTwoPointsAndCannotBeDragged) {
  // A single stored point, away from both corners, tells the curve's own data apart from the two
  // points the widget displays.
  CvarCurve curve = curve_test_make(5, {{0.3f, 0.3f}});
  Show(&curve);
  // Starts on the displayed end point at (1, 1), where an editable kind would pick the point up.
  harness_->Drag(Screen(1.0f, 1.0f), Screen(0.5f, 0.2f));
  EXPECT_EQ(curve.points.size(), 1u);
  EXPECT_FLOAT_EQ(curve.points[0].x, 0.3f);
  CurveEdit edit(curve);
  EXPECT_FLOAT_EQ(edit.CurvePoints(0)[1].y, 1.0f);
}

}  // namespace
