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
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/geometry/gltf_parser.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kVertices = 1000000;
constexpr uint32_t kTriangles = 1000000;
const char* const kModel = "models/heavy.glb";

void put_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

void write_heavy_glb(const fs::path& path) {
  std::string bin;
  uint32_t seed = 1;
  auto random = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  nlohmann::json views = nlohmann::json::array(), accessors = nlohmann::json::array();
  auto add = [&](size_t floats_per_vertex, const char* type) {
    const size_t offset = bin.size();
    for (size_t i = 0; i < size_t(kVertices) * floats_per_vertex; ++i) {
      const float v = random();
      bin.append(reinterpret_cast<const char*>(&v), 4);
    }
    views.push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bin.size() - offset}});
    accessors.push_back({{"bufferView", views.size() - 1}, {"componentType", 5126}, {"count", kVertices},
                         {"type", type}});
  };
  add(3, "VEC3");
  add(3, "VEC3");
  add(2, "VEC2");
  const size_t offset = bin.size();
  for (uint32_t i = 0; i < kTriangles * 3; ++i) {
    const uint32_t index = static_cast<uint32_t>(random() * kVertices) % kVertices;
    bin.append(reinterpret_cast<const char*>(&index), 4);
  }
  views.push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bin.size() - offset}});
  accessors.push_back({{"bufferView", 3}, {"componentType", 5125}, {"count", kTriangles * 3}, {"type", "SCALAR"}});
  const nlohmann::json doc = {
      {"asset", {{"version", "2.0"}}},
      {"buffers", {{{"byteLength", bin.size()}}}},
      {"bufferViews", views},
      {"accessors", accessors},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
                                    {"indices", 3}}}}}}},
      {"nodes", {{{"mesh", 0}}}},
  };
  std::string json = doc.dump();
  while (json.size() % 4) json.push_back(' ');
  std::string out;
  put_u32(out, 0x46546C67);
  put_u32(out, 2);
  put_u32(out, static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  put_u32(out, static_cast<uint32_t>(json.size()));
  put_u32(out, 0x4E4F534A);
  out += json;
  put_u32(out, static_cast<uint32_t>(bin.size()));
  put_u32(out, 0x004E4942);
  out += bin;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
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
