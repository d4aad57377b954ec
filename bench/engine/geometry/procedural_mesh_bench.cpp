// The welded cube beside the split-faces cube, and a primitive cube served from the
// cache beside a welded cube built afresh, all in one run. No device is needed:
// geometries hold CPU copies only.
// - SplitFacesCube/256: geomCreateCubeSplitFaces at n = 256 (395,766 vertices, no
//   welding), the baseline of the welded cube.
// - WeldedCube/256: geomCreateCube at n = 256 (393,218 vertices, one per surface
//   lattice point); the aim is within 4x of SplitFacesCube.
// - CachedCube/256: the primitive renderer's cube of 256 subdivisions with its cache
//   warm (clone, scale and the post-processing); the aim is at least 5x faster than
//   WeldedCube.
// All three carry "VTXCoords", "VTXAlbedo", "VTXUV0" and "VTXNormals"; destroying the
// result is part of each iteration.
// Run: build/bench/bench_procedural_mesh
#include <benchmark/benchmark.h>

#include "engine/geometry/geometry.h"
#include "engine/geometry/primitive_mesh.h"
#include "engine/geometry/procedural_mesh.h"
#include "system/log.h"

namespace {

const AttributeList& attributes() {
  static const AttributeList list = primitiveAttributeList(PrimitiveMeshSettings{});
  return list;
}

void BM_SplitFacesCube(benchmark::State& state) {
  log_set_verbose(false);
  const int32_t n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    GeometryInformation* cube = geomCreateCubeSplitFaces(attributes(), 1.0f, n);
    benchmark::DoNotOptimize(cube->vertex_count);
    geomDestroy(cube);
  }
}
BENCHMARK(BM_SplitFacesCube)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_WeldedCube(benchmark::State& state) {
  log_set_verbose(false);
  const int32_t n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    GeometryInformation* cube = geomCreateCube(attributes(), 1.0f, n);
    benchmark::DoNotOptimize(cube->vertex_count);
    geomDestroy(cube);
  }
}
BENCHMARK(BM_WeldedCube)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_CachedCube(benchmark::State& state) {
  log_set_verbose(false);
  PrimitiveMeshSettings settings;
  settings.type = PRIMITIVE_CUBE;
  settings.bevel = 0.0f;
  settings.subdivisions1 = static_cast<float>(state.range(0));
  settings.radius1 = 3.0f;
  geomDestroy(geomBuildPrimitiveMesh(settings, 0));  // warms the cache
  for (auto _ : state) {
    GeometryInformation* cube = geomBuildPrimitiveMesh(settings, 0);
    benchmark::DoNotOptimize(cube->vertex_count);
    geomDestroy(cube);
  }
}
BENCHMARK(BM_CachedCube)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
