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
// - LoadTimeline/N: SequencerManager::Load of a sequencer.json whose one variable is
//   keyed at every frame, N keys in the writer's layout (reading, parsing, applying);
//   four times the keys should cost about four times as much. KeyByKey/N is the same
//   keys set one SetKeyframe at a time, as the loader once did: it grows with the
//   square of the keys.
// - Evaluate/N: EvaluateKeyframes on a linear track of N keys at a frame that moves
//   through it, as ApplyKeyframes and the editor's path overlay ask; it should barely
//   grow with N.
// Run by hand: build/bench/bench_keyframes
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "system/data_file.h"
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

// One project holding one component; its position keyed at frames 0 to keys - 1.
AnimatedComponent* make_keyed_project() {
  log_set_verbose(false);
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
  ProjectContext* project = ProjectContext::Create("long");
  ProjectList.push_back(project);
  ProjectContext::MakeCurrent(project);
  auto* component = new AnimatedComponent("camera");
  project->root->AddComponent(component);
  component->uuid = 7;
  component->position.uuid = 8;
  return component;
}

nlohmann::json keyframe_at(int frame) {
  const float f = static_cast<float>(frame);
  return {{"frame", frame}, {"v0", std::sin(f * 0.001f) * 8.0f}, {"v1", 3.0f}, {"v2", std::cos(f * 0.001f) * 8.0f},
          {"v3", 0.0f}};
}

void LoadTimeline(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / "solvane_bench_timeline_load";
  fs::create_directories(base / "projects/long");
  nlohmann::json keyframes = nlohmann::json::array();
  for (int frame = 0; frame < keys; ++frame) keyframes.push_back(keyframe_at(frame));
  const nlohmann::json file = {
      {"global", {{"frame_end", keys}, {"frame_current", 0}, {"loop_start", 0}, {"loop_end", 0}}},
      {"projects", nlohmann::json::array({{{"name", "long"}, {"ranges", {{{"frame_start", 0}, {"frame_end", keys}}}}}})},
      {"components",
       nlohmann::json::array({{{"uuid", 7},
                               {"cvars", nlohmann::json::array({{{"uuid", 8}, {"keyframes", std::move(keyframes)}}})}}})}};
  const std::string text = file.dump(2);
  std::ofstream(base / "projects/long/sequencer.json", std::ios::binary) << text;
  dataSetBasePath((base.string() + "/").c_str());
  for (auto _ : state) {
    state.PauseTiming();
    AnimatedComponent* component = make_keyed_project();
    state.ResumeTiming();
    if (!SequencerManager::Load("projects/long/sequencer.json")) state.SkipWithError("the file did not load");
    state.PauseTiming();
    if (Sequencer::FindTrack(&component->position)->keyframes.size() != static_cast<size_t>(keys)) {
      state.SkipWithError("not every key loaded");
    }
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    state.ResumeTiming();
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  fs::remove_all(base);
}
BENCHMARK(LoadTimeline)->Arg(25000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)->Iterations(3);

void KeyByKey(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    AnimatedComponent* component = make_keyed_project();
    state.ResumeTiming();
    for (int frame = 0; frame < keys; ++frame) {
      const float value[4] = {static_cast<float>(frame), 3.0f, 0.0f, 0.0f};
      Sequencer::SetKeyframe(component, &component->position, frame, value);
      Sequencer::SetKeyframeEaseIn(&component->position, frame, false);
      Sequencer::SetKeyframeEaseOut(&component->position, frame, false);
    }
    state.PauseTiming();
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    state.ResumeTiming();
  }
}
BENCHMARK(KeyByKey)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

void Evaluate(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  AnimatedComponent* component = make_keyed_project();
  std::vector<Keyframe> track(static_cast<size_t>(keys));
  for (int frame = 0; frame < keys; ++frame) {
    track[static_cast<size_t>(frame)].frame = frame;
    track[static_cast<size_t>(frame)].value[0] = static_cast<float>(frame % 97);
  }
  Sequencer::SetKeyframes(component, &component->position, std::move(track));
  Sequencer::FindTrack(&component->position)->linear = true;
  float t = 0.0f;
  for (auto _ : state) {
    float out[4];
    t += 7.3f;
    if (t >= static_cast<float>(keys)) t -= static_cast<float>(keys);
    EvaluateKeyframes(out, &component->position, t);
    benchmark::DoNotOptimize(out);
  }
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
}
BENCHMARK(Evaluate)->Arg(1000)->Arg(100000)->Arg(1500000)->Unit(benchmark::kNanosecond);

}  // namespace
