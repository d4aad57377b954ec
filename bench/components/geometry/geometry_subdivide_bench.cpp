// The subdivision operator on the device, beside its baselines in the same run:
// - Subdivide250k: one frame's generation of a 250,632-triangle, one-surface grid
//   (edge map clear, prepare, finalize, placement, generate; recorded, submitted and
//   waited for): 126,025 vertices become 502,681 and the triangles 1,002,528.
// - StreamSameBytes: a compute pass of this file's own that reads the source's bytes
//   (coordinates, normals, indices) once and writes as many bytes as the output holds
//   (its vertices' coordinates and normals, its indices) once, and does nothing else.
//   Target: the generation within 4x of it (the edge map's scattered accesses).
// - FloorClearAndStream: the edge map's clear (32 MiB of keys, every frame) and the
//   stream above; it leaves out every access to the map but the clear.
// - FloorWithMap: what a generation must do, the map's accesses included, without the
//   arithmetic that only computes values (no factor, no interpolation, no point or
//   triangle numbering). The operator's design obliges each access:
//   - the clear of the map's 4,194,304 key slots, since the map is emptied before every
//     generation;
//   - a prepare pass (2048 groups of 64) in which each source triangle reads its three
//     indices and inserts its three edges, keyed by the sorted vertex pair, into the
//     same map through the same map code (probe, plain read, compare-and-swap of an
//     empty slot), and writes the value of each edge it made: edge points are shared
//     through the map, and the counts must be known before the output is placed, so the
//     edges are keyed in a pass of their own before the generation;
//   - a generate pass (2048 groups of 64) that copies the vertices as the stream does
//     and in which each source triangle reads its three indices, looks its three edges
//     up (probe, key read, value read) for the points it shares, and writes its four
//     triangles' indices, made of its corners and the values found: the stream's reads
//     and writes, and the lookups that connect a triangle to its neighbours' points.
//   Probes start where the key's hash puts them (the map's own placement).
// - FloorWithMapNearStarts: the same passes with each edge's probe started in a window of
//   8 slots of its lower vertex, where the operator's kernels start it, so neighbouring
//   triangles' edges share cache lines; the floor of that placement.
// Where a floor alone is above the target, the ratio to it is the one to read.
// Counters: "Mtriangles/s" counts source triangles; "made" (Subdivide250k) the buffers
// and programs made after the warm-up frames (expected 0), from the process-wide ids;
// "prepare_ms" and "render_ms" (Subdivide250k and the map floors) the GPU's own timing of
// the prepare and generate passes (the clear, the finalize and the placement are in
// neither).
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
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/gpu_hashmap.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

constexpr uint32_t kGrid = 355;  // (kGrid - 1)^2 x 2 = 250,632 triangles

// What the stream and the map floor's generate pass share: their buffers and the vertex
// copy, which writes source vertex v to output vertices v, v + V, ... below the output's
// count (as many vertex bytes as the output holds).
constexpr const char* kStreamHead = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform StreamParamsBuffer { uint vertices; uint triangles; uint out_vertices; uint pad; };
layout (std430) readonly buffer InVTXCoords { float coords[]; };
layout (std430) readonly buffer InVTXNormals { float normals[]; };
layout (std430) writeonly buffer StreamOut { float out_words[]; };
void stream_copy_vertices(uint id, uint threads)
{
	const uint normals_at = 3u * out_vertices;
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
}
)";

// The stream: the vertex copy above, and source triangle t to output triangles 4t .. 4t + 3.
const std::string kStream = std::string(kStreamHead) + R"(
layout (std430) readonly buffer InIndexBuffer { uint indices[]; };
void main()
{
	const uint id = gl_GlobalInvocationID.x;
	const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	const uint indices_at = 6u * out_vertices;
	stream_copy_vertices(id, threads);
	for (uint t = id; t < triangles; t += threads)
	{
		uvec3 i = uvec3(indices[3u * t], indices[3u * t + 1u], indices[3u * t + 2u]);
		for (uint k = 0u; k < 4u; k++)
			for (uint c = 0u; c < 3u; c++)
				out_words[indices_at + 3u * (4u * t + k) + c] = uintBitsToFloat(i[c] + k);
	}
}
)";

// The floor with the edge map: the accesses the operator's design obliges of the map, one
// entry per pass (FLOOR_PREPARE, FLOOR_GENERATE). Probes start where the key's own hash puts
// them (its upper half scaled to the capacity), so they scatter over the table as a map
// keyed by hash does; with FLOOR_NEAR_STARTS an edge's probe starts in the window of 8 slots
// of its lower vertex, where the operator's kernels start it. Prepare: each triangle reads its indices and inserts its three edges
// (sorted vertex pair, as the operator keys them); an insert that made the key writes its
// value. Generate: the stream's vertex copy; each triangle reads its indices, looks its three
// edges up and writes its four triangles' indices from its corners and the values found.
const std::string kFloorWithMap = std::string(kStreamHead) + R"(
#define GPU_HASHMAP_START(key, capacity) floor_probe_start(key, capacity)
#define GPU_HASHMAP_KEYS_BLOCK EdgeHashMapKeysBuffer
#define GPU_HASHMAP_VALUES_BLOCK EdgeHashMapValuesBuffer
uint64_t gpu_hashmap_hash(uint64_t key);
uint floor_probe_start(uint64_t key, uint capacity)
{
#ifdef FLOOR_NEAR_STARTS
	const uint low = uint(key);
	const uint lane = (uint(key >> 32) * 0x9E3779B1u) >> 29;
	if (low < (capacity >> 3))
		return low * 8u + lane;
	return uint((uint64_t(low) * 8ul + uint64_t(lane)) % uint64_t(capacity));
#else
	uint top, bottom;
	umulExtended(uint(gpu_hashmap_hash(key) >> 32), capacity, top, bottom);
	return top;
#endif
}
#include <shaders/hashmap.glsl>
layout (std430) readonly buffer InIndexBuffer { uint indices[]; };
uint64_t floor_edge_key(uint u, uint w)
{
	return (uint64_t(max(u, w)) << 32) | uint64_t(min(u, w));
}
#ifdef FLOOR_PREPARE
void main()
{
	const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	for (uint t = gl_GlobalInvocationID.x; t < triangles; t += threads)
	{
		const uvec3 i = uvec3(indices[3u * t], indices[3u * t + 1u], indices[3u * t + 2u]);
		for (uint k = 0u; k < 3u; k++)
		{
			uint slot;
			if (gpu_hashmap_insert_key(floor_edge_key(i[k], i[(k + 1u) % 3u]), slot) == GPU_HASHMAP_INSERTED)
				gpu_hashmap_values[slot] = vertices + 3u * t + k;
		}
	}
}
#else
void main()
{
	const uint id = gl_GlobalInvocationID.x;
	const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	const uint indices_at = 6u * out_vertices;
	stream_copy_vertices(id, threads);
	for (uint t = id; t < triangles; t += threads)
	{
		const uvec3 i = uvec3(indices[3u * t], indices[3u * t + 1u], indices[3u * t + 2u]);
		uvec3 e;
		for (uint k = 0u; k < 3u; k++)
			gpu_hashmap_lookup(floor_edge_key(i[k], i[(k + 1u) % 3u]), e[k]);
		const uvec3 corners[4] = uvec3[](uvec3(i.x, e.x, e.z), uvec3(e.x, i.y, e.y), uvec3(e.z, e.y, i.z), e);
		for (uint k = 0u; k < 4u; k++)
			for (uint c = 0u; c < 3u; c++)
				out_words[indices_at + 3u * (4u * t + k) + c] = uintBitsToFloat(corners[k][c]);
	}
}
#endif
)";

struct Setup {
  Object* grid = nullptr;
  ObjectListResource list;
  geometrysubdividefx* subdivide = nullptr;
  std::unique_ptr<ShaderProgram> stream;
  // The floor's passes, [0] with hashed probe starts, [1] with near ones.
  std::unique_ptr<ShaderProgram> floor_prepare[2], floor_generate[2];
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
    for (int near = 0; near < 2; ++near) {
      ShaderDefines prepare, generate;
      prepare["FLOOR_PREPARE"] = "1";
      generate["FLOOR_GENERATE"] = "1";
      if (near) prepare["FLOOR_NEAR_STARTS"] = generate["FLOOR_NEAR_STARTS"] = "1";
      const std::string suffix = near ? "-near" : "";
      s->floor_prepare[near] =
          shaderBuildComputeFromString("bench-subdivide-floor-prepare" + suffix, kFloorWithMap, prepare);
      s->floor_generate[near] =
          shaderBuildComputeFromString("bench-subdivide-floor-generate" + suffix, kFloorWithMap, generate);
    }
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

// One dispatch of a bench program over the grid in a context of its own; with a scope name,
// inside that timing scope and with the edge map bound.
void record_grid_pass(Setup& s, ShaderProgram* program, const std::string& scope_name = {}) {
  const GeometryInformation* g = s.grid->geometry;
  const struct {
    uint32_t vertices, triangles, out_vertices, pad;
  } params{g->vertex_count, g->surfaces[0]->triangle_count, s.out_vertices, 0};
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(program)) {
    GpuQueryScope scope;
    BufferBindingMap bindings;
    if (!scope_name.empty()) {
      scope.Begin(&ctx, scope_name);
      buffer_bindings_add_hashmap(bindings, &s.map, "Edge");
    }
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

void record_stream(Setup& s) { record_grid_pass(s, s.stream.get()); }

// The floor's two passes over the edge map, each in a context and timing scope of its own
// as the operator's prepare and generate are ("<scope>:Prepare", "<scope>:Render").
void record_floor_with_map(Setup& s, int near, const std::string& scope_name) {
  record_grid_pass(s, s.floor_prepare[near].get(), scope_name + ":Prepare");
  record_grid_pass(s, s.floor_generate[near].get(), scope_name + ":Render");
}

void BM_StreamSameBytes(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { record_stream(s); });
  set_triangle_rate(state);
}

void BM_FloorClearAndStream(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    gpuhashmapClear(s.map);
    record_stream(s);
  });
  set_triangle_rate(state);
}

// "prepare_ms" and "render_ms" (averaged over the profiler's history) from the scopes
// "<scope>:Prepare" and "<scope>:Render".
void set_pass_times(benchmark::State& state, const std::string& scope) {
  for (const auto& [counter, pass] : {std::pair{"prepare_ms", ":Prepare"}, std::pair{"render_ms", ":Render"}})
    if (const GpuTimingEntry* entry = gpu_query_profiler().FindEntry(scope + pass))
      state.counters[counter] = static_cast<double>(entry->average) / 1000.0;
}

void floor_with_map(benchmark::State& state, int near, const std::string& scope) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    gpuhashmapClear(s.map);
    record_floor_with_map(s, near, scope);
  });
  set_pass_times(state, scope);
  set_triangle_rate(state);
}

void BM_FloorWithMap(benchmark::State& state) { floor_with_map(state, 0, "BenchSubdivideFloor"); }

void BM_FloorWithMapNearStarts(benchmark::State& state) { floor_with_map(state, 1, "BenchSubdivideFloorNear"); }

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
  set_pass_times(state, "geometrysubdividefx:Sub");
  set_triangle_rate(state);
}

}  // namespace

BENCHMARK(BM_StreamSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorClearAndStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorWithMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorWithMapNearStarts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Subdivide250k)->Unit(benchmark::kMillisecond)->UseRealTime();
