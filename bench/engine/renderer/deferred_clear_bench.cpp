// The G-buffer clear of a project frame at 1920 x 1080 (deferredClearRenderBuffers:
// nine attachment clears, recorded, submitted and waited for) against a plain fill of
// the same number of bytes in one GPU buffer (vkCmdFillBuffer, recorded, submitted and
// waited for), the baseline; a CPU memset of those bytes is shown beside them. On
// lavapipe the "GPU" is the CPU too: read the ratio, not the absolute figures. The target
// is a clear at most twice the fill's time.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_deferred_clear
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_deferred.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/texture.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Bytes the nine clears write per pixel: depth 4 and stencil 1, then rgba16f colour,
// blended particles, emissive, global shadows and ray-trace colour (8 each), r32ui
// normals 4 and rgba16ui material tags 8.
constexpr uint64_t kClearedBytesPerPixel = 4 + 1 + 8 * 5 + 4 + 8;
constexpr uint64_t kClearedBytes = kClearedBytesPerPixel * kWidth * kHeight;

struct Device {
  RenderTargets* layer = nullptr;
  std::unique_ptr<GFXAPI::Framebuffer> destination;
  GpuBuffer* fill_target = nullptr;
  Device() {
    layer = bench::open_deferred_layer("deferred", kWidth, kHeight);
    destination = fbCreate("destination");
    fbAttach(destination.get(), GFXAPI::FB_SLOT_COLOR0, layer->Texture(RT_DEBUG0));
    if (!deferredRenderBegin(destination.get())) std::exit(1);
    fbPop();
    fill_target = gpubufferCreateGpuOnly("BenchFill", kClearedBytes);
    deferredClearRenderBuffers();  // first transitions outside the timing
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void set_rate(benchmark::State& state) {
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kClearedBytes / 1e9,
                                              benchmark::Counter::kIsRate);
}

void next_frame(benchmark::State& state) {
  state.PauseTiming();
  GFXAPI::GetDeviceContext()->BeginFrame();  // fresh command buffers and rings, as per frame
  state.ResumeTiming();
}

void BM_CpuMemset(benchmark::State& state) {
  std::vector<uint8_t> bytes(kClearedBytes, 1);
  for (auto _ : state) {
    std::memset(bytes.data(), 0, bytes.size());
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  set_rate(state);
}

void BM_GpuFillSameBytes(benchmark::State& state) {
  Device& dev = device();
  VkDevice logical = vulkanState().device->logical_device;
  for (auto _ : state) {
    {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      ctx.FillBuffer(dev.fill_target->id, 0, kClearedBytes, 0);
      ctx.EndRender();
    }
    vkDeviceWaitIdle(logical);
    next_frame(state);
  }
  set_rate(state);
}

void BM_DeferredClearRenderBuffers(benchmark::State& state) {
  device();
  VkDevice logical = vulkanState().device->logical_device;
  for (auto _ : state) {
    deferredClearRenderBuffers();
    vkDeviceWaitIdle(logical);
    next_frame(state);
  }
  set_rate(state);
}

BENCHMARK(BM_CpuMemset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpuFillSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeferredClearRenderBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
