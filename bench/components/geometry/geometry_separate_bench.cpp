// Mesh separation on the CPU, beside its baseline in the same run, over connected grids
// of 500,000 and 2,000,000 triangles (no albedo: face 0 is the only seed, so the rings
// run across the whole grid):
// - EdgeTableInserts: the baseline, one insert per edge of every face into the edge
//   table's map (the sorted index pair as the key), which any separation must at least do.
// - FaceCodes: the face codes alone (edge table, seeds, the ring-by-ring fill), in
//   working memory kept from one iteration to the next, as the component keeps it
//   between rebuilds.
// - EdgeTableBuild: the edge table alone (working memory kept), the part of FaceCodes
//   before the fill.
// - SeparatedMesh: the separated mesh alone, from codes made once.
// - SeparatedMeshFloor: what any separated mesh costs: the mesh made as the separation
//   makes it (its buffers cleared when made) and each of its bytes written once. With
//   glibc's allocator a freed block of up to 32 MB is handed out again from the heap,
//   while a larger one is mapped anew, so its pages are faulted in and cleared by the
//   system on every build: no buffer of the mesh is that large at 500,000 triangles;
//   at 2,000,000 the three float attributes (72 MB each) and the index buffer are, and
//   this floor grows far more than 4x between the two.
// - FaceCodesFan: the face codes of a fan of 20,000 and 80,000 faces, half of them on
//   one edge (4x the faces should take about 4x the time here too).
// - Separate: the whole separation as the component runs it: face codes (working
//   memory kept), then the separated mesh of three vertices a triangle with its albedo,
//   codes and flat normals, always new memory (no device: the upload is left out).
// - SeparateFreshScratch: the same with working memory made anew each time (a large
//   buffer is then fresh pages, faulted in on first touch).
// Targets: Separate within 4x of EdgeTableInserts at 500,000 triangles, and 4x the
// triangles within 5x the time (no quadratic step). "Mtriangles/s" counts source
// triangles.
// Run: build/bench/bench_geometry_separate
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "components/geometry/geometry_separate.h"
#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/vertex_attribute.h"
#include "system/log.h"

namespace {

// A (side x side)-quad grid in the XZ plane, two triangles a quad: 2 x side^2 triangles.
GeometryInformation* separate_bench_grid(uint32_t side) {
  const uint32_t row = side + 1;
  GeometryInformation* grid = geomCreate(row * row, 1, 0, 1, {BuiltinVertexAttributes[VTX_COORDS]});
  for (uint32_t z = 0; z < row; ++z)
    for (uint32_t x = 0; x < row; ++x) {
      auto* p = static_cast<float*>(geomGetAttributeData(grid, VTX_COORDS, z * row + x));
      p[0] = static_cast<float>(x);
      p[1] = 0.0f;
      p[2] = static_cast<float>(z);
    }
  Surface* surface = grid->surfaces[0];
  surface->Resize(2 * side * side);
  auto* indices = reinterpret_cast<uint32_t*>(surface->index_buffer->cpu_data.get());
  for (uint32_t z = 0, t = 0; z < side; ++z)
    for (uint32_t x = 0; x < side; ++x, t += 6) {
      const uint32_t a = z * row + x, b = a + 1, c = a + row, d = c + 1;
      const uint32_t quad[6] = {a, c, b, b, c, d};
      for (int i = 0; i < 6; ++i) indices[t + i] = quad[i];
    }
  return grid;
}

struct BenchGrid {
  explicit BenchGrid(uint32_t side) : mesh(separate_bench_grid(side)) {}
  ~BenchGrid() { geomDestroy(mesh); }
  uint32_t Triangles() const { return mesh->surfaces[0]->triangle_count; }
  const uint32_t* Indices() const { return reinterpret_cast<const uint32_t*>(mesh->surfaces[0]->index_buffer->cpu_data.get()); }
  GeometryInformation* mesh;
};

void set_rate(benchmark::State& state, uint32_t triangles) {
  state.counters["Mtriangles/s"] = benchmark::Counter(static_cast<double>(triangles) * state.iterations() / 1e6,
                                                      benchmark::Counter::kIsRate);
  state.counters["triangles"] = triangles;
}

void BM_EdgeTableInserts(benchmark::State& state) {
  const BenchGrid grid(static_cast<uint32_t>(state.range(0)));
  const uint32_t triangles = grid.Triangles();
  const uint32_t* indices = grid.Indices();
  for (auto _ : state) {
    GeometryEdgeMap edges;
    edges.reserve(size_t{triangles} * 3 / 2 + 16);
    for (uint32_t j = 0; j < triangles; ++j) {
      const uint32_t* t = indices + 3 * size_t{j};
      const uint32_t pairs[3][2] = {{t[0], t[1]}, {t[1], t[2]}, {t[2], t[0]}};
      for (const auto& pair : pairs)
        edges.try_emplace(GeometryEdgeTable::Key(pair[0], pair[1]), static_cast<uint32_t>(edges.size()));
    }
    benchmark::DoNotOptimize(edges.size());
  }
  set_rate(state, triangles);
}

void BM_FaceCodes(benchmark::State& state) {
  const BenchGrid grid(static_cast<uint32_t>(state.range(0)));
  SeparateScratch scratch;
  for (auto _ : state) {
    const std::vector<uint32_t>& codes = separate_face_codes(*grid.mesh, 0, scratch);
    benchmark::DoNotOptimize(codes.data());
  }
  set_rate(state, grid.Triangles());
}

void BM_EdgeTableBuild(benchmark::State& state) {
  const BenchGrid grid(static_cast<uint32_t>(state.range(0)));
  GeometryEdgeTable table;
  for (auto _ : state) {
    table.Build(grid.Indices(), grid.Triangles());
    benchmark::DoNotOptimize(table.EdgeCount());
  }
  set_rate(state, grid.Triangles());
}

void BM_SeparatedMesh(benchmark::State& state) {
  const BenchGrid grid(static_cast<uint32_t>(state.range(0)));
  const std::vector<uint32_t> codes = separate_face_codes(*grid.mesh, 0);
  for (auto _ : state) {
    GeometryInformation* separated = separate_build_mesh(*grid.mesh, codes);
    benchmark::DoNotOptimize(separated);
    state.PauseTiming();
    geomDestroy(separated);
    state.ResumeTiming();
  }
  set_rate(state, grid.Triangles());
}

// The separated mesh's floor: the mesh made as the separation makes it (geomCreate,
// the code attribute, Surface::Resize) and every byte of its vertex and index data
// written once, nothing computed.
void BM_SeparatedMeshFloor(benchmark::State& state) {
  const BenchGrid grid(static_cast<uint32_t>(state.range(0)));
  const uint32_t triangles = grid.Triangles();
  for (auto _ : state) {
    GeometryInformation* mesh =
        geomCreate(3 * triangles, 1, 1024, 1,
                   {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                    BuiltinVertexAttributes[VTX_ALBEDO]});
    geomAddAttribute(mesh, VertexAttribute{VTX_CUSTOM0, 1, 1, kFaceCodeAttribute});
    mesh->surfaces[0]->Resize(triangles);
    for (GpuBuffer* buffer : mesh->attribute_buffers) std::memset(buffer->cpu_data.get(), 1, buffer->size);
    std::memset(mesh->surfaces[0]->index_buffer->cpu_data.get(), 1, size_t{triangles} * 12);
    benchmark::DoNotOptimize(mesh);
    state.PauseTiming();
    geomDestroy(mesh);
    state.ResumeTiming();
  }
  set_rate(state, triangles);
}

// A fan of blades all sharing the edge (0, 1), each blade a face (0, 1, v) and a face
// beyond its edge (1, v): one edge of many faces, which every face of a ring meets
// while further faces are left to reach.
void BM_FaceCodesFan(benchmark::State& state) {
  const uint32_t blades = static_cast<uint32_t>(state.range(0)) / 2;
  GeometryInformation* fan = geomCreate(2 * blades + 2, 1, 0, 1, {BuiltinVertexAttributes[VTX_COORDS]});
  Surface* surface = fan->surfaces[0];
  surface->Resize(2 * blades);
  auto* indices = reinterpret_cast<uint32_t*>(surface->index_buffer->cpu_data.get());
  for (uint32_t j = 0; j < blades; ++j) {
    const uint32_t blade[6] = {0, 1, j + 2, 1, blades + j + 2, j + 2};
    std::memcpy(indices + 6 * size_t{j}, blade, sizeof(blade));
  }
  SeparateScratch scratch;
  for (auto _ : state) benchmark::DoNotOptimize(separate_face_codes(*fan, 0, scratch).data());
  set_rate(state, 2 * blades);
  geomDestroy(fan);
}

void BM_Separate(benchmark::State& state) {
  const BenchGrid grid(static_cast<uint32_t>(state.range(0)));
  SeparateScratch scratch;
  for (auto _ : state) {
    GeometryInformation* separated = separate_build_mesh(*grid.mesh, separate_face_codes(*grid.mesh, 0, scratch));
    benchmark::DoNotOptimize(separated);
    state.PauseTiming();
    geomDestroy(separated);
    state.ResumeTiming();
  }
  set_rate(state, grid.Triangles());
}

void BM_SeparateFreshScratch(benchmark::State& state) {
  const BenchGrid grid(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    GeometryInformation* separated = separate_build_mesh(*grid.mesh, separate_face_codes(*grid.mesh, 0));
    benchmark::DoNotOptimize(separated);
    state.PauseTiming();
    geomDestroy(separated);
    state.ResumeTiming();
  }
  set_rate(state, grid.Triangles());
}

// 500 x 500 quads: 500,000 triangles; 1000 x 1000: 2,000,000.
BENCHMARK(BM_EdgeTableInserts)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FaceCodes)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EdgeTableBuild)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeparatedMesh)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FaceCodesFan)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeparatedMeshFloor)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Separate)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeparateFreshScratch)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
