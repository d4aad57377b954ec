// One editor frame of the "Sequencer" window (both lines of controls, the rows rebuilt,
// the timeline widget over 40 expanded component rows) with "]" held, so that every
// frame makes a bracket selection: the keys at the displayed frame (0), then, as they
// are all selected already, every keyframe from there on, renumbering every track.
// - Frame/2000/1 and Frame/20000/1: ten times the keys should cost at most twelve times
//   as much (the selection is built with one lookup per key, not a search of the
//   selection).
// - Frame/N/0 is the same frame without the key, the baseline of the selection's cost.
// Each iteration is a whole user-interface frame (new frame, the window, render) in a
// 1920 by 1080 window; the mouse is outside it and the timer reads a fixed time.
// Run by hand: build/bench/sequencer_window_bench
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cfloat>
#include <string>
#include <vector>

#include "bench_ui_context.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "system/log.h"
#include "system/timer.h"
#include "timeline/sequencer.h"
#include "timeline/sequencer_window.h"
#include "timeline/timeline_widget.h"

namespace {

constexpr int kRows = 40;
constexpr int kFrames = 20000;

int64_t fixed_counter() { return 1000000000; }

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

// One project of 40 components with `keys` keyframes spread evenly over them and over
// the timeline, the first at frame 0.
void make_project(int keys) {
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
  }
}

void draw_frame() {
  ImGui::NewFrame();
  ImGui::SetWindowPos("Sequencer", ImVec2(0, 0));
  ImGui::SetWindowSize("Sequencer", ImVec2(1920, 1080));
  ProjectContext* own = CurrentProject;
  ProjectContext::MakeCurrent(Sequencer::GetCurrentProject());
  bool open = true;
  SequencerWindow(&Sequencer::GetSequence(), "Sequencer", &open);
  ProjectContext::MakeCurrent(own);
  ImGui::Render();
}

void Frame(benchmark::State& state) {
  ImGuiContext* context = bench::make_ui_context();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  // A held key repeats in every frame.
  io.KeyRepeatDelay = 0.0001f;
  io.KeyRepeatRate = 0.0001f;
  sys_set_counter_source_for_tests(fixed_counter);
  System::Timer::timerResetForTests();
  System::Timer::timerInit();
  timeline_widget::reset_for_tests();
  make_project(static_cast<int>(state.range(0)));
  const bool bracket = state.range(1) != 0;
  io.KeysDown[GLFW_KEY_RIGHT_BRACKET] = bracket;
  for (int i = 0; i < 3; ++i) draw_frame();  // settle the layout, the zoom and the selection
  for (auto _ : state) draw_frame();
  state.counters["keys"] = static_cast<double>(state.range(0));
  state.counters["selected"] = static_cast<double>(Sequencer::GetSequence().selectedKeyframes.size());
  state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
  ImGui::DestroyContext(context);
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
  System::Timer::timerResetForTests();
  sys_set_counter_source_for_tests(nullptr);
}

}  // namespace

BENCHMARK(Frame)->Args({2000, 0})->Args({2000, 1})->Args({20000, 0})->Args({20000, 1})->Unit(benchmark::kMicrosecond);
