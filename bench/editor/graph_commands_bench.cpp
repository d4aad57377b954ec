// "Delete With Inputs" on the last component of a chain of 300 and of 3,000 components
// (each fed by the one before it and, on a second input, by the one seven before: shared
// producers), which removes the whole chain: the upstream walk, the unlinking of every
// survivor's inputs, the groups' lists, the references the editor keeps. It should grow
// with the chain, not with its square: ten times the components at most fifteen times the
// time ("time_per_component" within 1.5x).
// Beside it, in the same run, the same chain removed one component at a time, each
// removal walking the whole graph (remove_component_from_graph per uuid): the shape that
// grows with the square.
//
//   build/bench/graph_commands_bench
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "editor/canvas/node_commands.h"
#include "editor/canvas/node_editor.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"

namespace {

class ChainComponent : public EngineComponent {
 public:
  explicit ChainComponent(const std::string& name) : EngineComponent(114, name), node_(name, nullptr) {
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

// The chain in a fresh project's root, with an unrelated consumer of every tenth link
// that survives; returns the chain's last component.
EngineComponent* build_chain(ProjectContext* project, int count) {
  std::vector<ChainComponent*> chain;
  for (int i = 0; i < count; ++i) {
    auto* component = new ChainComponent("c" + std::to_string(i));
    if (i > 0) component->all_inputs[0]->connections.push_back(chain[i - 1]->out->id);
    if (i >= 7) component->all_inputs[1]->connections.push_back(chain[i - 7]->out->id);
    chain.push_back(component);
    project->root->AddComponent(component);
  }
  for (int i = 0; i < count; i += 10) {
    auto* survivor = new ChainComponent("s" + std::to_string(i));
    survivor->all_inputs[1]->connections.push_back(chain[i]->out->id);
    project->root->AddComponent(survivor);
  }
  return chain.back();
}

ProjectContext* fresh_project(int count) {
  project_contexts_reset_for_tests();
  ProjectContext* project = ProjectContext::Create("bench" + std::to_string(count));
  ProjectContext::MakeCurrent(project);
  return project;
}

void set_counters(benchmark::State& state, int count) {
  state.counters["components"] = count;
  state.counters["time_per_component"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DeleteWithInputs(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  UI::NodeEditor editor;
  for (auto _ : state) {
    state.PauseTiming();
    ProjectContext* project = fresh_project(count);
    EngineComponent* last = build_chain(project, count);
    editor.selected_ids = {last->instance_id};
    state.ResumeTiming();
    ui_delete_selected(&editor, true);
    benchmark::DoNotOptimize(project->root->components.size());
  }
  set_counters(state, count);
  project_contexts_reset_for_tests();
}

void BM_RemoveOneAtATime(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ProjectContext* project = fresh_project(count);
    EngineComponent* last = build_chain(project, count);
    std::unordered_set<uint64_t> uuids;
    ui_collect_with_inputs(last, &uuids);
    state.ResumeTiming();
    for (uint64_t uuid : uuids) delete remove_component_from_graph(project->root.get(), uuid);
    benchmark::DoNotOptimize(project->root->components.size());
  }
  set_counters(state, count);
  project_contexts_reset_for_tests();
}

}  // namespace

BENCHMARK(BM_DeleteWithInputs)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveOneAtATime)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
