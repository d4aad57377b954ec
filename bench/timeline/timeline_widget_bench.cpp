// One frame of the timeline widget with 40 expanded component rows holding 20,000
// keyframes between them (500 on one variable of each), over a 20,000-frame timeline
// shown whole in a 1920-pixel window.
// - Frame/20000/1 has every keyframe selected (as the sequencer's bracket keys select
//   them), Frame/20000/0 none: the selected test of each drawn key must not grow with
//   the selection, so the two stay within 1.5 times of each other.
// - Frame/2000/0 is the same frame with a tenth of the keyframes: ten times the keys
//   should cost at most twelve times as much.
// - Ranges/N/0: one frame of a project whose row holds N ranges (5 frames long, one
//   every 10 frames) with two keyframed components listed under it (one expanded, one
//   collapsed) keyed inside every range, the view 1620 pixels at 0.3 pixels a frame in
//   the middle of the timeline: about 540 ranges a row show whatever N is, so
//   Ranges/1000000/0 should cost about what Ranges/1000/0 costs. Ranges/N/1 moves one
//   range before every frame, as a drag does, so the frame rebuilds the row's index of
//   ranges. Counters: the ranges and keyframes the frame looked at.
// - KeyDrag/N: a frame of a keyframe drag with every one of N keyframes (the 40 rows of
//   Frame/N) selected and moved by the mouse: ten times the keys should cost about ten
//   times as much (each step finds the selected keys through one table per track).
// Each iteration is a whole user-interface frame (new frame, the rows rebuilt as the
// sequencer window does, the widget, render); the mouse is outside the window.
// Run by hand: build/bench/timeline_widget_bench
#include <benchmark/benchmark.h>

#include <cfloat>
#include <string>
#include <vector>

#include "bench_ui_context.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "system/log.h"
#include "timeline/sequencer.h"
#include "timeline/timeline_widget.h"

namespace {

constexpr int kRows = 40;
constexpr int kFrames = 20000;

class KeyedComponent : public EngineComponent {
 public:
  explicit KeyedComponent(const std::string& name) : EngineComponent(114, name), node_(name, nullptr) {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterFloat(&amount, "amount", 0.5f, 0, 1);
    node_.owner = this;
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void VariableChanged(Cvar*) override {}

  Cvar amount;

 private:
  CvarTreeNode node_;
};

// One project of 40 components, `keys` keyframes spread evenly over them and over the
// timeline, ids numbered as the editor numbers them; every key selected when asked.
ProjectContext* make_project(int keys, bool select_all) {
  log_set_verbose(false);
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
  ProjectContext* project = ProjectContext::Create("P");
  ProjectList.push_back(project);
  ProjectContext::MakeCurrent(project);
  Sequence& sequence = Sequencer::GetSequence();
  sequence.frameCount = kFrames;
  sequence.viewZoom = 1620.0f / kFrames;
  Sequencer::GetProjectRow(project)->ranges = {{0, kFrames}};
  const int per_row = keys / kRows;
  for (int r = 0; r < kRows; ++r) {
    auto* component = new KeyedComponent("c" + std::to_string(r));
    project->root->AddComponent(component);
    for (int k = 0; k < per_row; ++k) {
      const float value[4] = {static_cast<float>(k), 0, 0, 0};
      Sequencer::SetKeyframe(component, &component->amount, (k * kRows + r) * (kFrames / keys), value);
    }
    std::vector<Keyframe>& track = Sequencer::GetTrack(&component->amount).keyframes;
    for (size_t k = 0; k < track.size(); ++k) {
      track[k].id = static_cast<int32_t>(k + 1);
      if (select_all) sequence.selectedKeyframes.emplace_back(&component->amount, track[k].id);
    }
  }
  return project;
}

void draw_frame(ProjectContext* project) {
  Sequence& sequence = Sequencer::GetSequence();
  ImGui::NewFrame();
  sequence.RebuildRows(project);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1920, 1080));
  ImGui::Begin("Timeline", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  ImSequencer::DrawTimeline(&sequence, &sequence.currentFrame, &sequence.expanded, &sequence.selectedRow,
                            &sequence.selectedRange, &sequence.viewFirstFrame, &sequence.viewZoom);
  ImGui::End();
  ImGui::Render();
}

void Frame(benchmark::State& state) {
  ImGuiContext* context = bench::make_ui_context();
  ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  timeline_widget::reset_for_tests();
  ProjectContext* project = make_project(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (int i = 0; i < 3; ++i) draw_frame(project);  // settle the layout and the zoom
  size_t vertices = 0;
  for (auto _ : state) {
    draw_frame(project);
    vertices = static_cast<size_t>(ImGui::GetDrawData()->TotalVtxCount);
  }
  state.counters["keys"] = static_cast<double>(state.range(0));
  state.counters["selected"] = static_cast<double>(Sequencer::GetSequence().selectedKeyframes.size());
  state.counters["vertices"] = static_cast<double>(vertices);
  ImGui::DestroyContext(context);
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
}

// One project of `ranges` ranges and two components keyed in each of them.
ProjectContext* make_ranges_project(int ranges) {
  log_set_verbose(false);
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
  ProjectContext* project = ProjectContext::Create("P");
  ProjectList.push_back(project);
  ProjectContext::MakeCurrent(project);
  Sequence& sequence = Sequencer::GetSequence();
  sequence.frameCount = 10 * ranges;
  sequence.viewZoom = 0.3f;
  sequence.viewFirstFrame = 5 * ranges;
  std::vector<FrameRange> list;
  std::vector<Keyframe> keys;
  for (int k = 0; k < ranges; ++k) {
    list.push_back({10 * k, 10 * k + 5});
    Keyframe key;
    key.frame = 10 * k + 2;
    keys.push_back(key);
  }
  Sequencer::GetProjectRow(project)->ranges = std::move(list);
  for (int c = 0; c < 2; ++c) {
    auto* component = new KeyedComponent("c" + std::to_string(c));
    project->root->AddComponent(component);
    Sequencer::SetKeyframes(component, &component->amount, keys);
    Sequencer::GetComponentRow(component)->expanded = c == 0;
  }
  return project;
}

void Ranges(benchmark::State& state) {
  ImGuiContext* context = bench::make_ui_context();
  ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  timeline_widget::reset_for_tests();
  const int ranges = static_cast<int>(state.range(0));
  const bool drag = state.range(1) != 0;
  ProjectContext* project = make_ranges_project(ranges);
  Sequence& sequence = Sequencer::GetSequence();
  for (int i = 0; i < 3; ++i) draw_frame(project);  // settle the layout and the zoom
  int moved = 0;
  for (auto _ : state) {
    if (drag) sequence.SetRangeStart(0, ranges / 2, 10 * (ranges / 2) - (++moved & 1));
    draw_frame(project);
  }
  state.counters["ranges_looked_at"] = static_cast<double>(timeline_widget::frame_work().ranges);
  state.counters["keys_looked_at"] = static_cast<double>(timeline_widget::frame_work().keyframes);
  ImGui::DestroyContext(context);
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
}

void select_every_key(ProjectContext* project) {
  Sequence& sequence = Sequencer::GetSequence();
  sequence.selectedKeyframes.clear();
  for (EngineComponent* component : project->root->components) {
    auto* keyed = static_cast<KeyedComponent*>(component);
    std::vector<Keyframe>& track = Sequencer::GetTrack(&keyed->amount).keyframes;
    for (size_t k = 0; k < track.size(); ++k) {
      track[k].id = static_cast<int32_t>(k + 1);
      sequence.selectedKeyframes.emplace_back(&keyed->amount, track[k].id);
    }
  }
}

void KeyDrag(benchmark::State& state) {
  ImGuiContext* context = bench::make_ui_context();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  timeline_widget::reset_for_tests();
  ProjectContext* project = make_project(static_cast<int>(state.range(0)), false);
  for (int i = 0; i < 3; ++i) draw_frame(project);
  // The button goes down on the first component's keyframe line (the press selects the
  // key under it and starts the drag); then every key is selected, as "]" twice does.
  io.MousePos = ImVec2(1000, 80);
  io.MouseDown[0] = true;
  for (int i = 0; i < 2; ++i) draw_frame(project);
  select_every_key(project);
  Sequence& sequence = Sequencer::GetSequence();
  sequence.clickClearsSelection = false;
  sequence.dragging = true;
  sequence.dragAnchor[0] = io.MousePos.x;
  for (auto _ : state) {
    io.MousePos.x = io.MousePos.x == 1000.0f ? 1010.0f : 1000.0f;  // about 120 frames each way
    draw_frame(project);
  }
  io.MousePos.x = 1010.0f;
  draw_frame(project);
  state.counters["selected"] = static_cast<double>(sequence.selectedKeyframes.size());
  // Moved every step: the first key of the first row is off its frame after an odd count.
  auto* first = static_cast<KeyedComponent*>(project->root->components.front());
  state.counters["first_key_frame"] = static_cast<double>(Sequencer::GetTrack(&first->amount).keyframes.front().frame);
  io.MouseDown[0] = false;
  ImGui::DestroyContext(context);
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
}

}  // namespace

BENCHMARK(KeyDrag)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ranges)
    ->Args({1000, 0})
    ->Args({1000000, 0})
    ->Args({1000, 1})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Frame)->Args({20000, 0})->Args({20000, 1})->Args({2000, 0})->Args({2000, 1})->Unit(benchmark::kMicrosecond);
