// Cube faces from a 2048x1024 equirectangular map, as environment maps are converted at
// start-up: ConvertEqurectToCubemap in its own task arena (one slot fewer than the
// hardware threads) beside the same conversion on one slot, the calling thread alone,
// in the same run. ReadHdr times reading the map's Radiance file (run-length coded, as
// real maps are), the other half of loading an environment map; Thumbnail the 64x32
// preview made from the same map. Compare Arena and OneSlot by wall time; the
// "threads" counter is the machine's hardware thread count.
// Run: build/bench/bench_equirect_cubemap
#include <benchmark/benchmark.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/api/equirect_cubemap.h"
#include "engine/api/image/image.h"
#include "engine/api/image/image_resample.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {

constexpr uint32_t kWidth = 2048;
constexpr uint32_t kHeight = 1024;

// A sky: a vertical gradient, a bright sun and a little noise, written once as a
// Radiance file in a scratch folder that is the asset base, and read back as rgb32f.
struct Map {
  std::filesystem::path dir;
  GFXAPI::ImagePtr image;
  Map() {
    log_set_verbose(false);
    dir = std::filesystem::temp_directory_path() / ("solvane_bench_cubemap_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);  // the log file lands here
    std::vector<float> rgb(size_t{kWidth} * kHeight * 3);
    uint32_t state = 0x2468aceu;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const float v = static_cast<float>(y) / kHeight;
        const float dx = (static_cast<float>(x) - 1400.0f) / 40.0f, dy = (static_cast<float>(y) - 300.0f) / 40.0f;
        const float sun = 50.0f * std::exp(-(dx * dx + dy * dy));
        const float grain = 0.02f * static_cast<float>(state & 0xff) / 255.0f;
        float* p = &rgb[(size_t{y} * kWidth + x) * 3];
        p[0] = 0.3f + 0.5f * v + sun + grain;
        p[1] = 0.5f + 0.3f * v + sun + grain;
        p[2] = 1.0f - 0.4f * v + 0.8f * sun + grain;
      }
    const std::string file = (dir / "sky.hdr").string();
    stbi_write_hdr(file.c_str(), kWidth, kHeight, 3, rgb.data());
    dataSetBasePath((dir.string() + "/").c_str());
    image = GFXAPI::imgLoadTypeHDR("sky.hdr", GFXAPI::IMG_RGB32F);
  }
  ~Map() {
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
    std::filesystem::remove_all(dir, ignored);
  }
};

Map& map() {
  static Map instance;
  return instance;
}

void convert(benchmark::State& state, int slots) {
  const GFXAPI::Image* image = map().image.get();
  if (!image) {
    state.SkipWithError("the map could not be read");
    return;
  }
  for (auto _ : state) {
    std::vector<GFXAPI::ImagePtr> faces = ConvertEqurectToCubemap(*image, slots);
    if (faces.size() != 6) state.SkipWithError("no faces");
    benchmark::DoNotOptimize(faces.data());
  }
  state.counters["threads"] = std::thread::hardware_concurrency();
}

void Arena(benchmark::State& state) { convert(state, 0); }
void OneSlot(benchmark::State& state) { convert(state, 1); }

void ReadHdr(benchmark::State& state) {
  map();
  for (auto _ : state) {
    GFXAPI::ImagePtr image = GFXAPI::imgLoadTypeHDR("sky.hdr", GFXAPI::IMG_RGB32F);
    if (!image) state.SkipWithError("the map could not be read");
    benchmark::DoNotOptimize(image.get());
  }
}

void Thumbnail(benchmark::State& state) {
  const GFXAPI::Image* image = map().image.get();
  for (auto _ : state) {
    GFXAPI::ImagePtr thumbnail = image ? imgCreateThumbnail(*image, kHeight * ImgThumbnailWidth / kWidth) : nullptr;
    if (!thumbnail) state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(thumbnail.get());
  }
}

BENCHMARK(Arena)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OneSlot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadHdr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Thumbnail)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
