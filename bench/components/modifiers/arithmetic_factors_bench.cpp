// One frame of 256 arithmetic modifier factors (Process of each: the block written into
// the buffer's CPU copy and uploaded, the render item pushed, the snippet refreshed)
// beside 256 gpubufferUploadNow calls of the same block bytes into the same buffers, in
// the same run. Target: the factors within 1.5x of the bare uploads.
// - The five kinds with a buffer, round robin (Absolute uploads nothing).
// - Heap allocations are counted inside the timed frames (the global operator new is
//   replaced here); after the first frame a frame of factors should add none beyond
//   what the bare uploads make themselves ("allocs/frame" of each).
// - Every frame ends with the device idle and a new frame begun, outside the timing.
// Run: build/bench/bench_arithmetic_factors (RelWithDebInfo build), by hand.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench_allocation_count.h"
#include "bench_device.h"
#include "components/modifiers/arithmetic_factors.h"
#include "components/modifiers/modifier_components.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"

namespace {

constexpr int kFactors = 256;

struct Factors {
  std::vector<ModifierFactorComponent*> members;
  FrameRenderLists lists;
};

Factors& factors() {
  static Factors* made = [] {
    bench::open_device();
    modifier_components_init();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench-factors"));
    auto* f = new Factors();
    const int32_t kinds[] = {106, 107, 109, 118, 123};
    for (int i = 0; i < kFactors; ++i) {
      auto* member = static_cast<ModifierFactorComponent*>(
          ComponentTypeRegistry[kinds[i % 5]].factory("f" + std::to_string(i)));
      member->ApplyVariables();
      f->members.push_back(member);
    }
    f->lists.items.reserve(kFactors);
    return f;
  }();
  return *made;
}

template <typename Frame>
void run_frames(benchmark::State& state, Frame frame) {
  frame();  // the first frame: pipelines, rings and the lists' storage
  bench::next_frame();
  uint64_t counted = 0;
  for (auto _ : state) {
    const uint64_t before = bench::AllocationCount();
    frame();
    counted += bench::AllocationCount() - before;
    state.PauseTiming();
    bench::next_frame();
    state.ResumeTiming();
  }
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(counted) / static_cast<double>(state.iterations()));
}

void BM_FactorsProcess(benchmark::State& state) {
  Factors& f = factors();
  run_frames(state, [&] {
    f.lists.items.clear();
    for (ModifierFactorComponent* member : f.members) member->Process(&f.lists, Timestep{});
  });
}

void BM_BareUploads(benchmark::State& state) {
  Factors& f = factors();
  run_frames(state, [&] {
    for (ModifierFactorComponent* member : f.members) {
      GpuBuffer* buffer = member->params_buffer();
      gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
    }
  });
}

}  // namespace

BENCHMARK(BM_BareUploads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FactorsProcess)->Unit(benchmark::kMicrosecond);
