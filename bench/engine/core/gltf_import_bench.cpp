// Importing a binary glTF file of about a million triangles (a 708 x 708 grid of quads
// over a wavy surface, with normals) with its levels of detail, beside the baseline of
// meshoptimizer's simplify calls alone on the same mesh (the four the import asks for,
// with its ratios, errors and options). The import adds parsing, unpacking, the Y
// mirror, the winding swap, the renumbering and the copies of every level's vertices.
// Without a device the geometries are CPU copies, so only the CPU work is measured.
// Run: build/bench/bench_gltf_import
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/gltf_import.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/geometry/geometry.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kQuads = 708;  // per side: 2 x 708 x 708 = 1,002,528 triangles
const char* const kModel = "models/grid.glb";

struct Mesh {
  std::vector<float> positions, normals;
  std::vector<uint32_t> indices;
};

Mesh make_mesh() {
  Mesh mesh;
  const uint32_t side = kQuads + 1;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const float h = 4.0f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
      mesh.positions.insert(mesh.positions.end(), {float(x), h, float(y)});
      mesh.normals.insert(mesh.normals.end(), {0.0f, 1.0f, 0.0f});
    }
  for (uint32_t y = 0; y < kQuads; ++y)
    for (uint32_t x = 0; x < kQuads; ++x) {
      const uint32_t i = y * side + x;
      mesh.indices.insert(mesh.indices.end(), {i, i + side, i + 1, i + 1, i + side, i + side + 1});
    }
  return mesh;
}

void put_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

void write_glb(const Mesh& mesh, const fs::path& path) {
  std::string bin;
  nlohmann::json views = nlohmann::json::array();
  auto view = [&](const void* data, size_t bytes) {
    views.push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes}});
    bin.append(static_cast<const char*>(data), bytes);
  };
  view(mesh.positions.data(), mesh.positions.size() * 4);
  view(mesh.normals.data(), mesh.normals.size() * 4);
  view(mesh.indices.data(), mesh.indices.size() * 4);
  const size_t vertices = mesh.positions.size() / 3;
  const nlohmann::json doc = {
      {"asset", {{"version", "2.0"}}},
      {"buffers", {{{"byteLength", bin.size()}}}},
      {"bufferViews", views},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", vertices}, {"type", "VEC3"}},
        {{"bufferView", 1}, {"componentType", 5126}, {"count", vertices}, {"type", "VEC3"}},
        {{"bufferView", 2}, {"componentType", 5125}, {"count", mesh.indices.size()}, {"type", "SCALAR"}}}},
      {"meshes", {{{"name", "grid"}, {"primitives", {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}}}, {"indices", 2}}}}}}},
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
  Mesh mesh = make_mesh();
  Setup() {
    log_set_verbose(false);
    const fs::path dir = fs::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "gltf_import";
    fs::create_directories(dir);
    fs::current_path(dir);
    dataSetBasePath("assets/");
    write_glb(mesh, fs::path("assets") / kModel);
    ProjectContext::MakeCurrent(ProjectContext::Create("bench"));
  }
};
Setup& setup() {
  static Setup instance;
  return instance;
}

void free_registry() {
  for (auto& [name, resource] : CurrentRegistry->resources) {
    if (auto* list = dynamic_cast<ObjectListResource*>(resource)) {
      for (Object* object : list->objects) {
        geomDestroy(object->geometry);
        delete object;
      }
    }
    delete resource;
  }
  CurrentRegistry->resources.clear();
}

void import_with_levels(benchmark::State& state) {
  setup();
  size_t levels = 0;
  for (auto _ : state) {
    if (!cgltf_load_file(kModel)) state.SkipWithError("the file did not load");
    state.PauseTiming();
    auto* list = dynamic_cast<ObjectListResource*>(CurrentRegistry->resources.begin()->second);
    levels = list ? list->objects.size() : 0;
    free_registry();
    state.ResumeTiming();
  }
  state.counters["levels"] = static_cast<double>(levels);
}
BENCHMARK(import_with_levels)->Unit(benchmark::kMillisecond)->UseRealTime();

void simplify_calls_alone(benchmark::State& state) {
  const Mesh& mesh = setup().mesh;
  std::vector<uint32_t> out(mesh.indices.size());
  for (auto _ : state) {
    float ratio = 0.5f, error = 0.01f;
    for (int level = 0; level < 4; ++level, ratio *= 0.5f, error *= 1.5f) {
      const size_t target = static_cast<size_t>(static_cast<float>(mesh.indices.size()) * ratio);
      benchmark::DoNotOptimize(meshopt_simplify(out.data(), mesh.indices.data(), mesh.indices.size(),
                                                mesh.positions.data(), mesh.positions.size() / 3, 12, target, error,
                                                0, nullptr));
    }
  }
}
BENCHMARK(simplify_calls_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
