// Parsing a buffer-heavy binary glTF file (44 MB: a million vertices with positions,
// normals and texture coordinates, and a million triangles of 32-bit indices), beside
// the baseline of reading the same file into memory. Parsing reads the file (its BIN
// chunk stays where it was read), parses the JSON and checks every accessor's extent
// and every index against the vertex count.
// Run: build/bench/bench_gltf_parse
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/geometry/import/gltf_parser.h"
#include "system/data_file.h"
#include "support/gltf_writer.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kVertices = 1000000;
constexpr uint32_t kTriangles = 1000000;
const char* const kModel = "models/heavy.glb";

void write_heavy_glb(const fs::path& path) {
  uint32_t seed = 1;
  auto random = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  auto floats = [&](size_t per_vertex) {
    std::vector<float> values(size_t(kVertices) * per_vertex);
    for (float& v : values) v = random();
    return values;
  };
  testsupport::GltfWriter writer;
  const int positions = writer.add_floats(floats(3), "VEC3");
  const int normals = writer.add_floats(floats(3), "VEC3");
  const int uvs = writer.add_floats(floats(2), "VEC2");
  std::vector<uint32_t> indices(size_t(kTriangles) * 3);
  for (uint32_t& index : indices) index = static_cast<uint32_t>(random() * kVertices) % kVertices;
  const int index_accessor = writer.add_integers(indices, testsupport::GltfWriter::kUnsignedInt, "SCALAR");
  writer.add_mesh({{"POSITION", positions}, {"NORMAL", normals}, {"TEXCOORD_0", uvs}}, index_accessor);
  writer.write_glb(path);
}

struct Setup {
  int64_t size = 0;
  Setup() {
    log_set_verbose(false);
    const fs::path dir = fs::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "gltf_parse";
    fs::create_directories(dir);
    fs::current_path(dir);
    dataSetBasePath("assets/");
    if (!fs::exists(fs::path("assets") / kModel)) write_heavy_glb(fs::path("assets") / kModel);
    size = static_cast<int64_t>(fs::file_size(fs::path("assets") / kModel));
  }
};
Setup& setup() {
  static Setup instance;
  return instance;
}

void read_file(benchmark::State& state) {
  const int64_t size = setup().size;
  for (auto _ : state) {
    char* data = dataLoadFile(kModel);
    benchmark::DoNotOptimize(data);
    std::free(data);
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(read_file)->Unit(benchmark::kMillisecond);

void parse_file(benchmark::State& state) {
  const int64_t size = setup().size;
  for (auto _ : state) {
    gltfp::ParseResult result = gltfp::parse_file(kModel);
    if (!result.document) state.SkipWithError(result.message.c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(parse_file)->Unit(benchmark::kMillisecond);

}  // namespace
