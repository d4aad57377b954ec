// The "Simple node editor" window's frame over a project graph of 300 and of 3,000
// components, each with two inputs linked from earlier components (two links each): the
// look-ups, nodes, pins, links, canvas events and selection of one frame, the whole
// graph in view (zoom 0.25), the mouse over it, nothing selected. The frame should
// grow with the graph, not with its square: ten times the components should cost at
// most fifteen times the time ("time_per_component" should stay within 1.5x).
//
//   build/bench/node_editor_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>

#include "bench_ui_context.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"

namespace {

constexpr int kColumns = 60;
constexpr float kSpacingX = 200.0f;
constexpr float kSpacingY = 140.0f;

// Two inputs of one link each, one value output, a variables node (so its title is
// coloured as components' are).
class BenchComponent : public EngineComponent {
 public:
  explicit BenchComponent(const std::string& name) : EngineComponent(114, name), node_(name, nullptr) {
    declared_inputs.push_back(new InputPin("first", {PinTypeValue}, false));
    declared_inputs.push_back(new InputPin("second", {PinTypeValue}, true));
    out = AddOutputPin("value", PinTypeValue);
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

  OutputPin* out;

 private:
  CvarTreeNode node_;
};

struct Graph {
  ImGuiContext* ui = nullptr;
  ProjectContext* project = nullptr;
  std::unique_ptr<UI::NodeEditor> editor;

  explicit Graph(int count) {
    ui = bench::make_ui_context();
    ImGui::GetIO().MousePos = ImVec2(900, 500);
    NodeCanvas::Initialize();
    project = ProjectContext::Create("bench" + std::to_string(count));
    ProjectContext::MakeCurrent(project);
    std::vector<BenchComponent*> components;
    for (int i = 0; i < count; ++i) {
      auto* component = new BenchComponent("c" + std::to_string(i));
      component->uuid = uuid_generate();
      component->node_position[0] = static_cast<float>(i % kColumns) * kSpacingX;
      component->node_position[1] = static_cast<float>(i / kColumns) * kSpacingY;
      components.push_back(component);
      project->root->AddComponent(component);
    }
    for (int i = 0; i < count; ++i) {
      components[i]->all_inputs[0]->connections.push_back(components[(i + count - 1) % count]->out->id);
      components[i]->all_inputs[1]->connections.push_back(components[(i + count - 7) % count]->out->id);
    }
    editor = std::make_unique<UI::NodeEditor>();
    Frame();
    editor->CanvasContext(project)->zoom = 0.25f;
    for (int i = 0; i < 3; ++i) Frame();
  }
  ~Graph() {
    editor.reset();
    NodeCanvas::Shutdown();
    ImGui::DestroyContext(ui);
    project_contexts_reset_for_tests();
  }
  void Frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize, ImGuiCond_Always);
    editor->Draw();
    ImGui::Render();
  }
};

void BM_NodeEditorFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Graph graph(count);
  for (auto _ : state) {
    graph.Frame();
    benchmark::ClobberMemory();
  }
  state.counters["components"] = count;
  state.counters["time_per_component"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_NodeEditorFrame)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
