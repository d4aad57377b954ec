// One frame of 128 Curve Transfer factors (Process of each: the curve baked into a new
// row of the shared curve texture and that row uploaded, the block written and
// uploaded, the render item pushed, the snippet refreshed) beside 128 direct
// curveBakeToTexture calls on the same curves with the same block uploads into the
// same buffers, in the same run. Target: the factors within 1.3x of the direct calls.
// - The curve rows start again at every frame (curveResetRows), as the frame driver
//   does for every project frame.
// - Heap allocations are counted inside the timed frames (the global operator new is
//   replaced here); after the first frame a frame of factors should add none beyond
//   what the direct calls make themselves ("allocs/frame" of each).
// - Every frame ends with the device idle and a new frame begun, outside the timing.
// Run: build/bench/bench_curve_transfer (RelWithDebInfo build), by hand.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench_allocation_count.h"
#include "bench_device.h"
#include "components/modifiers/modifier_components.h"
#include "components/modifiers/transfer_factors.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_registry.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"

namespace {

constexpr int kFactors = 128;

struct Transfers {
  std::vector<modifierfactorcurvetransferfx*> members;
  FrameRenderLists lists;
};

Transfers& transfers() {
  static Transfers* made = [] {
    bench::open_device();
    modifier_components_init();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench-curve-transfer"));
    auto* t = new Transfers();
    for (int i = 0; i < kFactors; ++i) {
      auto* member = static_cast<modifierfactorcurvetransferfx*>(
          ComponentTypeRegistry[modifierfactorcurvetransferfx::kTypeIndex].factory("c" + std::to_string(i)));
      member->ApplyVariables();
      // Curves that differ: three keys, cubic.
      const float k = static_cast<float>(i) / kFactors;
      member->curve.curve->points = {{0.0f, k}, {0.5f, 1.0f - k}, {1.0f, 0.5f}};
      member->curve.curve->interpolation = 2;
      t->members.push_back(member);
    }
    t->lists.items.reserve(kFactors);
    return t;
  }();
  return *made;
}

template <typename Frame>
void run_frames(benchmark::State& state, Frame frame) {
  curveResetRows();
  frame();  // the first frame: the curve texture, pipelines, rings and the lists' storage
  bench::next_frame();
  uint64_t counted = 0;
  for (auto _ : state) {
    const uint64_t before = bench::AllocationCount();
    curveResetRows();
    frame();
    counted += bench::AllocationCount() - before;
    state.PauseTiming();
    bench::next_frame();
    state.ResumeTiming();
  }
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(counted) / static_cast<double>(state.iterations()));
}

void BM_CurveTransfersProcess(benchmark::State& state) {
  Transfers& t = transfers();
  run_frames(state, [&] {
    t.lists.items.clear();
    for (modifierfactorcurvetransferfx* member : t.members) member->Process(&t.lists, Timestep{});
  });
}

// What the factors do at the least: bake each curve, put the row into the block's
// first word and upload the block.
void BM_DirectBakesAndUploads(benchmark::State& state) {
  Transfers& t = transfers();
  run_frames(state, [&] {
    for (modifierfactorcurvetransferfx* member : t.members) {
      GpuBuffer* buffer = member->params_buffer();
      const int32_t row = curveBakeToTexture(*member->curve.curve);
      std::memcpy(buffer->cpu_data.get(), &row, sizeof(row));
      gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
    }
  });
}

}  // namespace

BENCHMARK(BM_DirectBakesAndUploads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurveTransfersProcess)->Unit(benchmark::kMicrosecond);
