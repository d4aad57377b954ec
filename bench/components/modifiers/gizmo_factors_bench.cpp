// One frame of 64 noise and 64 distance-plane modifier factors through the callbacks of
// 10 passes (Process of each pushes its item; then, pass by pass, every item's callback
// looks for the first renderer downstream and the factor's parent, writes the block with
// the matrix that follows, uploads it, and in the Geometry pass adds the editor item)
// beside 1,280 gpubufferUploadNow calls of the same blocks (112 and 88 bytes) into the
// same buffers, in the same run. Target: the factors within 2x of the bare uploads.
// - The graph: 64 mesh renderers, each fed by one noise and one plane factor on its "vm"
//   input and placed in the frame's scene hierarchy, so every callback's downstream
//   search finds a renderer (and walks the project's 192 components for the parent).
// - A project frame begins outside the timing: the device idle, the rings, the curve
//   rows free again and the graph frame counter advanced (each plane bakes its falloff
//   curve once in the frame, at its first call); "CurvesKept" keeps the counter, so it
//   times the callbacks without the bakes.
// - BM_GizmoFactorsOverUploads alternates the two in every iteration and reports their
//   ratio ("ratio" by wall time, "cpu_ratio" by the main thread's CPU time).
// Run: build/bench/bench_gizmo_factors (RelWithDebInfo build), by hand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "bench_device.h"
#include "components/modifiers/gizmo_factors.h"
#include "components/modifiers/modifier_components.h"
#include "components/scene/meshrenderer.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/frame_items.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

constexpr int kEach = 64;
constexpr int kPasses = 10;
// The passes of a frame with three shadow-casting lights of two views each and three
// cameras: the Geometry pass, six shadow views, three deferred passes.
constexpr int32_t kPassKinds[kPasses] = {Renderer::Geometry,  Renderer::Shadowmap, Renderer::Shadowmap,
                                         Renderer::Shadowmap, Renderer::Shadowmap, Renderer::Shadowmap,
                                         Renderer::Shadowmap, Renderer::Deferred,  Renderer::Deferred,
                                         Renderer::Deferred};

struct Graph {
  std::vector<ModifierFactorComponent*> factors;  // noise and plane, alternating
  std::vector<EngineComponent*> renderers;
  std::vector<Matrix> renderer_transforms;
  FrameRenderLists lists;
};

Graph& graph() {
  static Graph* made = [] {
    bench::open_device();
    modifier_components_init();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench-gizmo-factors"));
    auto* g = new Graph();
    g->renderer_transforms.resize(kEach);
    for (int i = 0; i < kEach; ++i) {
      auto* renderer = static_cast<meshrendererfx*>(meshrendererfx::Create("mr" + std::to_string(i)));
      CurrentRoot->AddComponent(renderer);
      renderer->AddChildPin();
      renderer->AddEntityPin();
      g->renderers.push_back(renderer);
      Matrix& placed = g->renderer_transforms[static_cast<size_t>(i)];
      placed = matIdentity();
      placed.at(0, 3) = static_cast<float>(i);

      auto* noise = static_cast<modifierfactornoisefx*>(modifierfactornoisefx::Create("n" + std::to_string(i)));
      auto* plane =
          static_cast<modifierfactordistanceplanefx*>(modifierfactordistanceplanefx::Create("p" + std::to_string(i)));
      for (ModifierFactorComponent* factor : {static_cast<ModifierFactorComponent*>(noise),
                                              static_cast<ModifierFactorComponent*>(plane)}) {
        CurrentRoot->AddComponent(factor);
        factor->AddChildPin();
        factor->AddEntityPin();
        factor->ApplyVariables();
        renderer->vm->connections.push_back(factor->output()->id);
        g->factors.push_back(factor);
      }
      noise->position.value[0] = static_cast<float>(i);
      noise->rotation.value[1] = static_cast<float>(i * 7);
      plane->position.value[2] = static_cast<float>(i);
      plane->range.value[0] = 1.0f + 0.01f * static_cast<float>(i);
    }
    g->lists.items.reserve(g->factors.size());
    FrameItemList.reserve(g->factors.size());
    return g;
  }();
  return *made;
}

// The frame's scene hierarchy as the driver leaves it once the renderers have run.
void place_renderers(Graph& g) {
  scene_hierarchy_clear();
  for (size_t i = 0; i < g.renderers.size(); ++i) {
    SceneHierarchyNode& node = scene_hierarchy_get_node(g.renderers[i]);
    node.transform = &g.renderer_transforms[i];
    node.world = g.renderer_transforms[i];
  }
}

void next_project_frame(Graph& g, bool new_graph_frame) {
  bench::next_frame();
  if (new_graph_frame) {
    curveResetRows();
    ++GraphFrameCounter;
  }
  FrameItemList.clear();
  place_renderers(g);
}

template <typename Frame>
void run_frames(benchmark::State& state, Graph& g, Frame frame, bool new_graph_frame = true) {
  next_project_frame(g, true);
  frame();  // the first frame: rings, the lists' storage
  next_project_frame(g, new_graph_frame);
  for (auto _ : state) {
    frame();
    state.PauseTiming();
    next_project_frame(g, new_graph_frame);
    state.ResumeTiming();
  }
  state.counters["callbacks/frame"] = static_cast<double>(g.factors.size() * kPasses);
}

void factor_frame(Graph& g) {
  g.lists.items.clear();
  for (ModifierFactorComponent* factor : g.factors) factor->Process(&g.lists, Timestep{});
  for (int32_t pass : kPassKinds)
    for (const RenderItem& item : g.lists.items) item.callback(nullptr, item.transform, pass, Timestep{});
}

void BM_GizmoFactorsTenPasses(benchmark::State& state) {
  Graph& g = graph();
  run_frames(state, g, [&] { factor_frame(g); });
}

void BM_GizmoFactorsTenPassesCurvesKept(benchmark::State& state) {
  Graph& g = graph();
  run_frames(state, g, [&] { factor_frame(g); }, false);
}

void bare_uploads(Graph& g) {
  for (int pass = 0; pass < kPasses; ++pass)
    for (ModifierFactorComponent* factor : g.factors) {
      GpuBuffer* buffer = factor->params_buffer();
      gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
    }
}

void BM_BareUploads112And88(benchmark::State& state) {
  Graph& g = graph();
  run_frames(state, g, [&] { bare_uploads(g); });
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The factor frame and the bare uploads one after the other in every iteration, so both
// see the same load on a shared machine: "ratio" is the factors' wall time over the
// uploads', "cpu_ratio" the same for the main thread's CPU time (lavapipe records the
// uploads on threads of its own). The figure the target is about.
void BM_GizmoFactorsOverUploads(benchmark::State& state) {
  Graph& g = graph();
  double factor_wall = 0, upload_wall = 0, factor_cpu = 0, upload_cpu = 0;
  auto timed = [&g](auto&& work, double& wall, double& cpu) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    work();
    cpu += thread_cpu_seconds() - cpu_start;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    next_project_frame(g, true);
  };
  next_project_frame(g, true);
  factor_frame(g);
  next_project_frame(g, true);
  for (auto _ : state) {
    timed([&] { factor_frame(g); }, factor_wall, factor_cpu);
    timed([&] { bare_uploads(g); }, upload_wall, upload_cpu);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["factors_us"] = 1e6 * factor_wall / n;
  state.counters["uploads_us"] = 1e6 * upload_wall / n;
  state.counters["ratio"] = upload_wall > 0 ? factor_wall / upload_wall : 0.0;
  state.counters["cpu_ratio"] = upload_cpu > 0 ? factor_cpu / upload_cpu : 0.0;
}

}  // namespace

BENCHMARK(BM_BareUploads112And88)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GizmoFactorsTenPasses)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GizmoFactorsTenPassesCurvesKept)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GizmoFactorsOverUploads)->Unit(benchmark::kMillisecond)->MinTime(2.0);
