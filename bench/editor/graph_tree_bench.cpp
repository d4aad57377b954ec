// The "Graph Tree Manager" window's frame over a project graph of 300 and of 3,000
// components spread over 50 groups (a tree four levels deep), every group open, every
// component's node on the current canvas, the window filling the display: the counts,
// labels, buttons and rows of one frame. Beside it, the same group nodes and rows drawn
// with the toolkit's own calls from labels made once (the frame's floor). The window
// should grow with the graph: ten times the components should cost at most fifteen times
// the time ("time_per_component" within 1.5x between the two sizes).
//
//   build/bench/graph_tree_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_ui_context.h"
#include "editor/canvas/node_canvas.h"
#include "editor/managers/graph_tree_manager.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"

namespace {

constexpr int kGroups = 50;
constexpr int kFanOut = 7;  // children per group: 50 groups make four levels

class BenchComponent : public EngineComponent {
 public:
  explicit BenchComponent(const std::string& name) : EngineComponent(114, name), node_(name, nullptr) {}
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

 private:
  CvarTreeNode node_;
};

struct Tree {
  ImGuiContext* ui = nullptr;
  ProjectContext* project = nullptr;
  UI::GraphTreeManager manager;
  std::vector<ComponentGroup*> groups;
  // The floor's labels, in drawing order: a group's node, then its rows after its children.
  std::vector<std::string> group_labels;
  std::vector<std::vector<std::string>> row_labels;
  std::vector<std::vector<size_t>> children;

  explicit Tree(int count) {
    ui = bench::make_ui_context();
    ImGui::GetIO().MousePos = ImVec2(900, 500);
    NodeCanvas::Initialize();
    project = ProjectContext::Create("tree" + std::to_string(count));
    ProjectContext::MakeCurrent(project);
    groups.push_back(project->root.get());
    children.resize(kGroups);
    for (int i = 1; i < kGroups; ++i) {
      const size_t parent = static_cast<size_t>((i - 1) / kFanOut);
      groups.push_back(groups[parent]->AddGroup("group " + std::to_string(i)));
      children[parent].push_back(static_cast<size_t>(i));
    }
    for (int i = 0; i < count; ++i) {
      auto* component = new BenchComponent("component " + std::to_string(i));
      component->uuid = uuid_generate();
      component->selected = i % 5 == 0;
      groups[static_cast<size_t>(i % kGroups)]->AddComponent(component);
      NodeCanvas::SetNodePos(component->instance_id, static_cast<float>(i % 60) * 200.0f,
                             static_cast<float>(i / 60) * 140.0f);
    }
    for (ComponentGroup* group : groups) {
      group_labels.push_back(group->name + " [C:" + std::to_string(group->components.size()) + "]");
      std::vector<std::string> rows;
      for (EngineComponent* component : group->components) {
        rows.push_back("- " + component->name + " [ModifierFactorInstanceID][ID:1][0.00, 0.00]##" +
                       std::to_string(component->uuid));
      }
      row_labels.push_back(std::move(rows));
    }
    Frame();
    ImGui::NewFrame();
    ImGui::SetWindowSize("Graph Tree Manager", ImGui::GetIO().DisplaySize);
    ImGui::SetWindowPos("Graph Tree Manager", ImVec2(0, 0));
    ImGui::Render();
    for (int i = 0; i < 3; ++i) Frame();
  }
  ~Tree() {
    NodeCanvas::Shutdown();
    ImGui::DestroyContext(ui);
    project_contexts_reset_for_tests();
  }
  void Frame() {
    ImGui::NewFrame();
    manager.Draw();
    ImGui::Render();
  }

  void FloorGroup(size_t index) {
    if (!ImGui::TreeNodeEx(group_labels[index].c_str(), ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_DefaultOpen))
      return;
    for (size_t child : children[index]) FloorGroup(child);
    for (const std::string& row : row_labels[index]) ImGui::Selectable(row.c_str(), false);
    ImGui::TreePop();
  }
  void FloorFrame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("Floor");
    ImGui::BeginChild("Rows");
    FloorGroup(0);
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
  }
};

void Counters(benchmark::State& state, int count) {
  state.counters["components"] = count;
  state.counters["time_per_component"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GraphTreeFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Tree tree(count);
  for (auto _ : state) {
    tree.Frame();
    benchmark::ClobberMemory();
  }
  Counters(state, count);
}

void BM_GraphTreeFloor(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Tree tree(count);
  for (auto _ : state) {
    tree.FloorFrame();
    benchmark::ClobberMemory();
  }
  Counters(state, count);
}

}  // namespace

BENCHMARK(BM_GraphTreeFrame)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphTreeFloor)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
