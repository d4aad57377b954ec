// The "Node Configuration Editor" listing 64 components of 40 variables each (floats,
// integers, booleans, 3-vectors, colours, choices, texture names and texts, five of
// each), beside its floor in the same run: the same window and child region holding
// 64 x 40 plain DragFloat widgets. Each iteration is one user-interface frame (new
// frame, the window, render), so the toolkit's clipping of rows outside the view counts
// as it does for a person. "ratio_to_dragfloat" alternates the two frames in every
// iteration; the window should stay within 2x of its floor.
//
//   build/bench/component_variables_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_ui_context.h"
#include "editor/properties/component_variables_window.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "timeline/sequencer.h"

namespace {

constexpr int kComponents = 64;
constexpr int kVariables = 40;
const char* const kChoices[] = {"one", "two", "three", nullptr};

class BenchComponent : public EngineComponent {
 public:
  explicit BenchComponent(const std::string& name) : EngineComponent(114, name), node_(name, nullptr) {
    node_.owner = this;
    ScopedCvarBranch branch(&node_);
    const float zero[4] = {0, 0, 0, 1};
    for (int i = 0; i < kVariables; ++i) {
      Cvar* v = &variables_[i];
      const std::string id = "var " + std::to_string(i);
      switch (i % 8) {
        case 0: CvarTreeRegisterFloat(v, id, 0.5f, 0.0f, 1.0f); break;
        case 1: CvarTreeRegisterInt(v, id, i); break;
        case 2: CvarTreeRegisterBool(v, id, 1.0f); break;
        case 3: CvarTreeRegisterVec3(v, id, zero); break;
        case 4: CvarTreeRegisterColor(v, id, zero); break;
        case 5: CvarTreeRegisterChoice(v, id, kChoices, 1); break;
        case 6: CvarTreeRegisterResource(v, id, "tex 3", PinTypeTexture); break;
        default: CvarTreeRegisterText(v, id, "text"); v->multiline = false; break;
      }
    }
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

 private:
  CvarTreeNode node_;
  std::array<Cvar, kVariables> variables_;
};

struct InspectorBench {
  ImGuiContext* context = nullptr;
  ProjectContext* project = nullptr;
  std::vector<std::unique_ptr<TextureResource>> textures;
  float floor_values[kComponents * kVariables] = {};

  InspectorBench() {
    context = bench::make_ui_context();
    project = ProjectContext::Create("bench");
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
    for (int i = 0; i < 8; ++i) {
      auto texture = std::make_unique<TextureResource>();
      texture->type = PinTypeTexture;
      texture->name = "tex " + std::to_string(i);
      CurrentRegistry->Insert(texture->name, texture.get());
      textures.push_back(std::move(texture));
    }
    for (int i = 0; i < kComponents; ++i) {
      auto* component = new BenchComponent("component " + std::to_string(i));
      CurrentRoot->AddComponent(component);
      ui_pinned_components().insert({project, component->uuid});
    }
    Sequencer::GetSequence();
    for (int i = 0; i < 3; ++i) Window();
    for (int i = 0; i < 3; ++i) Floor();
  }
  ~InspectorBench() { ImGui::DestroyContext(context); }

  template <typename Ui>
  void Frame(Ui&& ui) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(900, 1000), ImGuiCond_Always);
    ui();
    ImGui::Render();
  }
  void Window() { Frame([] { ui_draw_node_configuration_editor(); }); }
  void Floor() {
    Frame([this] {
      ImGui::Begin("Node Configuration Editor");
      ImGui::BeginChild("NodeConfigurationEditor");
      for (int i = 0; i < kComponents * kVariables; ++i) {
        ImGui::PushID(i);
        ImGui::DragFloat("value", &floor_values[i]);
        ImGui::PopID();
      }
      ImGui::EndChild();
      ImGui::End();
    });
  }
};

InspectorBench& Bench() {
  static InspectorBench bench;
  return bench;
}

void BM_InspectorWindow(benchmark::State& state) {
  InspectorBench& bench = Bench();
  for (auto _ : state) bench.Window();
}
BENCHMARK(BM_InspectorWindow)->Unit(benchmark::kMicrosecond);

void BM_DragFloat_Floor(benchmark::State& state) {
  InspectorBench& bench = Bench();
  for (auto _ : state) bench.Floor();
}
BENCHMARK(BM_DragFloat_Floor)->Unit(benchmark::kMicrosecond);

// Both frames in every iteration, timed apart, so drift on a busy machine hits both.
void BM_InspectorOverFloor(benchmark::State& state) {
  InspectorBench& bench = Bench();
  using Clock = std::chrono::steady_clock;
  double window = 0.0, floor = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bench.Window();
    const auto t1 = Clock::now();
    bench.Floor();
    const auto t2 = Clock::now();
    window += std::chrono::duration<double>(t1 - t0).count();
    floor += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio_to_dragfloat"] = floor > 0.0 ? window / floor : 0.0;
}
BENCHMARK(BM_InspectorOverFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
