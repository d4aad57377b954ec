// The voxel volumes' copy and mip chain: the copy of both 64 MiB voxel buffers into
// mips 0 to 2 of the 256^3 colour and occupancy volumes, the two downsampling sweeps
// (mips 3 to 8) and the clearing of the buffers, submitted and waited for. Baseline in
// the same run: one compute pass streaming the same bytes (both buffers read once, the
// mip-0 texels of both volumes written once). On lavapipe the GPU is the CPU too: read
// the ratio. Target: the passes at most 3x the stream.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_voxelization
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/shader/shader_types.h"
#include "engine/api/texture.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {

constexpr uint32_t kN = 256;

// Reads both buffers once and writes every mip-0 texel of both volumes once.
constexpr const char* kStreamSource = R"(#version 460
layout (local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
layout (std430) readonly buffer ColorInputData { uint colors[]; };
layout (std430) readonly buffer OcclusionInputData { uint occlusion[]; };
layout (r32ui) uniform writeonly uimage3D imTarget0Color;
layout (r8) uniform writeonly image3D imTarget0Occupancy;
void main()
{
	uvec3 v = gl_GlobalInvocationID;
	uint i = v.x + 256u * (v.y + 256u * v.z);
	imageStore(imTarget0Color, ivec3(v), uvec4(colors[i]));
	imageStore(imTarget0Occupancy, ivec3(v), vec4(float(min(occlusion[i], 255u)) / 255.0));
}
)";

struct Device {
  RaytraceScene scene;
  std::unique_ptr<ShaderProgram> stream;

  Device() {
    log_set_verbose(false);
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "voxelization").string();
    cmdline_store(std::vector<std::string>{"bench", "-ui", "-shader_tmp", cache});
    shaderCacheFolderReset();
    bench::open_device();
    materialsBuildRoots();
    raytraceDrawIndirectSetup();
    voxelizationSetup();
    RaytraceScene& s = scene;
    s.voxel_colours = txtCreateWithMips3D("VoxelColors", kN, kN, kN, GFXAPI::IMG_RGB9E5, 9);
    s.voxel_occupancy = txtCreateWithMips3D("VoxelOccupancy", kN, kN, kN, GFXAPI::IMG_R8, 9);
    s.voxel_colours_buffer = gpubufferCreateGpuOnly("VoxelColorsBuffer", kRaytraceVoxelBufferBytes);
    s.voxel_occlusion_buffer = gpubufferCreateGpuOnly("VoxelOcclusionBuffer", kRaytraceVoxelBufferBytes);
    // One entry, no framebuffer: the copy runs, the draws do not.
    s.entry_count = 1;
    stream = shaderCreateComputeProgram(
        shaderBuildGenericFromString("voxel_stream", kStreamSource, SHADER_STAGE_COMPUTE, {}));
    // Programs and pipelines outside the timing.
    Passes();
    bench::next_frame();
    Stream();
    bench::next_frame();
  }

  void Passes() {
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    voxelizationRecord(frame, {nullptr, &scene, nullptr, 1.0f});
    frame.EndRender();
  }

  void Stream() {
    GFXAPI::CommandContext ctx;
    if (!ctx.BeginRenderCompute(stream.get())) return;
    BufferBindingMap buffers;
    buffers["ColorInputData"] = BufferBinding::Whole(scene.voxel_colours_buffer);
    buffers["OcclusionInputData"] = BufferBinding::Whole(scene.voxel_occlusion_buffer);
    TextureBindingMap textures;
    TextureBinding colour = TextureBinding::StorageImage(scene.voxel_colours, 0);
    colour.image_type = GFXAPI::IMG_R32UI;
    textures["imTarget0Color"] = colour;
    textures["imTarget0Occupancy"] = TextureBinding::StorageImage(scene.voxel_occupancy, 0);
    ctx.BindBuffers(buffers);
    ctx.BindTextures(textures);
    ctx.Dispatch(32, 32, 32);
    ctx.BarrierBoundResources();
    ctx.EndRender();
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void BM_StreamSameBytesBaseline(benchmark::State& state) {
  Device& dev = device();
  for (auto _ : state) {
    dev.Stream();
    bench::next_frame();
  }
}
BENCHMARK(BM_StreamSameBytesBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyAndMipChain(benchmark::State& state) {
  Device& dev = device();
  for (auto _ : state) {
    dev.Passes();
    bench::next_frame();
  }
}
BENCHMARK(BM_CopyAndMipChain)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two taking turns, each timed on its own; "ratio" is the passes' time over the
// stream's.
void BM_CopyOverStreamInTurns(benchmark::State& state) {
  Device& dev = device();
  using Clock = std::chrono::steady_clock;
  double stream = 0.0, passes = 0.0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    dev.Stream();
    bench::next_frame();
    const Clock::time_point t1 = Clock::now();
    dev.Passes();
    bench::next_frame();
    const Clock::time_point t2 = Clock::now();
    stream += std::chrono::duration<double, std::milli>(t1 - t0).count();
    passes += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["stream_ms"] = stream / n;
  state.counters["passes_ms"] = passes / n;
  state.counters["ratio"] = stream > 0.0 ? passes / stream : 0.0;
}
BENCHMARK(BM_CopyOverStreamInTurns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
