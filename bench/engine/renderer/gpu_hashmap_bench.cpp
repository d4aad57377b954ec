// Clearing a GPU hash map (gpuhashmapClear: the 33,554,432 key bytes after the header
// filled with 0xFF, recorded, submitted and waited for) against a CPU memset of the same
// number of bytes, the baseline, in the same run. On lavapipe the "GPU" is the CPU too,
// so the fill is a memset on worker threads. The target is a clear at most twice the
// memset's time.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_gpu_hashmap
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_device.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/renderer/buffers/gpu_hashmap.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {

constexpr uint64_t kFilledBytes = uint64_t{kGpuHashMapCapacity} * kGpuHashMapKeyBytes;  // 33,554,432

GpuHashMap& map() {
  static GpuHashMap instance = [] {
    log_set_verbose(false);
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "hashmap").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    bench::open_device();
    GpuHashMap created;
    gpuhashmapCreate(created, "BenchHashMap");
    if (!created.keys || !gpuhashmapSetupProgram()) {
      std::fprintf(stderr, "The hash map could not be made\n");
      std::exit(1);
    }
    gpuhashmapClear(created);  // first use outside the timing
    bench::next_frame();
    return created;
  }();
  return instance;
}

void BM_CpuMemsetSameBytes(benchmark::State& state) {
  std::vector<uint8_t> bytes(kFilledBytes, 1);
  for (auto _ : state) {
    std::memset(bytes.data(), 0xFF, bytes.size());
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  bench::set_byte_rate(state, kFilledBytes);
}

void BM_gpuhashmapClear(benchmark::State& state) {
  GpuHashMap& hashmap = map();
  for (auto _ : state) {
    gpuhashmapClear(hashmap);
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    state.PauseTiming();
    bench::next_frame();
    state.ResumeTiming();
  }
  bench::set_byte_rate(state, kFilledBytes);
}

BENCHMARK(BM_CpuMemsetSameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gpuhashmapClear)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
