// Mip chains of a 2048 x 2048 rgba8 texture: the mip downsample pass, the GPU
// single-pass downsampler (txtGenerateMips, recorded, submitted and waited for) against a plain CPU box filter
// of the same chain in the same run (2 x 2 averages level by level, one thread, 8-bit
// levels), the baseline. On lavapipe the "GPU" is the CPU too: read the ratio, not the
// absolute figures. "Mtexel/s" counts the mip-0 texels reduced per second.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_mip_generation
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_device.h"
#include "bench_hooks.h"
#include "engine/api/grd_context.h"
#include "engine/api/image/image.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/texture.h"
#include "engine/api/texture_loading.h"
#include "engine/api/texture_upload.h"
#include "engine/renderer/passes/mip_downsample/mip_downsample_pass.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr uint32_t kSize = 2048;

std::vector<uint8_t> picture() {
  std::vector<uint8_t> bytes(size_t{kSize} * kSize * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  return bytes;
}

struct Device {
  GFXAPI::Texture* texture = nullptr;
  Device() {
    log_set_verbose(false);
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "mips").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    bench::open_device();
    bench::fill_mip_hook();  // as start-up does
    texture = txtCreateWithMips("BenchMips", GFXAPI::TEXTURE_KIND_2D, kSize, kSize, GFXAPI::IMG_RGBA8);
    GFXAPI::ImagePtr image = imgCreate(kSize, kSize, GFXAPI::IMG_RGBA8);
    const std::vector<uint8_t> bytes = picture();
    std::copy(bytes.begin(), bytes.end(), image->pixels);
    txtUpload(texture, image.get(), 0);
    txtGenerateMips(texture);  // builds the programs and the pipeline outside the timing
    vkDeviceWaitIdle(vulkanState().device->logical_device);
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void set_rate(benchmark::State& state) {
  state.counters["Mtexel/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSize * kSize / 1e6, benchmark::Counter::kIsRate);
}

void BM_CpuBoxFilterChain(benchmark::State& state) {
  const std::vector<uint8_t> mip0 = picture();
  std::vector<std::vector<uint8_t>> levels;
  for (uint32_t s = kSize / 2; s >= 1; s /= 2) levels.emplace_back(size_t{s} * s * 4);
  for (auto _ : state) {
    const uint8_t* prev = mip0.data();
    uint32_t prev_size = kSize;
    for (auto& level : levels) {
      const uint32_t s = prev_size / 2;
      for (uint32_t y = 0; y < s; ++y)
        for (uint32_t x = 0; x < s; ++x)
          for (uint32_t c = 0; c < 4; ++c) {
            const size_t a = (size_t{2 * y} * prev_size + 2 * x) * 4 + c;
            const uint32_t sum = prev[a] + prev[a + 4] + prev[a + prev_size * 4] + prev[a + prev_size * 4 + 4];
            level[(size_t{y} * s + x) * 4 + c] = static_cast<uint8_t>((sum + 2) / 4);
          }
      prev = level.data();
      prev_size = s;
    }
    benchmark::DoNotOptimize(levels.back().data());
    benchmark::ClobberMemory();
  }
  set_rate(state);
}

void BM_GpuGenerateMips(benchmark::State& state) {
  Device& dev = device();
  VkDevice logical = vulkanState().device->logical_device;
  for (auto _ : state) {
    txtGenerateMips(dev.texture);
    vkDeviceWaitIdle(logical);
    state.PauseTiming();
    GFXAPI::GetDeviceContext()->BeginFrame();  // fresh rings and descriptor pools, as per frame
    state.ResumeTiming();
  }
  set_rate(state);
}

BENCHMARK(BM_CpuBoxFilterChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpuGenerateMips)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
