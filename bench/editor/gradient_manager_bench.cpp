// The "Gradient Manager" frame over 64 gradients, each iteration one user-interface frame
// (new frame, the window, render):
// - Idle: the first gradient open in the editor, the mouse still; nothing is rebaked.
// - EditingOneMark: the same frame while a mark of the edited gradient is dragged one
//   way and back by 2 px each frame, so every frame rewrites its stops, rebuilds the
//   caches and rebakes the gradient texture (64 rows, uploaded on the device).
// The idle frame should cost at most a third of the editing one.
//
//   build/bench/gradient_manager_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <fmt/format.h>

#include <string>

#include "bench_device.h"
#include "bench_ui_context.h"
#include "editor/properties/gradient_widget.h"
#include "editor/managers/gradient_manager.h"
#include "editor/ui_items.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"

namespace {

constexpr int kGradients = 64;
// Uploads of the 256 KB texture between two frame starts (the staging ring's share).
constexpr int kUploadsPerFrame = 16;

struct ManagerBench {
  ImGuiContext* context = nullptr;
  GradientManagerState state;
  ImVec2 mark;  // the dragged mark's centre

  ManagerBench() {
    bench::open_device();
    context = bench::make_ui_context();
    ProjectContext* project = ProjectContext::Create("bench");
    ProjectList = {project};
    ProjectContext::MakeCurrent(project);
    for (int i = 0; i < kGradients; ++i) {
      auto* gradient = new GradientData();
      gradient->interpolation = i % 2;
      const float k = static_cast<float>(i) / kGradients;
      gradient->entries = {{k, 0.2f, 0.9f, 1.0f, 0.0f}, {0.9f, k, 0.1f, 1.0f, 0.4f}, {0.1f, 0.8f, k, 1.0f, 1.0f}};
      add_gradient_resource(fmt::format("gradient {0:02}", i), gradient);
    }
    // The first gradient edited; the middle mark found through the item recorder.
    state.edited = static_cast<GradientResource*>(CurrentRegistry->resources.begin()->second)->gradient;
    UiItemRecorder recorder;
    ui_set_item_recorder(&recorder);
    for (int i = 0; i < 4; ++i) Frame();
    recorder.Clear();
    Frame();
    int marks = 0;
    for (const UiRecordedItem& item : recorder.Items()) {
      if (item.path.size() >= 5 && item.path.compare(item.path.size() - 5, 5, "/mark") == 0 && marks++ == 1) {
        mark = item.Center();
      }
    }
    ui_set_item_recorder(nullptr);
    bench::next_frame();
  }

  void Frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(700, 1000));
    ui_draw_gradient_manager(&state);
    ImGui::Render();
  }
};

ManagerBench& Bench() {
  static ManagerBench bench;
  return bench;
}

void Idle(benchmark::State& state) {
  ManagerBench& b = Bench();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(5, 5);
  io.MouseDown[0] = false;
  b.Frame();
  b.Frame();
  for (auto _ : state) b.Frame();
}

void EditingOneMark(benchmark::State& state) {
  ManagerBench& b = Bench();
  ImGuiIO& io = ImGui::GetIO();
  // Press on the mark, then move past the drag threshold.
  io.MousePos = b.mark;
  b.Frame();
  io.MouseDown[0] = true;
  b.Frame();
  const ImVec2 base(b.mark.x + 10, b.mark.y);
  io.MousePos = base;
  b.Frame();
  bench::next_frame();
  int frame = 0;
  int edits = 0;
  float last = b.state.edited->entries[1].position;
  for (auto _ : state) {
    io.MousePos = ImVec2(base.x + ((frame & 1) ? 2.0f : -2.0f), base.y);
    b.Frame();
    if (b.state.edited->entries[1].position != last) ++edits;
    last = b.state.edited->entries[1].position;
    if (++frame % kUploadsPerFrame == 0) {
      state.PauseTiming();
      bench::next_frame();
      state.ResumeTiming();
    }
  }
  // Back where the drag began, so the mark is where the next run presses.
  io.MousePos = b.mark;
  b.Frame();
  io.MouseDown[0] = false;
  b.Frame();
  bench::next_frame();
  // The share of the timed frames that edited the mark (1: every one).
  state.counters["edited_frames"] = static_cast<double>(edits) / static_cast<double>(frame);
}

BENCHMARK(Idle)->Unit(benchmark::kMicrosecond);
BENCHMARK(EditingOneMark)->Unit(benchmark::kMicrosecond);

}  // namespace
