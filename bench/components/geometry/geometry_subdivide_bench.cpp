// The subdivision operator on the device, beside its baselines in the same run:
// - Subdivide250k: one frame's generation of a 250,632-triangle, one-surface grid
//   (edge map clear, prepare, finalize, placement, generate; recorded, submitted and
//   waited for): 126,025 vertices become 502,489 and the triangles 1,002,528.
// - StreamSameBytes: a compute pass of this file's own that reads the source's bytes
//   (coordinates, normals, indices) once and writes as many bytes as the output holds
//   (its vertices' coordinates and normals, its indices) once, and does nothing else.
//   Target: the generation within 4x of it (the edge map's scattered accesses).
// - Floor: what every generation must do besides the map's lookups: the edge map's
//   clear (32 MiB of keys, every frame) and the stream above. Where the floor alone is
//   above the target, the ratio to it is the one to read.
// Counters: "Mtriangles/s" counts source triangles; "made" (Subdivide250k) the buffers
// and programs made after the warm-up frames (expected 0), from the process-wide ids;
// "prepare_ms" and "render_ms" (Subdivide250k) the GPU's own timing of the prepare and
// generate passes (the clear, the finalize and the placement are in neither).
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_geometry_subdivide
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_device.h"
#include "bench_grid.h"
#include "geometry_bench_setup.h"
#include "bench_hooks.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_subdivide.h"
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
#include "engine/renderer/buffers/gpu_hashmap.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

constexpr uint32_t kGrid = 355;  // (kGrid - 1)^2 x 2 = 250,632 triangles

// Source vertex v is written to output vertices v, v + V, ... below the output's count;
// source triangle t to output triangles 4t .. 4t + 3.
constexpr const char* kStream = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform StreamParamsBuffer { uint vertices; uint triangles; uint out_vertices; uint pad; };
layout (std430) readonly buffer InVTXCoords { float coords[]; };
layout (std430) readonly buffer InVTXNormals { float normals[]; };
layout (std430) readonly buffer InIndexBuffer { uint indices[]; };
layout (std430) writeonly buffer StreamOut { float out_words[]; };
void main()
{
	uint id = gl_GlobalInvocationID.x;
	uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	uint normals_at = 3u * out_vertices;
	uint indices_at = 6u * out_vertices;
	for (uint v = id; v < vertices; v += threads)
	{
		vec3 p = vec3(coords[3u * v], coords[3u * v + 1u], coords[3u * v + 2u]);
		vec3 n = vec3(normals[3u * v], normals[3u * v + 1u], normals[3u * v + 2u]);
		for (uint o = v; o < out_vertices; o += vertices)
			for (uint c = 0u; c < 3u; c++)
			{
				out_words[3u * o + c] = p[c];
				out_words[normals_at + 3u * o + c] = n[c];
			}
	}
	for (uint t = id; t < triangles; t += threads)
	{
		uvec3 i = uvec3(indices[3u * t], indices[3u * t + 1u], indices[3u * t + 2u]);
		for (uint k = 0u; k < 4u; k++)
			for (uint c = 0u; c < 3u; c++)
				out_words[indices_at + 3u * (4u * t + k) + c] = uintBitsToFloat(i[c] + k);
	}
}
)";

struct Setup {
  Object* grid = nullptr;
  ObjectListResource list;
  geometrysubdividefx* subdivide = nullptr;
  std::unique_ptr<ShaderProgram> stream;
  GpuBuffer* stream_out = nullptr;
  GpuHashMap map;  // cleared by the floor, as the operator clears its own
  uint32_t out_vertices = 0;
};

Setup& setup() {
  static Setup* made = [] {
    bench::open_geometry_components("bench-subdivide");
    auto* s = new Setup();
    s->grid = bench::grid_object(kGrid, kGrid);
    s->list.type = PinTypeObjects;
    s->list.name = "grid";
    s->list.objects = {s->grid};
    CurrentRegistry->Insert(s->list.name, &s->list);
    s->subdivide =
        static_cast<geometrysubdividefx*>(ComponentTypeRegistry[geometrysubdividefx::kTypeIndex].factory("Sub"));
    CurrentRoot->AddComponent(s->subdivide);
    s->subdivide->ObjectVariable().text = s->list.name;
    s->subdivide->ApplyVariables();
    s->stream = shaderBuildComputeFromString("bench-subdivide-stream", kStream, ShaderDefines{});
    const uint32_t n = kGrid;
    const uint32_t edges = 3 * (n - 1) * (n - 1) + 2 * (n - 1);
    s->out_vertices = n * n + edges;
    const uint64_t words = 6ull * s->out_vertices + 12ull * s->grid->geometry->surfaces[0]->triangle_count;
    s->stream_out = gpubufferCreateGpuOnly("BenchSubdivideStreamOut", words * 4);
    gpuhashmapCreate(s->map, "BenchSubdivideFloorMap");
    bench::next_frame();
    return s;
  }();
  return *made;
}

void set_triangle_rate(benchmark::State& state) {
  const double triangles = setup().grid->geometry->surfaces[0]->triangle_count;
  state.counters["Mtriangles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * triangles / 1e6, benchmark::Counter::kIsRate);
}

void record_stream(Setup& s) {
  const GeometryInformation* g = s.grid->geometry;
  const struct {
    uint32_t vertices, triangles, out_vertices, pad;
  } params{g->vertex_count, g->surfaces[0]->triangle_count, s.out_vertices, 0};
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(s.stream.get())) {
    BufferBindingMap bindings;
    bindings["InVTXCoords"] = BufferBinding::Whole(g->attribute_buffers[0]);
    bindings["InVTXNormals"] = BufferBinding::Whole(g->attribute_buffers[1]);
    bindings["InIndexBuffer"] = BufferBinding::Whole(g->surfaces[0]->index_buffer);
    bindings["StreamOut"] = BufferBinding::Whole(s.stream_out);
    bindings["StreamParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
    ctx.BindBuffers(bindings);
    ctx.Dispatch(geometrysubdividefx::kGroupsPerSurface, 1, 1);
    ctx.BarrierBoundResources();
  }
  ctx.EndRender();
}

void BM_StreamSameBytes(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { record_stream(s); });
  set_triangle_rate(state);
}

void BM_Floor(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    gpuhashmapClear(s.map);
    record_stream(s);
  });
  set_triangle_rate(state);
}

void BM_Subdivide250k(benchmark::State& state) {
  Setup& s = setup();
  auto generate = [&] {
    FrameRenderLists lists;
    s.subdivide->Process(&lists, Timestep{});
    for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
  };
  // Past the countdown ApplyVariables started, so that the timed frames rebuild nothing.
  for (int i = 0; i < 51; ++i) {
    generate();
    bench::next_frame();
  }
  const auto before = bench::next_object_ids();
  bench::measure_recorded(state, generate);
  const auto after = bench::next_object_ids();
  // One buffer id and one program id are taken by the probe itself.
  state.counters["made"] = (after.first - before.first - 1) + (after.second - before.second - 1);
  // Averaged over the profiler's history.
  for (const auto& [counter, scope] : {std::pair{"prepare_ms", "geometrysubdividefx:Sub:Prepare"},
                                       std::pair{"render_ms", "geometrysubdividefx:Sub:Render"}})
    if (const GpuTimingEntry* entry = gpu_query_profiler().FindEntry(scope))
      state.counters[counter] = static_cast<double>(entry->average) / 1000.0;
  set_triangle_rate(state);
}

}  // namespace

BENCHMARK(BM_StreamSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Subdivide250k)->Unit(benchmark::kMillisecond)->UseRealTime();
