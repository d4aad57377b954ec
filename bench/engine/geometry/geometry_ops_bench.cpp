// The icosphere's weld and geomAppend, each beside its baseline in the same run. No
// device is needed: geometries hold CPU copies only.
// - IcoSphere/8: the whole sphere of 8 subdivisions (655,362 points, 1,310,720
//   triangles), for scale.
// - Weld/8/0: meshWeld alone on the sphere's unwelded, normalised corners (3,932,160
//   points in, 655,362 out). SortCellKeys/N: std::sort of N 32-bit cell keys of those
//   points (the copy of the keys is not timed); N = 3,932,160 is as many keys as the weld
//   sorts points, 655,362 as many as it keeps.
// - Append/N/0: geomAppend of an N-vertex geometry ("VTXCoords", "VTXNormals",
//   "VTXUV0", N triangles) into an empty one, whose growth and zeroed buffers are part
//   of the cost; destroying it is not timed. CopyPresized/N: memcpy of the same bytes
//   into buffers allocated and touched beforehand.
// - WeldRetainedHeap/8/1 and AppendRetainedHeap/N/1, last: the same with freed memory
//   kept in the heap (see retain_freed_memory).
// Whether a freed block goes back to the system depends on glibc's adaptive thresholds,
// so the /0 figures depend on what ran before them in the process; the /1 figures do not.
// Run: build/bench/bench_geometry_ops
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/icosphere.h"
#include "engine/geometry/mesh_weld.h"
#include "engine/geometry/triangle_mesh.h"
#include "system/log.h"

namespace {

// The mesh meshCreateIcoSphere hands to the weld: unwelded corners on the unit sphere
// with identity triangles.
TriangleMesh* unwelded_sphere(int subdivisions) {
  TriangleMesh* mesh = meshCreateIcosahedron();
  meshUnweld(mesh);
  for (int i = 0; i < subdivisions; ++i) meshSubdivide(mesh);
  for (int32_t p = 0; p < mesh->point_count; ++p) vecNormalize3InPlace(mesh->positions + 3 * p);
  const size_t indices = static_cast<size_t>(mesh->triangle_count) * 3;
  mesh->triangles = static_cast<uint32_t*>(std::malloc(indices * sizeof(uint32_t)));
  std::iota(mesh->triangles, mesh->triangles + indices, 0u);
  return mesh;
}

void BM_IcoSphere(benchmark::State& state) {
  log_set_verbose(false);
  for (auto _ : state) {
    TriangleMesh* mesh = meshCreateIcoSphere(static_cast<int32_t>(state.range(0)));
    benchmark::DoNotOptimize(mesh->point_count);
    meshDestroy(mesh);
  }
}
BENCHMARK(BM_IcoSphere)->Arg(8)->Unit(benchmark::kMillisecond);

// Blocks above glibc's mmap threshold (adaptive, at most 32 MiB) are mapped afresh by
// every allocation and returned when freed, and on these virtual machines touching a
// fresh page is slow (a new 47 MiB array costs some 500 ms to fill, a reused one 5 ms),
// which swamps the weld's and the append's own work. The retained variants keep freed
// memory in the heap, as a long-running program's heap holds it, to show their own cost
// beside the baselines. They run last: the setting stays for the process.
void retain_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void BM_Weld(benchmark::State& state) {
  log_set_verbose(false);
  if (state.range(1)) retain_freed_memory();
  TriangleMesh* mesh = unwelded_sphere(static_cast<int>(state.range(0)));
  if (state.range(1)) meshDestroy(meshWeld(mesh, 0.01f));  // the heap takes its memory once
  for (auto _ : state) {
    TriangleMesh* welded = meshWeld(mesh, 0.01f);
    benchmark::DoNotOptimize(welded->point_count);
    meshDestroy(welded);
  }
  state.counters["points_in"] = mesh->point_count;
  meshDestroy(mesh);
}
BENCHMARK(BM_Weld)->Args({8, 0})->Unit(benchmark::kMillisecond);

// Cell keys of the sphere's corners in grid space, as the weld computes them.
const std::vector<uint32_t>& sphere_cell_keys() {
  static const std::vector<uint32_t> keys = [] {
    TriangleMesh* mesh = unwelded_sphere(8);
    std::vector<uint32_t> out(static_cast<size_t>(mesh->point_count));
    for (size_t i = 0; i < out.size(); ++i) {
      float p[3];
      for (int k = 0; k < 3; ++k) p[k] = (mesh->positions[3 * i + k] + 1.0f) * 15.5f;
      out[i] = static_cast<uint32_t>(meshWeldCell(p));
    }
    meshDestroy(mesh);
    return out;
  }();
  return keys;
}

void BM_SortCellKeys(benchmark::State& state) {
  const std::vector<uint32_t>& all = sphere_cell_keys();
  const size_t n = std::min<size_t>(static_cast<size_t>(state.range(0)), all.size());
  std::vector<uint32_t> keys(n);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy_n(all.begin(), n, keys.begin());
    state.ResumeTiming();
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
}
BENCHMARK(BM_SortCellKeys)->Arg(3932160)->Arg(655362)->Unit(benchmark::kMillisecond);

const AttributeList& append_attributes() {
  static const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                           BuiltinVertexAttributes[VTX_UV0]};
  return attributes;
}

GeometryInformation* append_source(uint32_t vertices) {
  GeometryInformation* source = geomCreate(vertices, 1, 1024, 1, append_attributes());
  for (GpuBuffer* buffer : source->attribute_buffers)
    for (uint64_t i = 0; i < buffer->size; ++i) buffer->cpu_data[i] = static_cast<uint8_t>(i * 13u);
  Surface* surface = source->surfaces[0];
  surface->Resize(vertices);
  auto* words = reinterpret_cast<uint32_t*>(surface->index_buffer->cpu_data.get());
  for (uint64_t k = 0; k < uint64_t{vertices} * 3; ++k) words[k] = static_cast<uint32_t>((k / 3 + k % 3) % vertices);
  return source;
}

void BM_Append(benchmark::State& state) {
  log_set_verbose(false);
  if (state.range(1)) retain_freed_memory();
  const uint32_t vertices = static_cast<uint32_t>(state.range(0));
  GeometryInformation* source = append_source(vertices);
  for (auto _ : state) {
    GeometryInformation* destination = geomCreate(0, 1, 1024, 1, append_attributes());
    geomAppend(destination, source);
    benchmark::DoNotOptimize(destination->vertex_count);
    state.PauseTiming();
    geomDestroy(destination);
    state.ResumeTiming();
  }
  uint64_t bytes = uint64_t{vertices} * 12;
  for (const VertexAttribute& attribute : append_attributes())
    bytes += uint64_t{vertices} * attribute_element_size(attribute);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  geomDestroy(source);
}
BENCHMARK(BM_Append)->Args({100000, 0})->Args({1000000, 0})->Unit(benchmark::kMillisecond);

void BM_CopyPresized(benchmark::State& state) {
  const uint32_t vertices = static_cast<uint32_t>(state.range(0));
  GeometryInformation* source = append_source(vertices);
  std::vector<std::vector<uint8_t>> targets;
  for (const GpuBuffer* buffer : source->attribute_buffers) targets.emplace_back(buffer->size, 1);
  const GpuBuffer* indices = source->surfaces[0]->index_buffer;
  const uint64_t index_bytes = uint64_t{vertices} * 12;
  targets.emplace_back(index_bytes, 1);
  for (auto _ : state) {
    for (size_t i = 0; i < source->attribute_buffers.size(); ++i)
      std::memcpy(targets[i].data(), source->attribute_buffers[i]->cpu_data.get(), targets[i].size());
    std::memcpy(targets.back().data(), indices->cpu_data.get(), index_bytes);
    benchmark::ClobberMemory();
  }
  uint64_t bytes = 0;
  for (const auto& target : targets) bytes += target.size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  geomDestroy(source);
}
BENCHMARK(BM_CopyPresized)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Last of all (see retain_freed_memory): the weld and the append again, with freed
// memory kept.
BENCHMARK(BM_Weld)->Name("BM_WeldRetainedHeap")->Args({8, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append)
    ->Name("BM_AppendRetainedHeap")
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
