// Loading a binary PLY of a million triangles (a 708 x 708 grid of quads, 502,681
// vertices, about 17 MB, written by the benchmark) as an object, beside the baseline of
// the assimp library importing the same bytes alone (the same post-processing, told the
// same format). The difference is our work: reading the file, recognising and checking
// it, checking the imported meshes, and building the geometry. One run each.
// Run: build/bench/bench_model_load
#include <benchmark/benchmark.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/import/model_load.h"
#include "engine/geometry/geometry.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kGrid = 709;  // vertices per side: 708 x 708 quads, two triangles each
const char* const kModel = "models/grid.ply";

void write_grid_ply(const fs::path& path) {
  std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(kGrid * kGrid) +
                       "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                       std::to_string(2 * (kGrid - 1) * (kGrid - 1)) +
                       "\nproperty list uchar int vertex_indices\nend_header\n";
  std::vector<char> body;
  auto put = [&](const void* p, size_t n) { body.insert(body.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n); };
  for (uint32_t y = 0; y < kGrid; ++y) {
    for (uint32_t x = 0; x < kGrid; ++x) {
      const float v[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>((x * 7 + y * 3) % 5)};
      put(v, sizeof(v));
    }
  }
  for (uint32_t y = 0; y + 1 < kGrid; ++y) {
    for (uint32_t x = 0; x + 1 < kGrid; ++x) {
      const int32_t a = static_cast<int32_t>(y * kGrid + x), b = a + 1, c = a + static_cast<int32_t>(kGrid), d = c + 1;
      const uint8_t three = 3;
      const int32_t t0[3] = {a, b, d}, t1[3] = {a, d, c};
      put(&three, 1), put(t0, sizeof(t0));
      put(&three, 1), put(t1, sizeof(t1));
    }
  }
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
}

struct Setup {
  std::vector<char> bytes;
  Setup() {
    log_set_verbose(false);
    const fs::path dir = fs::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "model_load";
    fs::create_directories(dir);
    fs::current_path(dir);
    dataSetBasePath("assets/");
    const fs::path file = fs::path("assets") / kModel;
    if (!fs::exists(file)) write_grid_ply(file);
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};
Setup& setup() {
  static Setup instance;
  return instance;
}

// The library alone, on bytes already in memory.
void assimp_import_alone(benchmark::State& state) {
  const std::vector<char>& bytes = setup().bytes;
  for (auto _ : state) {
    Assimp::Importer importer;
    importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, 816);
    const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), 27265052, "ply");
    if (!scene || scene->mNumMeshes == 0) state.SkipWithError("the library did not import the grid");
    benchmark::DoNotOptimize(scene);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(assimp_import_alone)->Unit(benchmark::kMillisecond)->Iterations(1);

void load_object(benchmark::State& state) {
  const std::vector<char>& bytes = setup().bytes;
  for (auto _ : state) {
    Object* object = entLoadLWO(kModel);
    if (!object) {
      state.SkipWithError("the grid did not load");
      break;
    }
    state.PauseTiming();
    geomDestroy(object->geometry);
    delete object;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(load_object)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
