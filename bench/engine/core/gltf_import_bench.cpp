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
#include <string>
#include <vector>

#include "engine/core/entity.h"
#include "engine/core/import/gltf_import.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/geometry/geometry.h"
#include "system/data_file.h"
#include "support/gltf_writer.h"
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

void write_glb(const Mesh& mesh, const fs::path& path) {
  testsupport::GltfWriter writer;
  const int positions = writer.add_floats(mesh.positions, "VEC3");
  const int normals = writer.add_floats(mesh.normals, "VEC3");
  const int indices = writer.add_integers(mesh.indices, testsupport::GltfWriter::kUnsignedInt, "SCALAR");
  const int grid = writer.add_mesh({{"POSITION", positions}, {"NORMAL", normals}}, indices);
  writer.json()["meshes"][grid]["name"] = "grid";
  writer.write_glb(path);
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
