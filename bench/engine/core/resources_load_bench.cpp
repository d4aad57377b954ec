// Load time of a project whose resources.json lists 50 PNG textures (256 x 256, noisy
// enough that decoding dominates), with the files decoded in parallel and, as the
// baseline in the same run, with the task scheduler held to one thread. Each iteration
// loads into a fresh registry with empty file caches; texture creation on the device
// is included, the releases between iterations are not.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_resources_load
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "bench_device.h"
#include "bench_hooks.h"
#include "engine/api/grd_context.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/core/resource_registry.h"
#include "engine/core/resource/resources_file.h"
#include "system/data_file.h"
#include "system/file_write.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;
constexpr int kTextures = 50;
constexpr uint32_t kSize = 256;

struct Setup {
  Setup() {
    log_set_verbose(false);
    fs::path dir = fs::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "resources_load";
    fs::remove_all(dir);
    fs::create_directories(dir / "assets/textures");
    fs::create_directories(dir / "assets/projects/bench");
    fs::current_path(dir);
    dataSetBasePath("assets/");
    bench::fill_renderer_hooks();  // as start-up does
    std::string list;
    uint32_t seed = 12345;
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    for (int i = 0; i < kTextures; ++i) {
      for (size_t p = 0; p < pixels.size(); ++p) {
        seed = seed * 1664525u + 1013904223u;
        // Smooth gradients plus noise: a realistic mix of what compresses and what does not.
        pixels[p] = static_cast<uint8_t>((p / 4 % kSize) + ((seed >> 24) & 31));
      }
      std::string name = fmt::format("textures/t{0:02}.png", i);
      imgSavePNG("assets/" + name, pixels.data(), kSize, kSize);
      list += fmt::format("{0}{{\"name\": \"t{1:02}\", \"path\": \"{2}\"}}", i ? ", " : "", i, name);
    }
    dataWriteFileAtomic("assets/projects/bench/resources.json", "{\"texture_resources\": [" + list + "]}");
    bench::open_device();
  }
};

void load_project(benchmark::State& state) {
  static Setup setup;
  for (auto _ : state) {
    state.PauseTiming();
    resources_file_reset_for_tests();
    ResourceRegistry registry;
    state.ResumeTiming();

    LoadResources(&registry, "projects/bench/resources.json");

    state.PauseTiming();
    if (registry.resources.size() != kTextures) state.SkipWithError("not every texture loaded");
    for (auto& [name, resource] : registry.resources) {
      txtRelease(static_cast<TextureResource*>(resource)->texture);
      delete resource;
    }
    for (int frame = 0; frame < 3; ++frame) {
      vkDeviceWaitIdle(vulkanState().device->logical_device);
      GFXAPI::GetDeviceContext()->BeginFrame();
    }
    state.ResumeTiming();
  }
  state.counters["textures/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kTextures,
                                                    benchmark::Counter::kIsRate);
}

void BM_LoadProject50Textures_Parallel(benchmark::State& state) { load_project(state); }

void BM_LoadProject50Textures_OneThread(benchmark::State& state) {
  tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  load_project(state);
}

BENCHMARK(BM_LoadProject50Textures_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LoadProject50Textures_Parallel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
