// A long plain chain of multiplexers (the real component) from a source to a sink that
// is processed every frame, at two lengths, each beside the baseline of reading the
// graph once, in the same run:
// - Load/N: the graph's text parsed, built and resolved, as the project loader does it
//   (DeserializeComponents, adopt_loaded_graph, graph_post_load), its log lines included.
// - Frame/N: one processing of the graph (process_graph_frame): the sink pulls the
//   chain, every multiplexer forwards what the one before it publishes.
// - Read/N: one walk of the group tree through every component's pins and links.
// Twice the length should cost about twice as much in each row; Frame / Read is the
// figure of a frame's cost per what the graph holds (a search of the tree per link makes
// it grow with the length).
// Run: build/bench/bench_graph_chain (RelWithDebInfo build), by hand.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "components/framework/multiplexer_component.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/engine_component.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/value_output.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;

// The chain's ends, on the registry row "Null": an output that publishes a value and
// an input, processed every frame.
class End : public EngineComponent {
 public:
  explicit End(const std::string& name) : EngineComponent(component_type_find("Null"), name), value_(name) {
    declared_inputs.push_back(new InputPin("in", {PinTypeUntyped}, false));
    out_ = AddOutputPin("out", PinTypeValue);
    value_.values = {1.0f};
    out_->value = static_cast<Resource*>(&value_);
    RebuildPinLists();
  }
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  bool IsOnDemand() override { return false; }

 private:
  OutputPin* out_;
  ValueOutput value_;
};

EngineComponent* make_end(const std::string& name) { return new End(name); }

// "source" (output file id 10), multiplexers "m0" ... "m<length - 1>" (output file id
// 100 + i), each on "ec" taking the one before, and "sink" taking the last on "in".
std::string chain_text(int length) {
  std::string text = R"({"components": [{"type": "Null", "name": "source", "id": 1, "outputs": [{"id": 10}]})";
  int32_t before = 10;
  for (int i = 0; i < length; ++i) {
    text += fmt::format(
        R"(, {{"type": "Multiplexer", "name": "m{0}", "id": {1}, "outputs": [{{"id": {1}}}],
 "inputs": [{{"name": "ec", "outputs": [{2}]}}]}})",
        i, 100 + i, before);
    before = 100 + i;
  }
  text += fmt::format(R"(, {{"type": "Null", "name": "sink", "id": 2, "inputs": [{{"name": "in", "outputs": [{0}]}}]}}]}})",
                      before);
  return text;
}

void setup() {
  static const bool done = [] {
    log_set_verbose(false);
    const fs::path dir = fs::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "graph_chain";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);  // app_log.txt goes here
    multiplexer_component_init();
    component_type_set_factory_for_tests(component_type_find("Null"), make_end);
    return true;
  }();
  (void)done;
}

// A project holding the chain, loaded and resolved.
ProjectContext* load(const std::string& text, const std::string& name) {
  ProjectContext* project = ProjectContext::Create(name);
  ProjectContext::MakeCurrent(project);
  GraphManagerLoadState state;
  ComponentGroup* loaded = DeserializeComponents(&state, text);
  adopt_loaded_graph(project->root.get(), loaded);
  graph_post_load(&state, project->root.get());
  return project;
}

void BM_Load(benchmark::State& state) {
  setup();
  const std::string text = chain_text(static_cast<int>(state.range(0)));
  int run = 0;
  for (auto _ : state) {
    load(text, fmt::format("load_{0}", run++));
    state.PauseTiming();
    project_contexts_reset_for_tests();  // the components go
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Frame(benchmark::State& state) {
  setup();
  load(chain_text(static_cast<int>(state.range(0))), "frame");
  for (auto _ : state) {
    FrameRenderLists* none = nullptr;
    process_graph_frame(none, Timestep{});
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  project_contexts_reset_for_tests();
}

void BM_Read(benchmark::State& state) {
  setup();
  load(chain_text(static_cast<int>(state.range(0))), "read");
  for (auto _ : state) {
    int64_t seen = 0;
    for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
      for (const InputPin* pin : (*it)->all_inputs) {
        seen += pin->id;
        for (int32_t id : pin->connections) seen += id;
      }
      for (const OutputPin* pin : (*it)->all_outputs) seen += pin->id;
    }
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  project_contexts_reset_for_tests();
}

}  // namespace

BENCHMARK(BM_Load)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Frame)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond);
