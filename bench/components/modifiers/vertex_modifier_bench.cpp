// One frame of 100 noise vertex modifiers through the callbacks of 10 passes (Process
// of each pushes its item; then, pass by pass, every item's callback writes the 480-byte
// block with its matrix header, uploads it and refreshes the snippet; the Geometry pass
// also adds the editor items) beside 1,000 gpubufferUploadNow calls of the same 480
// bytes into the same buffers, in the same run. Target: the modifiers within 1.5x of
// the bare uploads, and no heap allocation per call.
// - Heap allocations are counted inside the timed frames (the global operator new is
//   replaced here): "allocs/frame" of each after a first frame that sizes the lists.
// - A project frame begins outside the timing: the device idle, the rings, the curve
//   rows free again and the graph frame counter advanced (each modifier bakes its
//   falloff curve once in the frame, at its first call).
// - The same frame of 100 Gerstner waves modifiers (each call rebuilds the 64-word
//   direction table: 128 sines and cosines and their halves, then writes and uploads
//   732 bytes) beside 1,000 uploads of their 732 bytes. Target: within 2x, no heap
//   allocation per call.
// Run: build/bench/bench_vertex_modifiers (RelWithDebInfo build), by hand.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench_allocation_count.h"
#include "bench_device.h"
#include "components/modifiers/modifier_components.h"
#include "components/modifiers/twist_waves_modifiers.h"
#include "components/modifiers/vertex_modifiers.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/gradient.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

constexpr int kModifiers = 100;
constexpr int kPasses = 10;
// The passes of a frame with three shadow-casting lights of two views each and three
// cameras: the Geometry pass, six shadow views, three deferred passes.
constexpr int32_t kPassKinds[kPasses] = {Renderer::Geometry,  Renderer::Shadowmap, Renderer::Shadowmap,
                                         Renderer::Shadowmap, Renderer::Shadowmap, Renderer::Shadowmap,
                                         Renderer::Shadowmap, Renderer::Deferred,  Renderer::Deferred,
                                         Renderer::Deferred};

struct Modifiers {
  std::vector<vertexmodifiernoisefx*> members;
  std::vector<vertexmodifiergerstnerwavesfx*> waves;
  std::vector<Matrix> worlds;
  FrameRenderLists lists;
};

Modifiers& modifiers() {
  static Modifiers* made = [] {
    bench::open_device();
    modifier_components_init();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench-vertex-modifiers"));
    auto* m = new Modifiers();
    for (int i = 0; i < kModifiers; ++i) {
      auto* member = static_cast<vertexmodifiernoisefx*>(
          ComponentTypeRegistry[vertexmodifiernoisefx::kTypeIndex].factory("n" + std::to_string(i)));
      member->ApplyVariables();
      member->position.value[0] = static_cast<float>(i);
      member->rotation.value[1] = static_cast<float>(i * 7);
      m->members.push_back(member);
      auto* waves = static_cast<vertexmodifiergerstnerwavesfx*>(
          ComponentTypeRegistry[vertexmodifiergerstnerwavesfx::kTypeIndex].factory("w" + std::to_string(i)));
      waves->ApplyVariables();
      waves->position.value[2] = static_cast<float>(i);
      waves->randomization.value[0] = 0.01f * static_cast<float>(i);
      m->waves.push_back(waves);
    }
    m->lists.items.reserve(kModifiers);
    FrameItemList.reserve(kModifiers);
    return m;
  }();
  return *made;
}

// new_graph_frame false keeps the graph frame counter: the curve rows baked in the first
// frame stay the modifiers' rows, so the frame times the callbacks without the bakes.
void next_project_frame(bool new_graph_frame) {
  bench::next_frame();
  if (new_graph_frame) {
    curveResetRows();
    ++GraphFrameCounter;
  }
  FrameItemList.clear();
}

template <typename Frame>
void run_frames(benchmark::State& state, Frame frame, bool new_graph_frame = true) {
  frame();  // the first frame: rings, the lists' storage
  next_project_frame(new_graph_frame);
  uint64_t counted = 0;
  for (auto _ : state) {
    const uint64_t before = bench::AllocationCount();
    frame();
    counted += bench::AllocationCount() - before;
    state.PauseTiming();
    next_project_frame(new_graph_frame);
    state.ResumeTiming();
  }
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(counted) / static_cast<double>(state.iterations()));
}

void noise_frame(Modifiers& m) {
  m.lists.items.clear();
  for (vertexmodifiernoisefx* member : m.members) member->Process(&m.lists, Timestep{});
  for (int32_t pass : kPassKinds)
    for (const RenderItem& item : m.lists.items) item.callback(nullptr, item.transform, pass, Timestep{});
}

void BM_NoiseModifiersTenPasses(benchmark::State& state) {
  Modifiers& m = modifiers();
  run_frames(state, [&] { noise_frame(m); });
}

// The same frame with every falloff curve already baked: what the callbacks cost alone.
void BM_NoiseModifiersTenPassesCurvesKept(benchmark::State& state) {
  Modifiers& m = modifiers();
  run_frames(state, [&] { noise_frame(m); }, false);
}

void BM_BareUploads480(benchmark::State& state) {
  Modifiers& m = modifiers();
  run_frames(state, [&] {
    for (int pass = 0; pass < kPasses; ++pass)
      for (vertexmodifiernoisefx* member : m.members) {
        GpuBuffer* buffer = member->params_buffer();
        gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
      }
  });
}

void waves_frame(Modifiers& m) {
  m.lists.items.clear();
  for (vertexmodifiergerstnerwavesfx* member : m.waves) member->Process(&m.lists, Timestep{});
  for (int32_t pass : kPassKinds)
    for (const RenderItem& item : m.lists.items) item.callback(nullptr, item.transform, pass, Timestep{});
}

void BM_GerstnerWavesModifiersTenPasses(benchmark::State& state) {
  Modifiers& m = modifiers();
  run_frames(state, [&] { waves_frame(m); });
}

void BM_BareUploads732(benchmark::State& state) {
  Modifiers& m = modifiers();
  run_frames(state, [&] {
    for (int pass = 0; pass < kPasses; ++pass)
      for (vertexmodifiergerstnerwavesfx* member : m.waves) {
        GpuBuffer* buffer = member->params_buffer();
        gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
      }
  });
}

}  // namespace

BENCHMARK(BM_BareUploads732)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GerstnerWavesModifiersTenPasses)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareUploads480)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoiseModifiersTenPasses)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoiseModifiersTenPassesCurvesKept)->Unit(benchmark::kMicrosecond);
