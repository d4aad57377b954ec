// The ray-trace partitioning of one reflecting mesh of about 200,000 triangles (a plane
// of 316 x 316 quads turned about two axes): the transform through the "flat" material's
// Geometry-pass program, the surface submission, and the GeometryPartition stage (clear,
// box, initialization, counting, allocation, filling, read-backs), submitted and waited
// for; the transform draw alone in a row of its own. Baseline in the same run: one
// compute pass streaming the same bytes, the transformed vertices and indices read once
// and the lists' size (the words the face lists hold) written once. On lavapipe the GPU
// is the CPU too: read the ratio; the CPU column of the two plain rows is the whole
// process's (the driver's worker threads included), steadier than wall time on a busy
// machine. Target: the partitioning at most 20x the stream. "Mtri/s" counts triangles
// partitioned per second.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_rt_partition
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/shader/shader_types.h"
#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/procedural_mesh.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/raytrace/passes/rt_partition/rt_partition_pass.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {

constexpr int32_t kSubdivisions = 316;
constexpr uint32_t kListWords = 1u << 22;

// Reads every transformed vertex word and index once, writes as many words as the
// partitioning's face lists hold (their size in the first run's read-back) once.
constexpr const char* kStreamSource = R"(#version 460
layout (local_size_x = 64) in;
layout (std430) readonly buffer VerticesBuffer { uint vertex_words[]; };
layout (std430) readonly buffer IndicesBuffer { uint indices[]; };
layout (std430) writeonly buffer ListsBuffer { uint lists[]; };
void main()
{
	uint id = gl_GlobalInvocationID.x;
	uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	uint sum = 0u;
	for (uint i = id; i < uint(vertex_words.length()); i += stride)
		sum += vertex_words[i];
	for (uint i = id; i < uint(indices.length()); i += stride)
		sum += indices[i];
	for (uint i = id; i < uint(lists.length()); i += stride)
		lists[i] = sum + i;
}
)";

struct Device {
  RaytraceScene scene;
  Object object;
  std::unique_ptr<Material> flat;
  std::unique_ptr<ShaderProgram> stream;
  GpuBuffer* lists = nullptr;  // the stream's output: the face lists' size
  float transform[136] = {};
  uint32_t triangles = 0;
  uint32_t vertex_bytes = 0;
  uint32_t index_bytes = 0;

  Device() {
    log_set_verbose(false);
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "rt_partition").string();
    cmdline_store(std::vector<std::string>{"bench", "-ui", "-shader_tmp", cache});
    shaderCacheFolderReset();
    bench::open_device();
    materialsBuildRoots();
    flat = Material::CloneFromRoot(findRootMaterial("flat"));
    rtPartitionSetup();
    raytraceDrawIndirectSetup();
    indirectBuildersSetup();

    GeometryInformation* plane = geomCreatePlane(
        {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]}, 10.0f, kSubdivisions, false, 0);
    geomUpload(plane, 0, plane->vertex_count);
    object.geometry = plane;
    for (const Surface* s : plane->surfaces) triangles += s->triangle_count;
    vertex_bytes = plane->vertex_count * 32;
    index_bytes = triangles * 12;

    RaytraceScene& s = scene;
    s.geometry_buffer = gpubufferCreateGpuOnly("GeometryRaytrace", vertex_bytes);
    s.index_buffer = gpubufferCreateIndex("TransformedDataIndices", index_bytes);
    s.faces_buffer = gpubufferCreateGpuOnly("TransformedDataFaces", triangles * 4);
    s.voxel_occlusion_buffer = gpubufferCreateGpuOnly("VoxelOcclusionBuffer", 256);
    s.location_buffer = gpubufferCreateGpuOnly("TransformedDataLocationBuffer", kRaytraceLocationBytes);
    s.location_readback = gpubufferCreateStaging("TransformedDataLocationReadbackBuffer", kRaytraceLocationBytes);
    s.bbox_buffer = gpubufferCreateGpuOnly("BBoxBuffer", kRaytraceBBoxBytes);
    s.bbox_readback = gpubufferCreateStaging("BBoxBufferReadback", kRaytraceBBoxBytes);
    s.face_lists_buffer = gpubufferCreateGpuOnly("GeometryIndicesList", 32 + uint64_t{kListWords} * 4);
    s.face_list_header_readback = gpubufferCreateStaging("FaceIndicesListHeaderBufferReadback", 32);
    s.face_list_tails_buffer = gpubufferCreateGpuOnly("GeometryIndicesListTails", 64 * 64 * 128 * 4);
    s.grid_marker_buffer = gpubufferCreateGpuOnly("GridMarkers[buff]", kRaytraceGridMarkerBytes);
    s.grid_marker_texture = txtCreateWithMips3D("GridMarkers[txt]", 64, 64, 128, GFXAPI::IMG_R32UI, 8);
    s.partition_framebuffer = fbCreate("raytracer_partitioning").release();
    s.partition_framebuffer->width_limit = kRaytracePartitionLimit;
    s.partition_framebuffer->height_limit = kRaytracePartitionLimit;
    s.partition_framebuffer->dirty = false;

    // The plane turned 35 degrees about x, then 20 about z, moved up by 1.
    const float ax = 0.61086524f, az = 0.34906585f;
    const float rx[3][3] = {{1, 0, 0}, {0, std::cos(ax), -std::sin(ax)}, {0, std::sin(ax), std::cos(ax)}};
    const float rz[3][3] = {{std::cos(az), -std::sin(az), 0}, {std::sin(az), std::cos(az), 0}, {0, 0, 1}};
    for (uint32_t matrix : {0u, 64u, 128u, 192u, 256u, 320u, 384u, 448u})
      for (int i = 0; i < 4; ++i) transform[matrix / 4 + 5 * i] = 1.0f;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        float v = 0;
        for (int k = 0; k < 3; ++k) v += rz[r][k] * rx[k][c];
        transform[4 * r + c] = v;
        transform[48 + 4 * r + c] = v;
      }
    transform[7] = transform[48 + 7] = 1.0f;

    stream = shaderCreateComputeProgram(
        shaderBuildGenericFromString("rt_partition_stream", kStreamSource, SHADER_STAGE_COMPUTE, {}));
    // Programs and pipelines outside the timing; the lists' size from the first run.
    Partition();
    bench::next_frame();
    const RtPartitionReadback r = rt_partition_read_back(scene);
    std::fprintf(stderr, "triangles %u, list words %u (overflow %u), occupied cells %u\n", triangles, r.list_words,
                 r.list_overflow, r.occupied_cells);
    if (r.list_words == 0 || r.list_overflow != 0) {
      std::fprintf(stderr, "The partitioning made no complete face lists: nothing to compare\n");
      std::exit(1);
    }
    lists = gpubufferCreateGpuOnly("StreamLists", uint64_t{r.list_words} * 4);
    Stream();
    bench::next_frame();
  }

  // The object's indirect records and its transform draw.
  PartitionIndirectRanges Transform() {
    PartitionIndirectRanges ranges;
    rt_partition_build_indirect(ranges, object, nullptr);
    BufferBindingMap bindings;
    buffer_bindings_add_geometry_prefixed(object.geometry, buffer_bindings_create(bindings), "");
    instancing_bind_default_buffers(bindings, "");
    bindings["TransformParamsBuffer"] = BufferBinding::CpuData(transform, sizeof(transform));
    rt_partition_transform_geometry(flat->GetProgram(Renderer::Geometry), ranges, bindings, object, scene, nullptr);
    return ranges;
  }

  void TransformOnly() {
    raytrace_scene_begin_frame(scene);
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    deferredUploadMaterials();
    Transform();
    frame.EndRender();
  }

  void Partition(bool cells = true) {
    raytrace_scene_begin_frame(scene);
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    deferredUploadMaterials();
    const PartitionIndirectRanges ranges = Transform();
    for (uint32_t i = 0; i < object.geometry->surfaces.size(); ++i)
      rt_partition_submit_surface(object, "Plane SRF:" + std::to_string(i), ranges, i, scene, 0, nullptr, 0, false,
                                  true, false, false);
    RtPartitionStageSettings settings;
    settings.enabled = cells;
    rtPartitionRecord(frame, {&scene, settings});
    frame.EndRender();
  }

  void Stream() {
    GFXAPI::CommandContext ctx;
    if (!ctx.BeginRenderCompute(stream.get())) return;
    BufferBindingMap bindings;
    bindings["VerticesBuffer"] = BufferBinding::Whole(scene.geometry_buffer);
    bindings["IndicesBuffer"] = BufferBinding::Whole(scene.index_buffer);
    bindings["ListsBuffer"] = BufferBinding::Whole(lists);
    ctx.BindBuffers(bindings);
    ctx.Dispatch(256, 1, 1);
    ctx.BarrierBoundBuffers();
    ctx.EndRender();
  }
};

Device& device() {
  static Device instance;
  return instance;
}

void set_rate(benchmark::State& state) {
  state.counters["Mtri/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * device().triangles / 1e6,
                                                benchmark::Counter::kIsRate);
}

// One `frame` per iteration, each submitted and waited for; "Mtri/s" from the count.
template <typename Frame>
void run_frames(benchmark::State& state, Frame frame) {
  Device& dev = device();
  for (auto _ : state) {
    frame(dev);
    bench::next_frame();
  }
  set_rate(state);
}

void BM_StreamSameBytesBaseline(benchmark::State& state) {
  run_frames(state, [](Device& dev) { dev.Stream(); });
}
BENCHMARK(BM_StreamSameBytesBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_PartitionReflectingMesh(benchmark::State& state) {
  run_frames(state, [](Device& dev) { dev.Partition(); });
}
BENCHMARK(BM_PartitionReflectingMesh)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same without the cell passes (counting, allocation, filling): what the transform,
// the submission and the stage's fixed passes cost.
void BM_PartitionWithoutCellPasses(benchmark::State& state) {
  run_frames(state, [](Device& dev) { dev.Partition(false); });
}
BENCHMARK(BM_PartitionWithoutCellPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transform draw alone (with the indirect records it reads): the object's vertices
// through the Geometry-pass program. Lavapipe runs a draw's vertex and geometry stages
// on its queue thread only, so this part of the partitioning does not spread over the
// workers.
void BM_PartitionTransformOnly(benchmark::State& state) {
  run_frames(state, [](Device& dev) { dev.TransformOnly(); });
}
BENCHMARK(BM_PartitionTransformOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The two taking turns, each timed on its own (turns see the same machine load);
// "ratio" is the partitioning's time over the stream's.
void BM_PartitionOverStreamInTurns(benchmark::State& state) {
  Device& dev = device();
  using Clock = std::chrono::steady_clock;
  double stream = 0.0, partition = 0.0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    dev.Stream();
    bench::next_frame();
    const Clock::time_point t1 = Clock::now();
    dev.Partition();
    bench::next_frame();
    const Clock::time_point t2 = Clock::now();
    stream += std::chrono::duration<double, std::milli>(t1 - t0).count();
    partition += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["stream_ms"] = stream / n;
  state.counters["partition_ms"] = partition / n;
  state.counters["ratio"] = stream > 0.0 ? partition / stream : 0.0;
}
BENCHMARK(BM_PartitionOverStreamInTurns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
