// The frame material upload on a headless device, beside a plain memcpy of the table's
// 393,216 bytes in the same run:
// - Memcpy: heap to heap, the baseline.
// - UploadMaterials: deferredUploadMaterials over a full table of 4096 materials that
//   use 512 distinct textures (albedo maps from 256 of them, normal maps from the
//   other 256): the texture list, the records and the copy into the constant ring.
// The target is at most 20 times the baseline's time.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_material_upload
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_device.h"
#include "engine/api/image/image_types.h"
#include "engine/api/texture.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "system/log.h"

namespace {

constexpr size_t kTableBytes = sizeof(GpuMaterial) * kFrameMaterialCapacity;
static_assert(kTableBytes == 393216);

void Memcpy(benchmark::State& state) {
  std::vector<uint8_t> source(kTableBytes, 7), destination(kTableBytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), kTableBytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  bench::set_byte_rate(state, kTableBytes);
}

void UploadMaterials(benchmark::State& state) {
  log_set_verbose(false);
  static bool opened = false;
  if (!opened) bench::open_device();
  opened = true;
  std::vector<GFXAPI::Texture> textures(512);
  for (size_t i = 0; i < textures.size(); ++i) textures[i].type = i < 256 ? GFXAPI::IMG_RGBA8 : GFXAPI::IMG_RGBA16F;
  frame_materials_begin_frame();
  for (int32_t i = 1; i < kFrameMaterialCapacity; ++i) {
    MaterialParams p;
    p.owner_uuid = static_cast<uint64_t>(i);
    p.roughness = static_cast<float>(i) / kFrameMaterialCapacity;
    p.albedo_texture = &textures[static_cast<size_t>(i * 37) % 256];
    p.normal_texture = &textures[256 + static_cast<size_t>(i * 91) % 256];
    frame_materials_register(p, matIdentity());
  }
  // The constant ring holds 20 tables per frame: start a new frame before it fills.
  const int per_frame = 16;
  int in_frame = 0;
  bench::next_frame();
  for (auto _ : state) {
    deferredUploadMaterials();
    benchmark::DoNotOptimize(MaterialTableRange);
    if (++in_frame == per_frame) {
      state.PauseTiming();
      bench::next_frame();
      in_frame = 0;
      state.ResumeTiming();
    }
  }
  if (FrameMaterialTextures.size() != 512) state.SkipWithError("the texture list should hold 512 pairs");
  bench::set_byte_rate(state, kTableBytes);
  frame_materials_begin_frame();
}

BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(UploadMaterials)->Unit(benchmark::kMicrosecond);

}  // namespace
