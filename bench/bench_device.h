#pragma once
// What the benchmarks on a headless device share: opening the device (or ending the
// run with a hint when there is none), a new frame with empty rings after the GPU has
// finished everything, the timing loop of a recorded GPU workload, and the byte rate of
// an upload benchmark. Main thread only.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/api/grd_context.h"
#include "system/vulkan/hooks.h"
#include "system/vulkan/vulkan_device.h"

namespace bench {

inline void open_device() {
  // As start-up does: the graphics layer's objects go before the device.
  VulkanHooks().device_shutdown = GFXAPI::ResetDeviceContext;
  if (!vulkanSetupDevice(VulkanSetupOptions{}) || !GFXAPI::InitDeviceContext()) {
    std::fprintf(stderr, "No Vulkan device: select lavapipe with scripts/env.sh\n");
    std::exit(1);
  }
}

inline void next_frame() {
  vkDeviceWaitIdle(vulkanState().device->logical_device);
  GFXAPI::GetDeviceContext()->BeginFrame();
}

// Runs record warm_up times outside the timing (pipelines, first transitions, the rings
// of the first frames in flight), then once per iteration; every run is submitted and
// waited for, and the next frame begins outside the timing.
template <typename Record>
void measure_recorded(benchmark::State& state, Record record, int warm_up = 4) {
  VkDevice logical = vulkanState().device->logical_device;
  for (int i = 0; i < warm_up; ++i) {
    record();
    vkDeviceWaitIdle(logical);
    GFXAPI::GetDeviceContext()->BeginFrame();
  }
  for (auto _ : state) {
    record();
    vkDeviceWaitIdle(logical);
    state.PauseTiming();
    GFXAPI::GetDeviceContext()->BeginFrame();
    state.ResumeTiming();
  }
}

// size bytes per iteration: the bytes processed and an "MB/s" column in decimal
// megabytes per second.
inline void set_byte_rate(benchmark::State& state, uint64_t size) {
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace bench
