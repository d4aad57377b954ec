// The timeline widget and the keyframe lines of its component rows, driven through the
// headless user-interface harness as a person uses them.
#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "timeline_widget_fixture.h"

namespace {

using testsupport::kModAlt;
using testsupport::kModCtrl;
using testsupport::kModShift;

constexpr ImU32 kTickColour = 0xFF606060;
constexpr ImU32 kProjectBar = 0x887399CC;  // the project colour at half value, alpha 0x88
constexpr ImU32 kThumb = 0xFF505050;
constexpr ImU32 kCompactTick = 0xAA000000;
constexpr ImU32 kKeyColour = 0xFFE6E6E6;  // (0.9, 0.9, 0.9) of an unselected key

std::vector<int> frames_of(const Cvar& variable) {
  std::vector<int> frames;
  for (const Keyframe& keyframe : Sequencer::FindTrack(&variable)->keyframes) frames.push_back(keyframe.frame);
  return frames;
}

// Distinct x values (to a hundredth) of a set of vertices.
std::set<int> xs_of(const std::vector<ImVec2>& vertices) {
  std::set<int> xs;
  for (const ImVec2& v : vertices) xs.insert(static_cast<int>(std::lround(v.x * 100.0f)));
  return xs;
}

class RecordingSelectionListener : public ComponentSelectionListener {
 public:
  RecordingSelectionListener() { ComponentSelectionListeners.push_back(this); }
  ~RecordingSelectionListener() override {
    auto& listeners = ComponentSelectionListeners;
    listeners.erase(std::remove(listeners.begin(), listeners.end(), this), listeners.end());
  }
  void OnComponentSelection(uint64_t uuid, bool selected) override { calls.emplace_back(uuid, selected); }
  std::vector<std::pair<uint64_t, bool>> calls;
};

}  // namespace

TEST(TimelineWidgetArithmetic, RulerSpacingDoublesUntilMajorsAre150PixelsApart) {
  struct Row {
    float w;
    int step;
    int major;
  };
  const Row rows[] = {{2.0f, 8, 80}, {0.3f, 64, 640}, {50.0f, 1, 10}, {15.0f, 1, 10}, {14.9f, 2, 20}, {0.01f, 2048, 20480}};
  for (const Row& row : rows) {
    const timeline_widget::RulerSpacing spacing = timeline_widget::ruler_spacing(row.w);
    EXPECT_EQ(spacing.step, row.step) << "w = " << row.w;
    EXPECT_EQ(spacing.major, row.major) << "w = " << row.w;
  }
  // A width that can never reach 150 pixels still ends.
  EXPECT_GT(timeline_widget::ruler_spacing(0.0f).major, 0);
}

TEST(TimelineWidgetArithmetic, RulerLabelsAndHandleWidths) {
  const std::pair<int, const char*> labels[] = {
      {6000, "6000 [1:00]"}, {0, "0 [0:00]"}, {6150, "6150 [1:01]"}, {123456, "123456 [20:34]"}, {80, "80 [0:00]"}};
  for (const auto& [frame, text] : labels) EXPECT_EQ(timeline_widget::ruler_label(frame), text);

  struct Row {
    float bar;
    float w;
    float handle;
  };
  // Half a frame, at least 10 pixels unless a third of the bar is less, at most a third.
  const Row rows[] = {{602.0f, 2.0f, 10.0f}, {15.0f, 2.0f, 5.0f}, {600.0f, 50.0f, 25.0f}, {30.0f, 50.0f, 10.0f},
                      {300.0f, 40.0f, 20.0f}};
  for (const Row& row : rows) {
    EXPECT_FLOAT_EQ(timeline_widget::handle_width(row.bar, row.w), row.handle) << row.bar << " / " << row.w;
  }
}

TEST(TimelineWidgetArithmetic, DragLabelHoldsAnyTwoFrames) {
  const std::tuple<int, int, std::string> rows[] = {
      {120, 150, "[120->150]"},
      {123456, 654321, "[123456->654321]"},
      {-1000000, -2000000, "[-1000000->-2000000]"},
      {-2147483647 - 1, 2147483647, "[-2147483648->2147483647]"},
  };
  for (const auto& [from, to, text] : rows) EXPECT_EQ(keyframe_rows::drag_label(from, to), text);
}

TEST_F(TimelineWidgetTest, NoRowsDrawsNothing) {
  MakeSequence(2.0f);
  harness_.Frame();
  EXPECT_FALSE(result_);
  EXPECT_TRUE(Vertices(kTickColour).empty());
}

TEST_F(TimelineWidgetTest, RulerTicksBarAndThumbAtTwoPixelsPerFrame) {
  ProjectContext* project = AddProject("P");
  shown_project_ = project;
  MakeSequence(2.0f);
  harness_.Frames(2);

  // Major ticks (from y 4) every 80 frames, with the first and the last frame; half
  // ticks (from y 10) between them. A 1-pixel line covers x to x + 1.
  std::set<int> majors, halves;
  for (const ImVec2& v : Vertices(kTickColour)) {
    if (v.y == 4.5f) majors.insert(static_cast<int>(v.x));
    if (v.y == 10.5f) halves.insert(static_cast<int>(v.x));
  }
  const auto left_edges = [](const std::set<int>& xs) {
    std::set<int> lines;
    for (int x : xs) {
      if (!xs.count(x - 1)) lines.insert(x);
    }
    return lines;
  };
  EXPECT_EQ(left_edges(majors), (std::set<int>{300, 460, 620, 780, 900}));
  EXPECT_EQ(left_edges(halves), (std::set<int>{380, 540, 700, 860}));

  // The project's range 0 to 300: from the ruler's origin to 2 pixels past frame 300.
  const std::set<int> bar = xs_of(Vertices(kProjectBar));
  ASSERT_FALSE(bar.empty());
  EXPECT_EQ(*bar.begin(), 30000);
  EXPECT_EQ(*bar.rbegin() - *bar.begin(), 60200);

  // 810 frames visible of 300: the thumb fills the bar.
  const std::set<int> thumb = xs_of(Vertices(kThumb));
  ASSERT_FALSE(thumb.empty());
  EXPECT_EQ(*thumb.begin(), 30000);
  EXPECT_EQ(*thumb.rbegin(), 192000);
}

// Drags of a selected project range 10..50 at 2 pixels per frame (row 0: bar from x 320
// to 402, y 22 to 38), with keyframes of the project's component at 100 and 200.
TEST_F(TimelineWidgetTest, RangeDragsMoveTheSelectedRange) {
  struct Row {
    const char* what;
    float grab_x;
    float pixels;
    int mods;
    FrameRange range;
    std::vector<int> keys;
  };
  const Row rows[] = {
      {"left handle -20 frames with Shift", 325, -40, kModShift, {0, 50}, {90, 190}},
      {"left handle -20 frames", 325, -40, 0, {0, 50}, {100, 200}},
      {"whole bar -20 frames", 361, -40, 0, {0, 40}, {100, 200}},
      {"whole bar -20 frames with Shift", 361, -40, kModShift, {0, 40}, {90, 190}},
      {"left handle past the right end", 325, 120, 0, {50, 50}, {100, 200}},
      {"right handle +20 frames", 398, 40, 0, {10, 70}, {100, 200}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    timeline_widget::reset_for_tests();
    ProjectContext* project = AddProject("P");
    AnimatedComponent* component = AddComponent(project, "C");
    SetKey(component, &component->level, 100, 1.0f);
    SetKey(component, &component->level, 200, 2.0f);
    shown_project_ = project;
    Sequence& sequence = MakeSequence(2.0f);
    Sequencer::GetProjectRow(project)->ranges = {{10, 50}};
    sequence.selectedRow = 0;
    sequence.selectedRange = 0;
    harness_.Frame();

    Hold(row.mods);
    harness_.Drag(ImVec2(row.grab_x, 30), ImVec2(row.grab_x + row.pixels, 30), 4);
    Hold(0);
    EXPECT_EQ(Sequencer::GetProjectRow(project)->ranges, std::vector<FrameRange>{row.range});
    EXPECT_EQ(frames_of(component->level), row.keys);
  }
}

TEST_F(TimelineWidgetTest, FirstClickOnAnotherRowsBarOnlySelectsIt) {
  ProjectContext* a = AddProject("A");
  ProjectContext* b = AddProject("B");
  shown_project_ = a;
  Sequence& sequence = MakeSequence(2.0f);
  sequence.selectedRow = 0;
  sequence.selectedRange = 0;
  harness_.Frame();

  // Row 1 (B): bar from y 42 to 58.
  harness_.Click(ImVec2(400, 50));
  EXPECT_TRUE(result_);
  EXPECT_EQ(sequence.selectedRow, 1);
  EXPECT_EQ(sequence.selectedRange, 0);
  EXPECT_EQ(Sequencer::GetProjectRow(b)->ranges, (std::vector<FrameRange>{{0, 300}}));
  harness_.Frame();
  EXPECT_FALSE(result_);

  harness_.Drag(ImVec2(400, 50), ImVec2(440, 50), 4);
  EXPECT_EQ(Sequencer::GetProjectRow(b)->ranges, (std::vector<FrameRange>{{20, 320}}));
  EXPECT_EQ(Sequencer::GetProjectRow(a)->ranges, (std::vector<FrameRange>{{0, 300}}));
}

TEST_F(TimelineWidgetTest, RulerDragSetsTheCurrentFrameUpToTheLast) {
  shown_project_ = AddProject("P");
  Sequence& sequence = MakeSequence(2.0f);
  harness_.Frame();
  harness_.MoveTo(ImVec2(400, 10));
  harness_.Press();
  EXPECT_EQ(sequence.currentFrame, 50);
  harness_.MoveTo(ImVec2(1900, 10));
  EXPECT_EQ(sequence.currentFrame, 300);
  harness_.MoveTo(ImVec2(100, 10));
  EXPECT_EQ(sequence.currentFrame, 0);
  harness_.Release();
  harness_.MoveTo(ImVec2(500, 10));
  EXPECT_EQ(sequence.currentFrame, 0);
}

TEST_F(TimelineWidgetTest, AltMiddleDragPansWithinTheFrames) {
  shown_project_ = AddProject("P");
  // 1620 pixels of rows at 2 pixels per frame: 810 frames visible of 10000.
  Sequence& sequence = MakeSequence(2.0f, 10000, 1000);
  harness_.Frame();
  Hold(kModAlt);
  harness_.MoveTo(ImVec2(800, 30));
  harness_.Press(2);
  harness_.MoveTo(ImVec2(700, 30));
  EXPECT_EQ(sequence.viewFirstFrame, 1050);
  harness_.MoveTo(ImVec2(4000, 30));
  EXPECT_EQ(sequence.viewFirstFrame, 0);
  harness_.MoveTo(ImVec2(-30000, 30));
  EXPECT_EQ(sequence.viewFirstFrame, 10000 - 810);
  harness_.Release(2);
  Hold(0);
  harness_.MoveTo(ImVec2(800, 30));
  EXPECT_EQ(sequence.viewFirstFrame, 10000 - 810);
}

TEST_F(TimelineWidgetTest, CtrlWheelZoomsAboutTheFrameUnderTheMouse) {
  shown_project_ = AddProject("P");
  Sequence& sequence = MakeSequence(2.0f, 10000, 1000);
  harness_.Frame();
  Hold(kModCtrl);
  // 100 frames right of the first visible one: frame 1100 starts under the mouse.
  const float mouse_x = 300.0f + 200.0f;
  harness_.MoveTo(ImVec2(mouse_x, 30));
  harness_.Wheel(-1.0f);
  EXPECT_EQ(sequence.viewFirstFrame, 990);
  harness_.Frame();
  EXPECT_FLOAT_EQ(sequence.viewZoom, 1.8f);
  // Frame 1100 now spans x 498 to 499.8: it stays within a pixel of the mouse.
  const float frame_1100 = 300.0f + (1100.0f - static_cast<float>(sequence.viewFirstFrame)) * sequence.viewZoom;
  EXPECT_NEAR(frame_1100, mouse_x, 2.0f);
  EXPECT_LE(frame_1100, mouse_x);
  Hold(0);
}

TEST_F(TimelineWidgetTest, ZoomTargetStaysWithinItsBounds) {
  shown_project_ = AddProject("P");
  Sequence& sequence = MakeSequence(2.0f, 1000000, 0);
  harness_.Frame();
  Hold(kModCtrl);
  harness_.MoveTo(ImVec2(1000, 30));
  for (int i = 0; i < 80; ++i) {
    harness_.Wheel(1.0f);
    ASSERT_GE(sequence.viewZoom, 0.01f);
    ASSERT_LE(sequence.viewZoom, 50.0f);
  }
  harness_.Frame();
  EXPECT_FLOAT_EQ(sequence.viewZoom, 50.0f);
  for (int i = 0; i < 200; ++i) {
    harness_.Wheel(-1.0f);
    ASSERT_GE(sequence.viewZoom, 0.01f);
    ASSERT_LE(sequence.viewZoom, 50.0f);
  }
  harness_.Frame();
  EXPECT_FLOAT_EQ(sequence.viewZoom, 0.01f);
  Hold(0);
}

TEST_F(TimelineWidgetTest, NoFramesAndANarrowWindowDrawOnlyFiniteNumbers) {
  ProjectContext* project = AddProject("P");
  AnimatedComponent* component = AddComponent(project, "C");
  SetKey(component, &component->level, 0, 1.0f);
  shown_project_ = project;
  struct Row {
    ImVec2 window;
    int frame_count;
    float zoom;
  };
  const Row rows[] = {{{1920, 600}, 0, 2.0f}, {{310, 300}, 300, 50.0f}, {{310, 300}, 0, 0.3f}, {{290, 300}, 0, 50.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.window.x);
    timeline_widget::reset_for_tests();
    window_size_ = row.window;
    Sequence& sequence = MakeSequence(row.zoom, row.frame_count);
    sequence.selectedRow = 0;
    sequence.selectedRange = 0;
    harness_.Frame();
    // Every input the widget answers: the scroll bar's thumb and ends, the ruler, a
    // bar, a keyframe, Ctrl + wheel, Alt + middle drag.
    const float bar_y = row.window.y - 7.0f - 8.0f;
    for (float x : {301.0f, 303.0f, 305.0f, 309.0f, 150.0f}) {
      harness_.Drag(ImVec2(x, bar_y), ImVec2(x + 30.0f, bar_y), 3);
      harness_.Drag(ImVec2(x, bar_y), ImVec2(x - 30.0f, bar_y), 3);
      harness_.Drag(ImVec2(x, 10), ImVec2(x + 40.0f, 10), 3);
      harness_.Drag(ImVec2(x, 30), ImVec2(x - 40.0f, 30), 3);
      harness_.Drag(ImVec2(x, 68), ImVec2(x + 40.0f, 68), 3);
    }
    Hold(kModCtrl);
    harness_.MoveTo(ImVec2(305, 30));
    harness_.Wheel(-1.0f);
    harness_.Wheel(1.0f);
    Hold(kModAlt);
    harness_.Press(2);
    harness_.MoveTo(ImVec2(200, 30));
    harness_.Release(2);
    Hold(0);
    harness_.Frames(2);

    EXPECT_TRUE(std::isfinite(sequence.viewZoom));
    EXPECT_GE(sequence.viewZoom, 0.01f);
    EXPECT_LE(sequence.viewZoom, 50.0f);
    EXPECT_GE(sequence.viewFirstFrame, 0);
    const ImDrawData* data = harness_.DrawData();
    ASSERT_NE(data, nullptr);
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer) {
        ASSERT_TRUE(std::isfinite(vertex.pos.x) && std::isfinite(vertex.pos.y));
      }
    }
  }
}

// A timeline of many ranges, of which a window shows a few: project P with `ranges`
// ranges five frames long, one every ten frames, and two components keyed in every
// range, C expanded (a keyframe line) and D collapsed (ticks). At 2 pixels a frame the
// 1620 pixels of rows show 810 frames: 81 ranges a row, wherever the view is.
class ManyRangesTest : public TimelineWidgetTest {
 protected:
  void Build(int ranges) {
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    timeline_widget::reset_for_tests();
    project_ = AddProject("P");
    std::vector<FrameRange> list;
    std::vector<Keyframe> keys;
    for (int k = 0; k < ranges; ++k) {
      list.push_back({10 * k, 10 * k + 5});
      Keyframe key;
      key.frame = 10 * k + 2;
      keys.push_back(key);
    }
    Sequencer::GetProjectRow(project_)->ranges = list;
    AnimatedComponent* expanded = AddComponent(project_, "C");
    compact_ = AddComponent(project_, "D");
    Sequencer::SetKeyframes(expanded, &expanded->level, keys);
    Sequencer::SetKeyframes(compact_, &compact_->level, keys);
    Sequencer::GetComponentRow(compact_)->expanded = false;
    shown_project_ = project_;
    MakeSequence(2.0f, 10 * ranges);
  }
  // The widget's work in a frame showing frames first..first + 810, with the mouse over
  // the legend at C's keyframe line (its bars and keys are looked for there too).
  timeline_widget::FrameWork WorkAt(int first) {
    Sequencer::GetSequence().viewFirstFrame = first;
    harness_.MoveTo(ImVec2(150, 68));
    harness_.Frame();
    return timeline_widget::frame_work();
  }
  // The left and right edges (in hundredths of a pixel) of the project's bars the last
  // frame drew, and those its ranges in view should have.
  std::set<int> DrawnBars() const { return xs_of(Vertices(kProjectBar)); }
  std::set<int> BarsInView(int first) const {
    std::set<int> xs;
    for (const FrameRange& range : Sequencer::GetProjectRow(project_)->ranges) {
      const float left = 300.0f + 2.0f * static_cast<float>(range.first - first);
      const float right = 300.0f + 2.0f * static_cast<float>(range.last + 1 - first);
      if (right < 300.0f || left > 1920.0f) continue;
      xs.insert(static_cast<int>(std::lround(left * 100.0f)));
      xs.insert(static_cast<int>(std::lround(right * 100.0f)));
    }
    return xs;
  }

  ProjectContext* project_ = nullptr;
  AnimatedComponent* compact_ = nullptr;
};

TEST_F(ManyRangesTest, AFrameLooksAtTheRangesAndKeysInViewNotAtTheRest) {
  // Ten times the ranges (and keys) out of view must not add to a frame's work.
  struct View {
    const char* what;
    double at;  // where the view starts, as a share of the timeline
  };
  const View views[] = {{"at the start", 0.0}, {"in the middle", 0.5}, {"at the end", 1.0}};
  std::vector<timeline_widget::FrameWork> few;
  Build(2000);
  for (const View& view : views) few.push_back(WorkAt(static_cast<int>(view.at * (20000 - 810))));
  Build(20000);
  for (size_t i = 0; i < std::size(views); ++i) {
    SCOPED_TRACE(views[i].what);
    const int first = static_cast<int>(views[i].at * (200000 - 810));
    const timeline_widget::FrameWork many = WorkAt(first);
    // Three rows of 81 ranges in view, some at the edges and under the mouse: about 250.
    EXPECT_LE(many.ranges, few[i].ranges + 6);
    EXPECT_LE(many.ranges, 300);
    EXPECT_LE(many.keyframes, few[i].keyframes + 6);
    EXPECT_LE(many.keyframes, 200);
    EXPECT_LE(many.ruler_frames, few[i].ruler_frames + 6);
    // Exactly the ranges in view are drawn.
    EXPECT_EQ(DrawnBars(), BarsInView(first));
  }
  // The component rows read their project's ranges: no copy of 20,000 ranges each.
  EXPECT_EQ(Sequencer::GetComponentRow(compact_)->ranges, (std::vector<FrameRange>{{0, 300}}));
}

TEST_F(TimelineWidgetTest, RowOfADeletedComponentIsNeverDrawn) {
  ProjectContext* project = AddProject("P");
  AnimatedComponent* component = AddComponent(project, "C");
  SetKey(component, &component->level, 100, 1.0f);
  shown_project_ = project;
  Sequence& sequence = MakeSequence(2.0f);
  harness_.Frame();
  ASSERT_EQ(sequence.rows.size(), 2u);

  // Deleted between two frames: the next rebuild leaves it out before anything draws.
  auto& components = project->root->components;
  components.erase(std::find(components.begin(), components.end(), component));
  delete component;
  harness_.MoveTo(ImVec2(400, 68));
  harness_.Frames(2);
  EXPECT_EQ(sequence.rows.size(), 1u);
  EXPECT_EQ(sequence.componentRows.count(component), 1u);  // the row map keeps its entry
}

// The keyframe lines: project P (row 0) and its component C (row 1, expanded). At zoom z
// and first frame 0 the row area runs from 300 + z/2 to 300 + 301.5 z; the first line
// from y 61 to 75.
class KeyframeRowsTest : public TimelineWidgetTest {
 protected:
  void Build(float zoom, std::initializer_list<int> frames) {
    project_ = AddProject("P");
    component_ = AddComponent(project_, "C");
    for (int frame : frames) SetKey(component_, &component_->level, frame, static_cast<float>(frame));
    shown_project_ = project_;
    zoom_ = zoom;
    MakeSequence(zoom);
    harness_.Frame();
  }
  float KeyX(int frame) const {
    const float left = 300.0f + 0.5f * zoom_;
    const float right = 300.0f + 301.5f * zoom_;
    return left + (right - left) * static_cast<float>(frame) / 300.0f;
  }
  // A point on the keyframe, on line n, less than a frame right of where it starts (the
  // toolkit rounds the mouse position down to whole pixels).
  ImVec2 At(int frame, int line = 0) const { return ImVec2(std::floor(KeyX(frame)) + 1.0f, 68.0f + 14.0f * line); }
  std::vector<std::pair<Cvar*, int>>& Selection() { return Sequencer::GetSequence().selectedKeyframes; }
  KeyframeTrack& Track(Cvar& variable) { return *Sequencer::FindTrack(&variable); }

  ProjectContext* project_ = nullptr;
  AnimatedComponent* component_ = nullptr;
  float zoom_ = 0.0f;
};

TEST_F(KeyframeRowsTest, KeysAtTheFirstAndLastFrameSitOnTheRowAreasEdges) {
  Build(5.0f, {0, 300});
  const std::set<int> xs = xs_of(Vertices(kKeyColour));
  const float left = 302.5f;
  const float right = 300.0f + 301.5f * 5.0f;
  EXPECT_EQ(xs, (std::set<int>{static_cast<int>(std::lround((left - 2) * 100)), static_cast<int>(std::lround((left + 2) * 100)),
                               static_cast<int>(std::lround((right - 2) * 100)),
                               static_cast<int>(std::lround((right + 2) * 100))}));
}

TEST_F(KeyframeRowsTest, ClicksSelectAndShiftDragMovesTheSelection) {
  // 5.4 pixels per frame: what Ctrl over the rows settles on for 300 frames in 1620 pixels.
  Build(5.4f, {60, 120, 200});
  Cvar* level = &component_->level;
  Sequence& sequence = Sequencer::GetSequence();

  harness_.Click(At(120));
  EXPECT_EQ(Selection(), (std::vector<std::pair<Cvar*, int>>{{level, 2}}));
  EXPECT_FALSE(sequence.dragging);

  Hold(kModCtrl);
  harness_.Click(At(200));
  Hold(0);
  EXPECT_EQ(Selection(), (std::vector<std::pair<Cvar*, int>>{{level, 2}, {level, 3}}));

  // A plain click keeps only the clicked key.
  harness_.Click(At(120));
  EXPECT_EQ(Selection(), (std::vector<std::pair<Cvar*, int>>{{level, 2}}));
  Hold(kModCtrl);
  harness_.Click(At(200));
  harness_.Click(At(60));
  harness_.Click(At(60));  // Ctrl removes it again
  Hold(0);
  EXPECT_EQ(Selection(), (std::vector<std::pair<Cvar*, int>>{{level, 2}, {level, 3}}));

  // Shift + drag of 120 by 30 frames moves the selection, keeping it.
  Hold(kModShift);
  harness_.MoveTo(At(120));
  harness_.Press();
  for (int frame : {125, 135, 142, 150}) harness_.MoveTo(At(frame));
  EXPECT_TRUE(sequence.dragging);
  EXPECT_EQ(sequence.dragStartFrame, 120);
  EXPECT_EQ(sequence.dragFrame, 150);
  EXPECT_EQ(keyframe_rows::drag_label(sequence.dragStartFrame, sequence.dragFrame), "[120->150]");
  EXPECT_EQ(frames_of(*level), (std::vector<int>{60, 150, 230}));
  harness_.Release();
  Hold(0);
  EXPECT_FALSE(sequence.dragging);
  EXPECT_EQ(Selection(), (std::vector<std::pair<Cvar*, int>>{{level, 2}, {level, 3}}));

  // Delete over the row removes the selected keys.
  harness_.MoveTo(At(100));
  harness_.Key(GLFW_KEY_DELETE);
  EXPECT_EQ(frames_of(*level), std::vector<int>{60});
  EXPECT_TRUE(Selection().empty());

  // A click on empty timeline empties the selection, once the rows are drawn.
  harness_.Click(At(60));
  ASSERT_EQ(Selection().size(), 1u);
  harness_.MoveTo(At(250));
  harness_.Press();
  EXPECT_TRUE(Selection().empty());
  harness_.Release();
  harness_.Key(GLFW_KEY_DELETE);
  EXPECT_EQ(frames_of(*level), std::vector<int>{60});
}

TEST_F(KeyframeRowsTest, DragGuideFindsTheNearestOtherKey) {
  Build(5.0f, {100, 120});
  SetKey(component_, &component_->position, 120, 1.0f);
  SetKey(component_, &component_->position, 300, 1.0f);
  // level 100, 120; position 120, 300 (tree order: level first).
  const std::pair<int, int> rows[] = {{120, 120}, {110, 100}, {300, 120}, {0, 100}, {1000, 300}, {-50, 100}};
  for (const auto& [frame, nearest] : rows) EXPECT_EQ(Sequencer::NearestKeyframeFrame(frame), nearest) << frame;

  ProjectContext* empty = AddProject("Empty");
  AnimatedComponent* lone = AddComponent(empty, "Lone");
  SetKey(lone, &lone->level, 50, 1.0f);
  EXPECT_EQ(Sequencer::NearestKeyframeFrame(50), -1);  // only itself
  EXPECT_EQ(Sequencer::NearestKeyframeFrame(40), 50);
}

TEST_F(KeyframeRowsTest, PopupSetsAndClearsEaseFlagsOfTheSelection) {
  Build(5.0f, {0, 100, 200});
  Cvar* level = &component_->level;
  harness_.Click(At(100));
  harness_.Click(At(100), 1);
  // A selection entry whose keyframe is gone acts on nothing (not on frame 0's key).
  Selection().push_back({level, 99});

  struct Row {
    int item;
    bool ease_in;
    bool ease_out;
  };
  const Row rows[] = {{0, true, false}, {2, true, true}, {1, false, true}, {3, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.item);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty()) harness_.Click(At(100), 1);
    harness_.Frame();  // a new popup takes its size in its second frame
    ASSERT_FALSE(g.OpenPopupStack.empty());
    ImGuiWindow* popup = g.OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    const float item_height = popup->Size.y / 4.0f;
    harness_.Click(ImVec2(popup->Pos.x + popup->Size.x / 2, popup->Pos.y + item_height * (row.item + 0.5f)));
    EXPECT_TRUE(g.OpenPopupStack.empty());
    const KeyframeTrack& track = Track(*level);
    EXPECT_EQ(track.keyframes[1].easeIn, row.ease_in);
    EXPECT_EQ(track.keyframes[1].easeOut, row.ease_out);
    EXPECT_FALSE(track.keyframes[0].easeIn || track.keyframes[0].easeOut);
    EXPECT_FALSE(track.keyframes[2].easeIn || track.keyframes[2].easeOut);
    EXPECT_EQ(Selection().size(), 2u);
  }
}

TEST_F(KeyframeRowsTest, LegendSwitchesCycleTheTracksFlags) {
  Build(5.0f, {100});
  KeyframeTrack& track = Track(component_->level);
  // Line 0: value evaluation box at x 190..200, interpolation box at 205..215.
  const ImVec2 interpolation(210, 68);
  struct Step {
    bool interpolated;
    bool linear;
  };
  // New track: Spline; then Linear, None, Spline again.
  const Step cycle[] = {{false, true}, {false, false}, {true, false}};
  EXPECT_TRUE(track.interpolated && !track.linear);
  for (const Step& step : cycle) {
    harness_.Click(interpolation);
    EXPECT_EQ(track.interpolated, step.interpolated);
    EXPECT_EQ(track.linear, step.linear);
  }
  track.linear = true;  // both set: next is Linear
  harness_.Click(interpolation);
  EXPECT_FALSE(track.interpolated);
  EXPECT_TRUE(track.linear);

  harness_.Click(ImVec2(195, 68));
  EXPECT_FALSE(track.active);
  harness_.Click(ImVec2(195, 68));
  EXPECT_TRUE(track.active);
}

TEST_F(KeyframeRowsTest, SphericalSwitchOnlyForRotation) {
  Build(5.0f, {100});
  SetKey(component_, &component_->position, 100, 1.0f);
  SetKey(component_, &component_->rotation, 100, 1.0f);
  component_->position.name = "rotations";  // begins with the word, is not it
  harness_.Frame();
  // Lines: level (0), position (1), rotation (2); the circle's box at x 220..230.
  harness_.Click(ImVec2(225, 68 + 14 * 2));
  EXPECT_TRUE(Track(component_->rotation).spherical);
  harness_.Click(ImVec2(225, 68 + 14 * 1));
  EXPECT_FALSE(Track(component_->position).spherical);
  harness_.Click(ImVec2(225, 68 + 14 * 2));
  EXPECT_FALSE(Track(component_->rotation).spherical);
  component_->position.name = "position";
}

TEST_F(KeyframeRowsTest, ComponentBoxSelectsAndAnnounces) {
  Build(5.0f, {100});
  AnimatedComponent* other = AddComponent(project_, "D");
  SetKey(other, &other->level, 100, 1.0f);
  other->selected = true;
  harness_.Frame();
  RecordingSelectionListener listener;
  // Row 1 (C) box from (10, 61) to (21, 74).
  const ImVec2 box(15, 67);

  harness_.Click(box);
  ASSERT_NE(component_->uuid, 0u);
  ASSERT_NE(other->uuid, 0u);
  EXPECT_TRUE(component_->selected);
  EXPECT_FALSE(other->selected);
  using Calls = std::vector<std::pair<uint64_t, bool>>;
  EXPECT_EQ(listener.calls, (Calls{{other->uuid, false}, {component_->uuid, true}}));

  struct Row {
    int mods;
    bool selected;
  };
  const Row rows[] = {{kModCtrl, false}, {kModCtrl, true}, {kModShift, true}, {kModShift, true}};
  for (const Row& row : rows) {
    listener.calls.clear();
    Hold(row.mods);
    harness_.Click(box);
    Hold(0);
    EXPECT_EQ(component_->selected, row.selected) << row.mods;
    EXPECT_EQ(listener.calls, (Calls{{component_->uuid, row.selected}})) << row.mods;
  }
}

TEST_F(KeyframeRowsTest, CompactRowsTickOnlyKeysInsideARange) {
  Build(5.0f, {50, 150, 250});
  Sequencer::GetComponentRow(component_)->expanded = false;
  Sequencer::GetProjectRow(project_)->ranges = {{0, 100}, {200, 300}};
  harness_.Frame();
  // 4-pixel lines centred half a pixel right of the key's x.
  std::set<int> centres;
  const std::vector<ImVec2> vertices = Vertices(kCompactTick);
  for (const ImVec2& v : vertices) centres.insert(static_cast<int>(std::lround(v.x * 10)));
  const auto tenth = [](float x) { return static_cast<int>(std::lround(x * 10)); };
  EXPECT_EQ(centres, (std::set<int>{tenth(KeyX(50) + 0.5f - 2), tenth(KeyX(50) + 0.5f + 2),
                                    tenth(KeyX(250) + 0.5f - 2), tenth(KeyX(250) + 0.5f + 2)}));
}
