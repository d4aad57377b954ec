// The scene hierarchy and stage labels of one project frame on the CPU: N items whose
// components hang in parent chains of depth 3 (Q -> P -> C), resolved (parents found,
// transforms and world matrices multiplied) and labelled, at 1,000 and 10,000 items,
// beside the baseline: a flat loop doing the same matrix multiplications on the same
// pairs. Resolving finds parents through a table built once per frame, so its work is
// linear: 10,000 items should cost at most 12 times what 1,000 cost. FindParentEach shows
// the search per component that the table replaces.
// Run: build/bench/bench_scene_hierarchy
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/scene_driver.h"
#include "system/log.h"

namespace {

class Placed : public EngineComponent {
 public:
  explicit Placed(const std::string& name) : EngineComponent(114, name) {
    AddChildPin();
    AddEntityPin();
  }
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  bool GetTransformVariables(Cvar**, Cvar**, Cvar**) override { return true; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
};

Matrix placed_at(float x, float y, float z, float turn) {
  Matrix m;
  matFromEulerDegrees(m, 0.0f, turn, 0.0f);
  m.m[3] = x;
  m.m[7] = y;
  m.m[11] = z;
  return m;
}

// A project of n components in chains of three, its items and one geometry stage each.
struct Scene {
  explicit Scene(int n) {
    log_set_verbose(false);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench"));
    std::vector<Placed*> components;
    for (int i = 0; i < n; ++i) {
      auto* c = new Placed("c" + std::to_string(i));
      CurrentRoot->AddComponent(c);
      components.push_back(c);
      if (i % 3 != 0) components[i - 1]->child_pin->connections.push_back(c->entity_pin->id);
      RenderItem item;
      render_item_init(item, [](Camera*, const Matrix&, int32_t, Timestep) {}, c,
                       placed_at(static_cast<float>(i % 7), 1.0f, -2.0f, static_cast<float>(i % 90)));
      originals.push_back(item.transform);
      lists.items.push_back(item);
    }
    for (RenderItem& item : lists.items) {
      RenderStageEntry entry;
      render_stage_entry_init(entry);
      entry.view = entry.projection = matIdentity();
      entry.camera = nullptr;
      entry.item = &item;
      entry.pass = Renderer::Geometry;
      stages.push_back(entry);
    }
  }
  ~Scene() { project_contexts_reset_for_tests(); }

  FrameRenderLists lists;
  std::vector<Matrix> originals;
  std::vector<RenderStageEntry> stages;
};

void Resolve(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (size_t i = 0; i < scene.originals.size(); ++i) scene.lists.items[i].transform = scene.originals[i];
    scene_hierarchy_clear();
    resolve_scene_hierarchy(&scene.lists);
    build_render_stage_labels(scene.stages);
    benchmark::DoNotOptimize(RenderStageLabels.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What finding every parent cost before the table: one search of the whole tree per
// component (EngineComponent::FindParent), quadratic in the number of components.
void FindParentEach(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (RenderItem& item : scene.lists.items) benchmark::DoNotOptimize(item.owner->FindParent());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same multiplications without the hierarchy: per link the transform and the world.
void FlatMultiply(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Matrix> originals, transforms(n), worlds(n);
  for (int i = 0; i < n; ++i) originals.push_back(placed_at(static_cast<float>(i % 7), 1.0f, -2.0f, static_cast<float>(i % 90)));
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) transforms[i] = worlds[i] = originals[i];
    for (int i = 0; i < n; ++i) {
      if (i % 3 == 0) continue;
      matMul4x4Safe(transforms[i], transforms[i - 1], transforms[i]);
      matMul4x4Safe(worlds[i], worlds[i - 1], worlds[i]);
    }
    benchmark::DoNotOptimize(transforms.data());
    benchmark::DoNotOptimize(worlds.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(FlatMultiply)->Arg(1000)->Arg(10000);
BENCHMARK(Resolve)->Arg(1000)->Arg(10000);
BENCHMARK(FindParentEach)->Arg(1000)->Arg(10000);
