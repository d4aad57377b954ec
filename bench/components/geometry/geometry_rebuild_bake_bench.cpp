// Normal rebuild and the animation baker's refresh, each beside its baseline in the same run:
// - RebuildNormals1M: one frame's normal rebuild of a 1,000,000-triangle, one-surface
//   grid (clear, prepare, final; recorded, submitted and waited for) beside
//   StreamSameBytes, a compute pass of this file's own that reads the source's positions
//   and indices and writes the output's bytes (positions, normals, indices) once each
//   and does nothing else. Target: within 4x (the sums go through float atomics).
//   ClearAndStream adds what the rebuild is obliged to do besides: the clear of the
//   accumulation records the sums go into (16 bytes a source vertex, the range the
//   rebuild clears; the rest of the 64,000,000-byte buffer is never read unwritten, so
//   clearing it is no obliged write); it is the pass's floor.
//   "Mtriangles/s" counts source triangles; "prepare_ms" (clear included) and "final_ms"
//   are the GPU's timings of the rebuild's two passes. "cpu_ms" is the CPU time of all
//   of the process's threads per run: with lavapipe, the device's own work, which other
//   programs on a shared machine inflate far less than wall time, so its ratios are the
//   steadier ones there.
// - BakeRefresh100k: the baker's refresh of one 100,000-vertex object whose layout did
//   not change (the baked object kept, the source's buffers copied into it on the CPU and
//   the GPU) beside CopySameBytes, gpubufferCopy of each of the source's attribute and
//   index buffers into a buffer of its size, with the GPU copies waited for. Target:
//   within 2x. "MB/s" counts the source's bytes; "made" counts the buffers and programs
//   the timed refreshes made (0: nothing is re-created). Create16Cards makes and
//   destroys a 16-card mesh of the source's layout alone: what a refresh adds when the
//   layout did change.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_geometry_rebuild_bake
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_device.h"
#include "bench_grid.h"
#include "geometry_bench_setup.h"
#include "bench_hooks.h"
#include "components/geometry/geometry_animation_baker.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_rebuild_normals.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

constexpr uint32_t kGrid = 708;       // (kGrid - 1)^2 x 2 = 1,000,000 triangles (and a few)
constexpr uint32_t kBakeGrid = 317;   // 317^2 = 100,489 vertices

constexpr const char* kStream = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform StreamParamsBuffer { uint vertices; uint triangles; };
layout (std430) readonly buffer InVTXCoords { float coords[]; };
layout (std430) readonly buffer InIndexBuffer { uint indices[]; };
layout (std430) writeonly buffer StreamOut { float out_words[]; };
void main()
{
	uint id = gl_GlobalInvocationID.x;
	uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	uint normals_at = 3u * vertices;
	uint indices_at = 6u * vertices;
	for (uint v = id; v < vertices; v += threads)
		for (uint c = 0u; c < 3u; c++)
		{
			out_words[3u * v + c] = coords[3u * v + c];
			out_words[normals_at + 3u * v + c] = coords[3u * v + c];
		}
	for (uint t = id; t < triangles; t += threads)
		for (uint c = 0u; c < 3u; c++)
			out_words[indices_at + 3u * t + c] = uintBitsToFloat(indices[3u * t + c]);
}
)";

struct Setup {
  Object* big = nullptr;
  Object* bake_source = nullptr;
  ObjectListResource big_list, bake_list;
  geometryrebuildnormalsfx* rebuild = nullptr;
  geometryanimationbakerfx* baker = nullptr;
  std::unique_ptr<ShaderProgram> stream;
  GpuBuffer* stream_out = nullptr;
  GpuBuffer* clear_target = nullptr;
  uint64_t clear_bytes = 0;  // what the rebuild clears for the big grid
  std::vector<GpuBuffer*> copies;  // one per source buffer of the bake source
};

void register_list(ObjectListResource& list, const std::string& name, Object* object) {
  list.type = PinTypeObjects;
  list.name = name;
  list.objects = {object};
  CurrentRegistry->Insert(list.name, &list);
}

Setup& setup() {
  static Setup* made = [] {
    bench::open_geometry_components("bench-rebuild-bake");
    auto* s = new Setup();
    s->big = bench::grid_object(kGrid, kGrid);
    register_list(s->big_list, "big", s->big);
    s->rebuild = static_cast<geometryrebuildnormalsfx*>(
        ComponentTypeRegistry[geometryrebuildnormalsfx::kTypeIndex].factory("Rebuild"));
    CurrentRoot->AddComponent(s->rebuild);
    s->rebuild->ObjectVariable().text = "big";
    s->rebuild->ApplyVariables();

    s->bake_source = bench::grid_object(kBakeGrid, kBakeGrid);
    register_list(s->bake_list, "bake", s->bake_source);
    s->baker = static_cast<geometryanimationbakerfx*>(
        ComponentTypeRegistry[geometryanimationbakerfx::kTypeIndex].factory("Bake"));
    CurrentRoot->AddComponent(s->baker);
    s->baker->ObjectVariable().text = "bake";

    s->stream = shaderBuildComputeFromString("bench-rebuild-stream", kStream, ShaderDefines{});
    const GeometryInformation* g = s->big->geometry;
    const uint64_t words = 6ull * g->vertex_count + 3ull * g->surfaces[0]->triangle_count;
    s->stream_out = gpubufferCreateGpuOnly("BenchRebuildStreamOut", words * 4);
    s->clear_target = gpubufferCreateGpuOnly("BenchRebuildClearTarget", geometryrebuildnormalsfx::kAccumulationBytes);
    s->clear_bytes = geometry_rebuild_normals_clear_bytes(g);
    const GeometryInformation* b = s->bake_source->geometry;
    for (const GpuBuffer* buffer : b->attribute_buffers) s->copies.push_back(gpubufferCreate("BenchBakeCopy", buffer->size));
    for (const Surface* surface : b->surfaces)
      s->copies.push_back(gpubufferCreate("BenchBakeCopy", surface->index_buffer->size));
    s->baker->ApplyVariables();
    bench::next_frame();
    for (GpuBuffer* buffer : s->copies) buffer->dirty = false;
    return s;
  }();
  return *made;
}

// CPU time of every thread of the process per run, sampled as each run starts (warm-up
// runs do the same work), so one interval spans a run, its wait and the next frame's start.
class ProcessCpuPerRun {
 public:
  void Sample() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    const double ms = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    if (samples_++ == 0) first_ = ms;
    last_ = ms;
  }
  void Report(benchmark::State& state) const {
    if (samples_ > 1) state.counters["cpu_ms"] = (last_ - first_) / static_cast<double>(samples_ - 1);
  }

 private:
  int64_t samples_ = 0;
  double first_ = 0, last_ = 0;
};

void set_triangle_rate(benchmark::State& state) {
  const double triangles = setup().big->geometry->surfaces[0]->triangle_count;
  state.counters["Mtriangles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * triangles / 1e6, benchmark::Counter::kIsRate);
}

void record_stream(GFXAPI::CommandContext& ctx) {
  Setup& s = setup();
  const GeometryInformation* g = s.big->geometry;
  struct {
    uint32_t vertices, triangles, pad0, pad1;
  } params{g->vertex_count, g->surfaces[0]->triangle_count, 0, 0};
  if (!ctx.BeginRenderCompute(s.stream.get())) return;
  BufferBindingMap bindings;
  bindings["InVTXCoords"] = BufferBinding::Whole(g->attribute_buffers[0]);
  bindings["InIndexBuffer"] = BufferBinding::Whole(g->surfaces[0]->index_buffer);
  bindings["StreamOut"] = BufferBinding::Whole(s.stream_out);
  bindings["StreamParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
  ctx.BindBuffers(bindings);
  ctx.Dispatch(kGeometryGenerateGroups, 1, 1);
  ctx.BarrierBoundResources();
}

void BM_StreamSameBytes(benchmark::State& state) {
  setup();
  ProcessCpuPerRun cpu;
  bench::measure_recorded(state, [&] {
    cpu.Sample();
    GFXAPI::CommandContext ctx;
    record_stream(ctx);
    ctx.EndRender();
  });
  cpu.Report(state);
  set_triangle_rate(state);
}

void BM_ClearAndStream(benchmark::State& state) {
  Setup& s = setup();
  ProcessCpuPerRun cpu;
  bench::measure_recorded(state, [&] {
    cpu.Sample();
    GFXAPI::CommandContext ctx;
    record_stream(ctx);
    gpubufferFillRange(ctx, s.clear_target, 0, s.clear_bytes, 0, true);
    ctx.EndRender();
  });
  cpu.Report(state);
  set_triangle_rate(state);
}

void BM_RebuildNormals1M(benchmark::State& state) {
  Setup& s = setup();
  ProcessCpuPerRun cpu;
  bench::measure_recorded(state, [&] {
    cpu.Sample();
    FrameRenderLists lists;
    s.rebuild->Process(&lists, Timestep{});
    for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
  });
  // The GPU's own timing of the two passes (the clear is in the prepare one), averaged
  // over the profiler's history.
  for (const auto& [counter, scope] : {std::pair{"prepare_ms", "geometryrebuildnormalsfx:Rebuild:Prepare"},
                                       std::pair{"final_ms", "geometryrebuildnormalsfx:Rebuild:Render"}})
    if (const GpuTimingEntry* entry = gpu_query_profiler().FindEntry(scope))
      state.counters[counter] = static_cast<double>(entry->average) / 1000.0;
  cpu.Report(state);
  set_triangle_rate(state);
}

void set_byte_rate(benchmark::State& state) {
  const GeometryInformation* b = setup().bake_source->geometry;
  double bytes = 0;
  for (const GpuBuffer* buffer : b->attribute_buffers) bytes += static_cast<double>(buffer->size);
  for (const Surface* surface : b->surfaces) bytes += static_cast<double>(surface->index_buffer->size);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_CopySameBytes(benchmark::State& state) {
  Setup& s = setup();
  const GeometryInformation* b = s.bake_source->geometry;
  bench::measure_recorded(state, [&] {
    size_t k = 0;
    for (GpuBuffer* buffer : b->attribute_buffers) gpubufferCopy(buffer, s.copies[k++]);
    for (const Surface* surface : b->surfaces) gpubufferCopy(surface->index_buffer, s.copies[k++]);
  });
  set_byte_rate(state);
}

void BM_Create16Cards(benchmark::State& state) {
  Setup& s = setup();
  const GeometryInformation* b = s.bake_source->geometry;
  bench::measure_recorded(state, [&] {
    geomDestroy(geomCreate(b->vertex_count, kAnimationBakerCards, 1024, static_cast<uint32_t>(b->surfaces.size()),
                           b->attributes));
  });
  set_byte_rate(state);
}

void BM_BakeRefresh100k(benchmark::State& state) {
  Setup& s = setup();
  // The probe spans the warm-up refreshes and the timed ones; the first bake is made in the setup.
  const auto before = bench::next_object_ids();
  bench::measure_recorded(state, [&] {
    s.baker->ApplyVariables();
    // A replaced copy would go once no frame can draw it, as between frames of the program.
    entReleaseRetired();
  });
  const auto after = bench::next_object_ids();
  // One buffer id and one program id are taken by the probe itself.
  state.counters["made"] = (after.first - before.first - 1) + (after.second - before.second - 1);
  set_byte_rate(state);
}

}  // namespace

BENCHMARK(BM_StreamSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClearAndStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RebuildNormals1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Create16Cards)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BakeRefresh100k)->Unit(benchmark::kMillisecond)->UseRealTime();
