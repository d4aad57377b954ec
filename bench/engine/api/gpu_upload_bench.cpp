// Upload throughput of each gpubufferUpdateRange path on a headless device, beside a
// plain memcpy of the same bytes in the same run:
// - Memcpy/N: heap to heap, the baseline.
// - UploadInline/2048: inline updates recorded into an open context.
// - UploadRing/N: copies into the staging ring plus the recorded copy (the CPU cost a
//   pass pays); UploadRingSubmitted/N also submits and waits for the GPU copy.
// - UploadStaging/N: the chunked path through the internal staging buffer, which flushes
//   and idles per chunk (sizes over 4,000,000 bytes; 1 MB with the ring pre-filled).
// Read the "MB/s" column: decimal megabytes per second, printed with SI suffixes
// ("30.1k/s" there is 30,100 MB/s).
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_gpu_upload
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_device.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr uint64_t kTargetSize = 8000000;

struct Device {
  GpuBuffer* target = nullptr;
  Device() {
    log_set_verbose(false);
    bench::open_device();
    target = gpubufferCreateGpuOnly("BenchTarget", kTargetSize);
  }
};

Device& device() {
  static Device instance;
  return instance;
}

std::vector<uint8_t> bytes_of(uint64_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131u + 7u);
  return bytes;
}

void Memcpy(benchmark::State& state) {
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  const std::vector<uint8_t> source = bytes_of(size);
  std::vector<uint8_t> destination(size);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), size);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  bench::set_byte_rate(state, size);
}

// Records uploads into one open context; every `batch` uploads the context is submitted
// and a new frame begins (outside the timing), as the frame loop would.
void recorded_uploads(benchmark::State& state, uint64_t size, int batch) {
  Device& dev = device();
  const std::vector<uint8_t> data = bytes_of(size);
  bench::next_frame();
  auto* ctx = new GFXAPI::CommandContext;
  ctx->BeginRender();
  int in_batch = 0;
  for (auto _ : state) {
    gpubufferUpdateRange(*ctx, dev.target, 0, size, data.data());
    if (++in_batch == batch) {
      state.PauseTiming();
      ctx->EndRender();
      delete ctx;
      bench::next_frame();
      ctx = new GFXAPI::CommandContext;
      ctx->BeginRender();
      in_batch = 0;
      state.ResumeTiming();
    }
  }
  ctx->EndRender();
  delete ctx;
  bench::next_frame();
  bench::set_byte_rate(state, size);
}

void UploadInline(benchmark::State& state) { recorded_uploads(state, static_cast<uint64_t>(state.range(0)), 4096); }

// 16 uploads of 1 MB keep the staging ring below half full, so every one takes the ring.
void UploadRing(benchmark::State& state) { recorded_uploads(state, static_cast<uint64_t>(state.range(0)), 16); }

void UploadRingSubmitted(benchmark::State& state) {
  Device& dev = device();
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  const std::vector<uint8_t> data = bytes_of(size);
  VkQueue queue = vulkanState().graphics_queue;
  bench::next_frame();
  int in_frame = 0;
  for (auto _ : state) {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferUpdateRange(ctx, dev.target, 0, size, data.data());
    ctx.EndRender();
    vkQueueWaitIdle(queue);
    if (++in_frame == 16) {
      state.PauseTiming();
      bench::next_frame();
      in_frame = 0;
      state.ResumeTiming();
    }
  }
  bench::next_frame();
  bench::set_byte_rate(state, size);
}

void UploadStaging(benchmark::State& state) {
  Device& dev = device();
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  const std::vector<uint8_t> data = bytes_of(size);
  bench::next_frame();
  // Below the size limit the chunked path is taken once the staging ring is over half full.
  if (size <= GpuRingUploadLimit) gpuringAllocStaging(nullptr, 24000001);
  for (auto _ : state) {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferUpdateRange(ctx, dev.target, 0, size, data.data());
    ctx.EndRender();
  }
  bench::next_frame();
  bench::set_byte_rate(state, size);
}

BENCHMARK(Memcpy)->Arg(2048)->Arg(1 << 20)->Arg(kTargetSize);
BENCHMARK(UploadInline)->Arg(2048);
BENCHMARK(UploadRing)->Arg(1 << 20);
// These two wait for the GPU: their rate is over wall-clock time.
BENCHMARK(UploadRingSubmitted)->Arg(1 << 20)->UseRealTime();
BENCHMARK(UploadStaging)->Arg(1 << 20)->Arg(kTargetSize)->UseRealTime();

}  // namespace
