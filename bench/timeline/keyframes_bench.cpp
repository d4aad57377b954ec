// The keyframes' share of one frame: the frame driver renders two projects and calls
// ApplyKeyframes once for each (each call animates every project). Every component
// has one keyframed 3-vector among five variables, and the frame moves each frame, so
// every value changes and every component is told.
// - Frame/300 is the baseline; Frame/3000 has ten times the components and should cost
//   about ten times as much (the graph is walked once per project and call). Repeated
//   back to back, the 300 case runs from the processor's caches and the 3000 case does
//   not, which adds to the ratio what the hardware charges for the size.
// - ColdFrame/N is the same frame after the caches were flushed (outside the timed part),
//   as in the program, where rendering runs between two frames' keyframes.
// - UuidSearch/N is the lookup alone done the naive way, one graph search per keyframed
//   uuid, for comparison: it grows with the square of the components.
// Run by hand: build/bench/bench_keyframes
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "system/log.h"
#include "timeline/sequencer.h"

namespace {

class AnimatedComponent : public EngineComponent {
 public:
  explicit AnimatedComponent(const std::string& name) : EngineComponent(114, name), node_(name, nullptr) {
    ScopedCvarBranch branch(&node_);
    const float zero[3] = {0, 0, 0};
    CvarTreeRegisterFloat(&amount, "amount", 0.5f, 0, 1);
    CvarTreeRegisterVec3(&position, "position", zero);
    CvarTreeRegisterVec3(&rotation, "rotation", zero);
    CvarTreeRegisterVec3(&scale, "scale", zero);
    CvarTreeRegisterBool(&enabled, "enabled", 1.0f);
    node_.owner = this;
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void VariableChanged(Cvar*) override { ++changes; }

  Cvar amount, position, rotation, scale, enabled;
  int changes = 0;

 private:
  CvarTreeNode node_;
};

// Two projects of `count` components each, spread over ten groups, every position keyed
// at frames 0 and 1000.
void make_projects(int count) {
  log_set_verbose(false);
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
  for (const char* name : {"A", "B"}) {
    ProjectContext* project = ProjectContext::Create(name);
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
    std::vector<ComponentGroup*> groups;
    for (int g = 0; g < 10; ++g) groups.push_back(project->root->AddGroup("group" + std::to_string(g)));
    for (int i = 0; i < count; ++i) {
      auto* component = new AnimatedComponent("c" + std::to_string(i));
      groups[static_cast<size_t>(i % 10)]->AddComponent(component);
      const float from[4] = {0, 0, 0, 0};
      const float to[4] = {10, 20, 30, 0};
      Sequencer::SetKeyframe(component, &component->position, 0, from);
      Sequencer::SetKeyframe(component, &component->position, 1000, to);
    }
  }
  Sequencer::ExportVariables = true;
}

// One frame's keyframes per iteration, the caches flushed first (outside the timed
// part) when `cold`.
void frames(benchmark::State& state, bool cold) {
  make_projects(static_cast<int>(state.range(0)));
  // Larger than any cache level of the machine.
  std::vector<char> flush(cold ? size_t{64} << 20 : 0, 1);
  double t = 0.0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      for (size_t i = 0; i < flush.size(); i += 64) flush[i] = static_cast<char>(flush[i] + 1);
      benchmark::ClobberMemory();
      state.ResumeTiming();
    }
    t = t >= 999.0 ? 0.0 : t + 1.0;
    for (ProjectContext* project : ProjectList) {
      ProjectContext::MakeCurrent(project);
      ApplyKeyframes(t);
    }
  }
  state.counters["components"] = static_cast<double>(2 * state.range(0));
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
}

void Frame(benchmark::State& state) { frames(state, false); }
BENCHMARK(Frame)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

void ColdFrame(benchmark::State& state) { frames(state, true); }
BENCHMARK(ColdFrame)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

void UuidSearch(benchmark::State& state) {
  make_projects(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (ProjectContext* project : ProjectList) {
      for (uint64_t uuid : Sequencer::CollectKeyframedComponents(project)) {
        benchmark::DoNotOptimize(find_component_by_uuid(project->root.get(), uuid));
      }
    }
  }
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
}
BENCHMARK(UuidSearch)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
