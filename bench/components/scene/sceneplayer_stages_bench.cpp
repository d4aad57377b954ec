// Cost of the scene player's stage list with lights that exclude tags, beside the same
// entries built without the tag test, in the same run: 500 items of 500 components
// (each carrying two tags) and 8 shadow-casting lights.
// - Stages/ExcludedTags: every light names four excluded tags that no item carries, so
//   each item is tested against them and still gets its shadow entry.
// - Baseline/NoTagTest: the same lights without excluded tags: the same entries, no test.
// The ratio ExcludedTags / NoTagTest is the figure to watch (target: within 1.5x).
// Run: build/bench/bench_sceneplayer_stages (RelWithDebInfo build), by hand.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "components/scene/sceneplayer.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/scene_driver.h"

namespace {

constexpr int kItems = 500;
constexpr int kLights = 8;

class Owner : public EngineComponent {
 public:
  explicit Owner(const std::string& name) : EngineComponent(114, name) {}
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
};

struct Scene {
  sceneplayerfx* player = nullptr;
  std::vector<std::unique_ptr<Owner>> owners;
  std::vector<std::unique_ptr<Light>> lights;
  FrameRenderLists lists;
};

Scene& scene() {
  static Scene* built = [] {
    bench::open_device();
    auto* s = new Scene();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench"));
    s->player = static_cast<sceneplayerfx*>(sceneplayerfx::Create("sp"));
    for (int i = 0; i < kItems + kLights; ++i) {
      auto owner = std::make_unique<Owner>("c" + std::to_string(i));
      owner->tags = {"group" + std::to_string(i % 7), "item" + std::to_string(i)};
      RenderItem item;
      render_item_init(item, [](Camera*, const Matrix&, int32_t, Timestep) {}, owner.get(), matIdentity());
      s->lists.Push(item);
      s->owners.push_back(std::move(owner));
    }
    for (int i = 0; i < kLights; ++i) {
      auto light = std::unique_ptr<Light>(entCreateLightSpot(45.0f, true, 256, 256));
      light->owner = s->owners[kItems + i].get();
      light->intensity = 1.0f;
      s->player->scene->lights.push_back(light.get());
      s->lights.push_back(std::move(light));
    }
    return s;
  }();
  return *built;
}

void run(benchmark::State& state, const char* excluded) {
  Scene& s = scene();
  for (auto& light : s.lights) light->shadow_exclusion_tags = excluded;
  std::vector<RenderStageEntry> stages;
  int64_t iteration = 0;
  for (auto _ : state) {
    if (++iteration % 256 == 0) {
      state.PauseTiming();
      bench::next_frame();  // the light list's constant ring starts again
      state.ResumeTiming();
    }
    stages.clear();
    s.player->RegisterRenderTasks(&s.lists, stages);
    benchmark::DoNotOptimize(stages.data());
  }
  state.counters["entries"] = static_cast<double>(stages.size());
}

void Stages_ExcludedTags(benchmark::State& state) { run(state, "glass\nwater\nmetal\nsky"); }
void Baseline_NoTagTest(benchmark::State& state) { run(state, ""); }

BENCHMARK(Baseline_NoTagTest)->Unit(benchmark::kMicrosecond);
BENCHMARK(Stages_ExcludedTags)->Unit(benchmark::kMicrosecond);

}  // namespace
