#pragma once
// The timeline widget in the headless user-interface harness: one window filling the
// display from its top left corner, with no padding, spacing or borders, so a row's
// pixels follow from the widget's arithmetic alone (content top at y = 20, legend 300
// pixels wide). Anti-aliasing is off, so every rectangle and line is one quad whose
// vertices carry its colour. The UI rebuilds the rows for the project before drawing, as
// the sequencer window does, and keeps the widget's result of the last frame.
#include <imgui.h>

#include <cmath>
#include <vector>

#include "editor/ui_keys.h"
#include "support/hook_scope.h"
#include "support/ui_harness.h"
#include "timeline/hooks.h"
#include "timeline/keyframe_rows.h"
#include "timeline/timeline_widget.h"
#include "timeline_fixture.h"

class TimelineWidgetTest : public TimelineTest {
 protected:
  void SetUp() override {
    TimelineTest::SetUp();
    timeline_widget::reset_for_tests();
    hooks_.set(&TimelineHookTable::shift_held, ui_shift_held);
    ImGui::GetStyle().AntiAliasedLines = false;
    ImGui::GetStyle().AntiAliasedFill = false;
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
    harness_.SetUi([this] { Draw(); });
  }
  void TearDown() override {
    timeline_widget::reset_for_tests();
    TimelineTest::TearDown();
  }

  // The timeline's sequence, its zoom and first frame set before the widget's first call.
  Sequence& MakeSequence(float zoom, int frame_count = 300, int first_frame = 0) {
    Sequence& sequence = Sequencer::GetSequence();
    sequence.frameCount = frame_count;
    sequence.viewZoom = zoom;
    sequence.viewFirstFrame = first_frame;
    return sequence;
  }

  void Draw() {
    Sequence& sequence = Sequencer::GetSequence();
    if (shown_project_) sequence.RebuildRows(shown_project_);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(window_size_);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::Begin("Timeline", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    result_ = ImSequencer::DrawTimeline(&sequence, &sequence.currentFrame, &sequence.expanded, &sequence.selectedRow,
                                        &sequence.selectedRange, &sequence.viewFirstFrame, &sequence.viewZoom);
    ImGui::End();
    ImGui::PopStyleVar(5);
  }

  // Modifier keys held from the next frame on.
  void Hold(int mods) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = (mods & testsupport::kModCtrl) != 0;
    io.KeyShift = (mods & testsupport::kModShift) != 0;
    io.KeyAlt = (mods & testsupport::kModAlt) != 0;
  }

  // Every vertex of the last frame drawn in that colour.
  std::vector<ImVec2> Vertices(ImU32 colour) const {
    std::vector<ImVec2> found;
    const ImDrawData* data = harness_.DrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer) {
        if (vertex.col == colour) found.push_back(vertex.pos);
      }
    }
    return found;
  }
  // Whether the last frame drew a vertex of that colour at (x, y), within a hundredth.
  bool HasVertex(ImU32 colour, float x, float y) const {
    for (const ImVec2& v : Vertices(colour)) {
      if (std::fabs(v.x - x) < 0.01f && std::fabs(v.y - y) < 0.01f) return true;
    }
    return false;
  }

  testsupport::UiHarness harness_;
  testsupport::HookScope<TimelineHookTable> hooks_{TimelineHooks()};
  ImVec2 window_size_{1920, 600};
  ProjectContext* shown_project_ = nullptr;
  bool result_ = false;
};
