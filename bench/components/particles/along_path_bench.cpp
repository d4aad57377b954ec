// The along-path modifier's per-call work, beside its baseline in the same run:
// - BM_UpdatePath: one call of the render item (a non-Geometry pass, so no frame item):
//   150 samples (the default "Stop Time" 30 at five a second), each evaluating the
//   keyframed "Position", "Rotation" and "Scale" (eight keyframes each) through the
//   timeline's hook, then the 24-byte block and the 49,152-byte path uploaded;
// - BM_UploadAlone: gpubufferUploadNow of two buffers of the same 24 and 49,152 bytes,
//   the floor the call stands on.
// Target: BM_UpdatePath within 3x of BM_UploadAlone, and no heap allocation of its own:
// "allocs/call" counts what operator new saw during the calls, the uploads' own
// included, so the two columns should be equal.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_along_path
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "bench_allocation_count.h"
#include "bench_device.h"
#include "bench_keyframe_hooks.h"
#include "components/particles/geometry_bound_modifiers.h"
#include "components/particles/particle_components.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_stage.h"
#include "system/log.h"
#include "timeline/keyframes.h"

namespace {

constexpr int kKeyframes = 8;

particlemodifieralongpathfx* path() {
  static particlemodifieralongpathfx* made = [] {
    bench::open_device();
    bench::fill_keyframe_hook();
    log_set_verbose(false);
    ProjectContext::MakeCurrent(ProjectContext::Create("bench-along-path"));
    particle_components_init();
    auto* m = static_cast<particlemodifieralongpathfx*>(
        ComponentTypeRegistry[particlemodifieralongpathfx::kTypeIndex].factory("path"));
    CurrentRoot->AddComponent(m);
    m->ApplyVariables();
    // Keyframes spread over the 30 seconds the samples cover.
    for (int k = 0; k < kKeyframes; ++k) {
      const float f = static_cast<float>(k);
      const float position[4] = {f * 3.0f, f * f * 0.5f, -f, 0.0f};
      const float rotation[4] = {f * 20.0f, f * 45.0f, f * 5.0f, 0.0f};
      const float scale[4] = {1.0f + f * 0.1f, 1.0f, 1.0f + f * 0.2f, 0.0f};
      const int frame = k * 3000 / (kKeyframes - 1);
      Sequencer::SetKeyframe(m, &m->position, frame, position);
      Sequencer::SetKeyframe(m, &m->rotation, frame, rotation);
      Sequencer::SetKeyframe(m, &m->scale, frame, scale);
    }
    return m;
  }();
  return made;
}

void BM_UpdatePath(benchmark::State& state) {
  particlemodifieralongpathfx* m = path();
  const Matrix identity = matIdentity();
  uint64_t allocations = 0;
  uint64_t calls = 0;
  bench::measure_recorded(state, [&] {
    const uint64_t before = bench::AllocationCount();
    m->UpdatePath(nullptr, identity, Renderer::Shadowmap);
    allocations += bench::AllocationCount() - before;
    ++calls;
  });
  state.counters["allocs/call"] = calls ? static_cast<double>(allocations) / static_cast<double>(calls) : 0.0;
  state.counters["samples"] = 150;
  bench::set_byte_rate(state, along_path_block::kSize + along_path_block::kPathBytes);
}

void BM_UploadAlone(benchmark::State& state) {
  particlemodifieralongpathfx* m = path();
  GpuBuffer* params = m->params_buffer();
  GpuBuffer* samples = m->path_buffer();
  uint64_t allocations = 0;
  uint64_t calls = 0;
  bench::measure_recorded(state, [&] {
    const uint64_t before = bench::AllocationCount();
    gpubufferUploadNow(params, 0, params->size, params->cpu_data.get());
    gpubufferUploadNow(samples, 0, samples->size, samples->cpu_data.get());
    allocations += bench::AllocationCount() - before;
    ++calls;
  });
  state.counters["allocs/call"] = calls ? static_cast<double>(allocations) / static_cast<double>(calls) : 0.0;
  bench::set_byte_rate(state, params->size + samples->size);
}

BENCHMARK(BM_UpdatePath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

