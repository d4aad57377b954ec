// Cost of a downstream search beside one plain walk of the group tree, in the same run,
// on a graph of 300 components: 60 chains of a factor, three vertex modifiers and a
// renderer, spread over the root group and four child groups.
// - Query/ChainHead: the renderers downstream of one chain's factor (one renderer).
// - Query/FanOut: a factor that also feeds the first modifier of ten chains (eleven
//   renderers).
// - Baseline/TreeWalk: one walk over every component's input links, comparing each with
//   the output id. The ratio Query / Baseline is the figure to watch (target: within 2x).
// Run: build/bench/bench_graph_queries (RelWithDebInfo build), by hand.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "components/framework/graph_queries.h"
#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"

namespace {

class Node : public EngineComponent {
 public:
  Node(const std::string& name, int32_t type) : EngineComponent(type, name) {
    declared_inputs.push_back(new InputPin("in", {PinTypeModifierFactor, PinTypeVertexModifier}, true));
    out = AddOutputPin("out", PinTypeVertexModifier);
    RebuildPinLists();
  }
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void Link(const Node* from) { all_inputs[0]->connections.push_back(from->out->id); }

  OutputPin* out;
};

constexpr int32_t kMeshRenderer = 1;
constexpr int32_t kVertexModifier = 70;
constexpr int32_t kFactor = 114;
constexpr int kChains = 60;

struct Graph {
  int32_t chain_head = 0;
  int32_t fan_out = 0;
};

const Graph& graph() {
  static const Graph built = [] {
    ProjectContext* project = ProjectContext::Create("bench");
    ProjectContext::MakeCurrent(project);
    std::vector<ComponentGroup*> groups = {project->root.get()};
    for (int i = 0; i < 4; ++i) groups.push_back(project->root->AddGroup("group" + std::to_string(i)));
    Graph graph;
    std::vector<Node*> first_modifiers;
    Node* fan = nullptr;
    for (int chain = 0; chain < kChains; ++chain) {
      ComponentGroup* group = groups[chain % groups.size()];
      auto* previous = new Node("F" + std::to_string(chain), kFactor);
      group->AddComponent(previous);
      if (chain == 0) graph.chain_head = previous->out->id;
      if (chain == 1) fan = previous;
      for (int step = 0; step < 3; ++step) {
        auto* modifier = new Node("V" + std::to_string(chain) + "_" + std::to_string(step), kVertexModifier);
        group->AddComponent(modifier);
        modifier->Link(previous);
        if (step == 0 && chain >= 10 && chain < 20) modifier->Link(fan);
        previous = modifier;
      }
      auto* renderer = new Node("R" + std::to_string(chain), kMeshRenderer);
      group->AddComponent(renderer);
      renderer->Link(previous);
    }
    graph.fan_out = fan->out->id;
    return graph;
  }();
  return built;
}

void run_query(benchmark::State& state, int32_t output_id) {
  std::vector<EngineComponent*> found;
  for (auto _ : state) {
    found.clear();
    find_downstream_components(renderer_type_filter(), output_id, found);
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["found"] = static_cast<double>(found.size());
}

void Query_ChainHead(benchmark::State& state) { run_query(state, graph().chain_head); }
void Query_FanOut(benchmark::State& state) { run_query(state, graph().fan_out); }

void Baseline_TreeWalk(benchmark::State& state) {
  const int32_t id = graph().chain_head;
  for (auto _ : state) {
    int matches = 0;
    for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it)
      for (const InputPin* pin : (*it)->all_inputs)
        for (int32_t connection : pin->connections) matches += connection == id;
    benchmark::DoNotOptimize(matches);
  }
}

BENCHMARK(Query_ChainHead);
BENCHMARK(Query_FanOut);
BENCHMARK(Baseline_TreeWalk);

}  // namespace
