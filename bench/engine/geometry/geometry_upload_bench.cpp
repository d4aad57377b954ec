// geomUpload of a 1,000,000-vertex geometry with four dirty attributes ("VTXCoords",
// "VTXNormals", "VTXAlbedo", "VTXUV0": 44 bytes per vertex, 44 MB), beside the
// baseline of gpubufferUploadNow of the same bytes into four buffers of the same sizes,
// in the same run on a headless device. Each upload is bigger than the ring path takes,
// so both go through the chunked staging path and wait for the GPU: compare the real
// times (and the "MB/s" column).
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_geometry_upload
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_device.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/geometry/geometry.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

constexpr uint32_t kVertices = 1000000;

struct Fixture {
  GeometryInformation* geometry = nullptr;
  std::vector<GpuBuffer*> plain;  // the baseline's buffers, one per attribute
  uint64_t bytes = 0;
  Fixture() {
    log_set_verbose(false);
    bench::open_device();
    const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS],
                                      BuiltinVertexAttributes[VTX_ALBEDO], BuiltinVertexAttributes[VTX_UV0]};
    geometry = geomCreate(kVertices, 1, 1024, 1, attributes);
    for (size_t i = 0; i < attributes.size(); ++i) {
      GpuBuffer* buffer = geometry->attribute_buffers[i];
      for (uint64_t b = 0; b < buffer->size; ++b) buffer->cpu_data[b] = static_cast<uint8_t>(b * 131u + i);
      plain.push_back(gpubufferCreate("Baseline", buffer->size));
      std::memcpy(plain.back()->cpu_data.get(), buffer->cpu_data.get(), buffer->size);
      bytes += buffer->size;
    }
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void UploadNowBaseline(benchmark::State& state) {
  Fixture& f = fixture();
  bench::next_frame();
  for (auto _ : state) {
    for (GpuBuffer* buffer : f.plain) gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
  }
  bench::next_frame();
  bench::set_byte_rate(state, f.bytes);
}

void GeomUpload(benchmark::State& state) {
  Fixture& f = fixture();
  bench::next_frame();
  for (auto _ : state) {
    for (GpuBuffer* buffer : f.geometry->attribute_buffers) buffer->dirty = true;
    geomUpload(f.geometry, 0, kVertices);
  }
  bench::next_frame();
  bench::set_byte_rate(state, f.bytes);
}

BENCHMARK(UploadNowBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GeomUpload)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UploadNowBaseline)->UseRealTime()->Unit(benchmark::kMillisecond)->Name("UploadNowBaseline/again");

}  // namespace
