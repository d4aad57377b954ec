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
// - FloorComplete: the floor with everything the two map floors leave out and the
//   operator's design obliges, with the map, its clear and the near starts kept (the
//   cluster keys and the cursor start where the kernels start them too):
//   - prepare numbers the points: the output is placed between prepare and generate
//     from the counts prepare leaves in the output's header (V + the points counted),
//     so each new edge's point needs its compact index there, and the surface's
//     triangles are counted there too; one add of each per subgroup run, as the
//     kernels make them (a scan within the run, no more atomics and no fewer);
//   - which triangle keyed which edge is known in prepare only, and the map is the one
//     store that outlives it (the output is not placed yet), so it goes as the kernels
//     send it: one key per aligned cluster of 8 triangles, 4 bits a triangle (an insert
//     and a value write in prepare, a lookup in generate); the surface's cursor is a
//     key of the map too (inserted once, found once per invocation);
//   - generate copies the source vertices once (not the stream's replication), writes
//     each edge's point once, from the triangle that keyed it, with both endpoints'
//     coordinates and normals read (combined by a xor, where the kernels interpolate),
//     at the index found through the lookup, and writes each triangle's four output
//     triangles at the place one add per subgroup run to the cursor gives it: whole
//     and split triangles differ in count (and which triangles split is the factor's
//     decision), so the output is compacted and its places are obliged to come from a
//     count.
//   The finalize dispatch and the placement are left out (the operator's "prepare_ms" and
//   "render_ms" leave them out too). Before timing, one frame is read back: the counts,
//   every edge's point index (unique, in [V, V + edges)), one writer per point in the
//   cluster bits, every point's words, the copied vertices, the cursor, and the output
//   triangles (exactly each source triangle's four, indices below the output's count);
//   a floor that skips an access ends with an error.
// Where a floor alone is above the target, the ratio to it is the one to read.
// Counters: "Mtriangles/s" counts source triangles; "made" (Subdivide250k) the buffers
// and programs made after the warm-up frames (expected 0), from the process-wide ids;
// "prepare_ms" and "render_ms" (Subdivide250k and the map floors) the GPU's own timing of
// the prepare and generate passes (the clear, the finalize and the placement are in
// neither).
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_geometry_subdivide
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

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
// The mesh header the operator zeroes each frame and counts into: its bytes, and the word
// of surface 0's triangle count (the vertex count is word 0).
constexpr uint64_t kHeaderBytes = 432;
constexpr uint32_t kTriangleCountWord = 44;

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

// What the map floors share once their probe starts are defined: the map, the source
// indices and the edge key (the sorted vertex pair, as the operator keys it).
constexpr const char* kFloorMapKeys = R"(#include <shaders/hashmap.glsl>
layout (std430) readonly buffer InIndexBuffer { uint indices[]; };
uint64_t floor_edge_key(uint u, uint w)
{
	return (uint64_t(max(u, w)) << 32) | uint64_t(min(u, w));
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
#define SUBDIVIDE_SEGMENTS 2
#include <shaders/geometry/geometry_subdivide_map_start.glsl>
uint floor_probe_start(uint64_t key, uint capacity)
{
#ifdef FLOOR_NEAR_STARTS
	return subdivide_map_start(key, capacity);  // edge keys only: near their lower vertex
#else
	uint top, bottom;
	umulExtended(uint(gpu_hashmap_hash(key) >> 32), capacity, top, bottom);
	return top;
#endif
}
)" + kFloorMapKeys + R"(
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

// The complete floor (FLOOR_PREPARE, FLOOR_GENERATE): every access the operator's design
// obliges, in the operator's shape, with the map floor's near probe starts extended to the
// operator's other keys. Prepare: the surface's cursor keyed by invocation 0; per aligned
// cluster of 8 triangles one key whose value holds 4 bits a triangle (split, and which of
// its edges it keyed); each triangle's three edge inserts; per subgroup run one add to the
// point counter and one to the triangle counter, and each new edge's value := its point's
// compact output index, V + the points counted before it. Generate: the source vertices
// copied once; the cluster's bits looked up; each edge looked up, and an edge the
// triangle keyed gets its point written from both endpoints' coordinates and normals
// (a xor: no interpolation); per subgroup run one add to the cursor, and the run's four
// triangles each written at the place it got. Nothing is written past the counts.
const std::string kFloorComplete = std::string(kStreamHead) + R"(
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_clustered : require
#define GPU_HASHMAP_START(key, capacity) subdivide_map_start(key, capacity)
#define GPU_HASHMAP_KEYS_BLOCK EdgeHashMapKeysBuffer
#define GPU_HASHMAP_VALUES_BLOCK EdgeHashMapValuesBuffer
// Edges near their lower vertex, cluster keys from the top down in triangle order, the
// cursor where its hash puts it: where the operator's kernels start them.
#define SUBDIVIDE_SEGMENTS 2
#include <shaders/geometry/geometry_subdivide_map_start.glsl>
)" + kFloorMapKeys + R"(
// The output header's counters where the mesh header keeps them (so on separate cache
// lines, as the kernels' adds find them): the points counted after the V source vertices
// (the vertex count's word) and the surface's triangles (its first triangle count's word).
layout (std430) coherent buffer FloorCountersBuffer
{
	uint counted_points;
	uint floor_header_words_[43];
	uint counted_triangles;
};
const uint64_t FLOOR_CURSOR_KEY = (1ul << 63) | (uint64_t(0x7FFFFFFFu) << 32);
uint64_t floor_cluster_key(uint t)
{
	return (1ul << 63) | (uint64_t(0x40000000u) << 32) | uint64_t(t / 8u);
}
uint floor_lane()
{
	return gl_SubgroupID * gl_SubgroupSize + gl_SubgroupInvocationID;
}
bool floor_cluster_leader()
{
	return (gl_SubgroupInvocationID & 7u) == 0u;
}
// The run's place for count: a scan within the subgroup and one atomic add to counter.
#define FLOOR_TAKE(counter, count, result)                      \
	{                                                           \
		const uint floor_before_ = subgroupExclusiveAdd(count); \
		const uint floor_total_ = subgroupAdd(count);           \
		uint floor_first_ = 0u;                                 \
		if (subgroupElect() && floor_total_ != 0u)              \
			floor_first_ = atomicAdd(counter, floor_total_);    \
		result = subgroupBroadcastFirst(floor_first_) + floor_before_; \
	}
#ifdef FLOOR_PREPARE
// Inserts an edge's key; a new one is listed and marks bit. False when refused.
bool floor_reserve(uint64_t key, uint bit, inout uint slots[3], inout uint listed, inout uint bits)
{
	uint slot;
	const uint status = gpu_hashmap_insert_key(key, slot);
	if (status == GPU_HASHMAP_INSERTED)
	{
		slots[listed] = slot;
		listed++;
		bits |= bit;
	}
	return status != GPU_HASHMAP_FAILED;
}
void main()
{
	const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	if (gl_GlobalInvocationID.x == 0u)
		gpu_hashmap_insert(FLOOR_CURSOR_KEY, 0u);
	for (uint start = gl_WorkGroupID.x * gl_WorkGroupSize.x; start < triangles; start += threads)
	{
		const uint t = start + floor_lane();
		bool kept = true;
		uint cluster_slot = 0u;
		if (floor_cluster_leader() && t < triangles)
			kept = gpu_hashmap_insert_key(floor_cluster_key(t), cluster_slot) != GPU_HASHMAP_FAILED;
		kept = subgroupClusteredAnd(kept, 8u);
		uint slots[3] = uint[](0u, 0u, 0u);
		uint listed = 0u;
		uint bits = 0u;
		uint count = 0u;
		if (t < triangles)
		{
			const uvec3 i = uvec3(indices[3u * t], indices[3u * t + 1u], indices[3u * t + 2u]);
			bool split = kept;
			if (split)
			{
				split = floor_reserve(floor_edge_key(i.x, i.y), 2u, slots, listed, bits) && split;
				split = floor_reserve(floor_edge_key(i.y, i.z), 4u, slots, listed, bits) && split;
				split = floor_reserve(floor_edge_key(i.z, i.x), 8u, slots, listed, bits) && split;
			}
			bits |= split ? 1u : 0u;
			count = split ? 4u : 1u;
		}
		const uint word = subgroupClusteredOr(bits << (4u * (gl_SubgroupInvocationID & 7u)), 8u);
		if (floor_cluster_leader() && t < triangles && kept)
			gpu_hashmap_values[cluster_slot] = word;
		uint first_point;
		FLOOR_TAKE(counted_points, listed, first_point);
		first_point += vertices;
		const uint produced = subgroupAdd(count);
		if (subgroupElect() && produced != 0u)
			atomicAdd(counted_triangles, produced);
		for (uint k = 0u; k < listed; k++)
			gpu_hashmap_values[slots[k]] = first_point + k;
	}
}
#else
// An edge point from both endpoints' words.
void floor_write_point(uint o, uint u, uint w, uint out_count)
{
	if (o >= out_count)
		return;
	const uint normals_at = 3u * out_vertices;
	for (uint c = 0u; c < 3u; c++)
	{
		out_words[3u * o + c] = uintBitsToFloat(floatBitsToUint(coords[3u * u + c]) ^ floatBitsToUint(coords[3u * w + c]));
		out_words[normals_at + 3u * o + c] =
			uintBitsToFloat(floatBitsToUint(normals[3u * u + c]) ^ floatBitsToUint(normals[3u * w + c]));
	}
}
// The edge's point when the triangle splits or keyed the edge (then it writes the point
// too); false when the edge has no key.
bool floor_edge(uint u, uint w, bool split, bool owned, uint out_count, out uint point)
{
	point = 0u;
	if (!split && !owned)
		return true;
	if (!gpu_hashmap_lookup(floor_edge_key(u, w), point))
		return false;
	if (owned)
		floor_write_point(point, u, w, out_count);
	return true;
}
void floor_write_triangle(uint at, uvec3 corners)
{
	const uint indices_at = 6u * out_vertices;
	for (uint c = 0u; c < 3u; c++)
		out_words[indices_at + 3u * at + c] = uintBitsToFloat(corners[c]);
}
void main()
{
	const uint id = gl_GlobalInvocationID.x;
	const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	const uint out_count = vertices + counted_points;
	const uint normals_at = 3u * out_vertices;
	for (uint v = id; v < vertices && v < out_count; v += threads)
		for (uint c = 0u; c < 3u; c++)
		{
			out_words[3u * v + c] = coords[3u * v + c];
			out_words[normals_at + 3u * v + c] = normals[3u * v + c];
		}
	uint cursor;
	if (!gpu_hashmap_find(FLOOR_CURSOR_KEY, cursor))
		return;
	const uint capacity = counted_triangles;
	for (uint start = gl_WorkGroupID.x * gl_WorkGroupSize.x; start < triangles; start += threads)
	{
		const uint t = start + floor_lane();
		bool kept = true;
		uint word = 0u;
		if (floor_cluster_leader() && t < triangles)
			kept = gpu_hashmap_lookup(floor_cluster_key(t), word);
		kept = subgroupClusteredAnd(kept, 8u);
		word = subgroupClusteredOr(word, 8u);
		const uint bits = kept && t < triangles ? (word >> (4u * (gl_SubgroupInvocationID & 7u))) & 15u : 0u;
		bool split = (bits & 1u) != 0u;
		uvec3 i = uvec3(0u);
		uvec3 e = uvec3(0u);
		uint count = 0u;
		if (t < triangles)
		{
			i = uvec3(indices[3u * t], indices[3u * t + 1u], indices[3u * t + 2u]);
			split = floor_edge(i.x, i.y, split, (bits & 2u) != 0u, out_count, e.x) && split;
			split = floor_edge(i.y, i.z, split, (bits & 4u) != 0u, out_count, e.y) && split;
			split = floor_edge(i.z, i.x, split, (bits & 8u) != 0u, out_count, e.z) && split;
			count = split ? 4u : 1u;
		}
		uint at;
		FLOOR_TAKE(gpu_hashmap_values[cursor], count, at);
		if (count != 0u && at + count <= capacity)
		{
			if (!split)
				floor_write_triangle(at, i);
			else
			{
				floor_write_triangle(at, uvec3(i.x, e.x, e.z));
				floor_write_triangle(at + 1u, uvec3(e.x, i.y, e.y));
				floor_write_triangle(at + 2u, uvec3(e.z, e.y, i.z));
				floor_write_triangle(at + 3u, e);
			}
		}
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
  // The complete floor's passes and its counters, in a buffer of the mesh header's size.
  std::unique_ptr<ShaderProgram> complete_prepare, complete_generate;
  GpuBuffer* counters = nullptr;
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
    {
      ShaderDefines prepare, generate;
      prepare["FLOOR_PREPARE"] = "1";
      generate["FLOOR_GENERATE"] = "1";
      s->complete_prepare =
          shaderBuildComputeFromString("bench-subdivide-floor-complete-prepare", kFloorComplete, prepare);
      s->complete_generate =
          shaderBuildComputeFromString("bench-subdivide-floor-complete-generate", kFloorComplete, generate);
    }
    s->counters = gpubufferCreateGpuOnly("BenchSubdivideFloorCounters", kHeaderBytes);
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
// With counters, those bound as the complete floor's "FloorCountersBuffer".
void record_grid_pass(Setup& s, ShaderProgram* program, const std::string& scope_name = {},
                      GpuBuffer* counters = nullptr) {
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
    if (counters) bindings["FloorCountersBuffer"] = BufferBinding::Whole(counters);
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

// The complete floor's frame: the map's clear, the counters zeroed (as the operator zeroes
// its output header), then the prepare and generate passes in their own contexts and scopes.
void record_floor_complete(Setup& s, const std::string& scope_name) {
  gpuhashmapClear(s.map);
  gpubufferZero(s.counters);
  record_grid_pass(s, s.complete_prepare.get(), scope_name + ":Prepare", s.counters);
  record_grid_pass(s, s.complete_generate.get(), scope_name + ":Render", s.counters);
}

// size bytes of a GPU-only buffer as words, copied out after the device idles.
std::vector<uint32_t> read_back(GpuBuffer* buffer, uint64_t size) {
  GpuBuffer* staging = gpubufferCreateStaging("BenchSubdivideFloorReadback", size);
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferCopyInContext(ctx, buffer, size, staging);
    ctx.EndRender();
  }
  vkDeviceWaitIdle(vulkanState().device->logical_device);
  std::vector<uint32_t> words(size / 4);
  const GpuBufferAllocation* record = gpubufferFindAllocation(staging->id);
  if (record && record->mapped) std::memcpy(words.data(), record->mapped, words.size() * 4);
  gpubufferRelease(staging);
  return words;
}

// Whether one frame of the complete floor did all of its accesses: the counters hold the
// grid's edges and four triangles a source triangle; every edge has a value, a point index
// of its own in [V, V + edges); exactly one triangle claims each edge in its cluster's bits
// (each point written once), and that point holds the xor of its endpoints' coordinates
// and normals; the source vertices are copied; the cursor ends at the triangle count and
// the output triangles are exactly the four of every source triangle, made of its corners
// and its edges' points (so none overwrote another). Empty when it did, else what differs.
std::string check_floor_complete() {
  Setup& s = setup();
  GeometryInformation* g = s.grid->geometry;
  const uint32_t V = g->vertex_count;
  const uint32_t T = g->surfaces[0]->triangle_count;
  const uint32_t E = s.out_vertices - V;
  const auto* indices = reinterpret_cast<const uint32_t*>(g->surfaces[0]->index_buffer->cpu_data.get());
  // Other rows write the same output words; a word the floor leaves must not pass as written.
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferFillRange(ctx, s.stream_out, 0, s.stream_out->size, 0xFFFFFFFFu, true);
    ctx.EndRender();
  }
  record_floor_complete(s, "BenchSubdivideFloorCheck");
  vkDeviceWaitIdle(vulkanState().device->logical_device);
  const std::vector<uint32_t> header = read_back(s.counters, kHeaderBytes);
  const std::vector<uint32_t> out = read_back(s.stream_out, s.stream_out->size);
  const std::vector<uint32_t> keys = read_back(s.map.keys, s.map.keys->size);
  const std::vector<uint32_t> values = read_back(s.map.values, s.map.values->size);
  bench::next_frame();
  if (header.size() != kHeaderBytes / 4 || keys.size() < 4 || values.empty()) return "nothing read back";
  const uint32_t counted_points = header[0], counted_triangles = header[kTriangleCountWord];
  if (counted_points != E || counted_triangles != 4ull * T)
    return fmt::format("counted {} points and {} triangles, against {} and {}", counted_points, counted_triangles, E,
                       4ull * T);

  std::unordered_map<uint64_t, uint32_t> edge_points;
  std::unordered_map<uint32_t, uint32_t> cluster_words;
  std::vector<uint8_t> point_taken(E, 0);
  uint64_t cursor = ~0ull;
  const uint64_t slots = std::min<uint64_t>((keys.size() - 4) / 2, values.size());
  for (uint64_t slot = 0; slot < slots; ++slot) {
    const uint64_t key = keys[4 + 2 * slot] | (static_cast<uint64_t>(keys[5 + 2 * slot]) << 32);
    if (key == ~0ull) continue;
    const uint32_t high = static_cast<uint32_t>(key >> 32);
    const uint32_t value = values[slot];
    if (high < 0x80000000u) {
      if (value < V || value - V >= E || point_taken[value - V]++)
        return fmt::format("edge ({}, {}): point {} out of range or shared", high, static_cast<uint32_t>(key), value);
      edge_points[key] = value;
    } else if (high == 0xFFFFFFFFu) {
      cursor = value;
    } else {
      cluster_words[static_cast<uint32_t>(key)] = value;
    }
  }
  if (edge_points.size() != E) return fmt::format("{} edges keyed, against {}", edge_points.size(), E);
  if (cursor != 4ull * T) return fmt::format("the cursor ends at {}, against {}", cursor, 4ull * T);

  auto edge_key = [](uint32_t u, uint32_t w) {
    return (static_cast<uint64_t>(std::max(u, w)) << 32) | std::min(u, w);
  };
  auto source_word = [&](int attribute, uint32_t v, uint32_t c) {
    uint32_t bits = 0;
    std::memcpy(&bits, static_cast<const float*>(geomGetAttributeData(g, attribute, v)) + c, 4);
    return bits;
  };
  const uint64_t normals_at = 3ull * s.out_vertices;
  const uint64_t indices_at = 6ull * s.out_vertices;
  for (uint32_t v = 0; v < V; ++v)
    for (uint32_t c = 0; c < 3; ++c)
      if (out[3ull * v + c] != source_word(VTX_COORDS, v, c) ||
          out[normals_at + 3ull * v + c] != source_word(VTX_NORMALS, v, c))
        return fmt::format("vertex {} is not the source's", v);
  std::vector<uint8_t> owners(E, 0);
  std::vector<std::array<uint32_t, 3>> want;
  want.reserve(4ull * T);
  for (uint32_t t = 0; t < T; ++t) {
    const auto word = cluster_words.find(t / 8);
    if (word == cluster_words.end()) return fmt::format("triangle {} has no cluster key", t);
    const uint32_t bits = (word->second >> (4 * (t % 8))) & 15u;
    if (!(bits & 1u)) return fmt::format("triangle {} is not split", t);
    const uint32_t* i = &indices[3ull * t];
    uint32_t e[3];
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t u = i[k], w = i[(k + 1) % 3];
      e[k] = edge_points.at(edge_key(u, w));
      if (bits & (2u << k)) ++owners[e[k] - V];
      for (uint32_t c = 0; c < 3; ++c)
        if (out[3ull * e[k] + c] != (source_word(VTX_COORDS, u, c) ^ source_word(VTX_COORDS, w, c)) ||
            out[normals_at + 3ull * e[k] + c] != (source_word(VTX_NORMALS, u, c) ^ source_word(VTX_NORMALS, w, c)))
          return fmt::format("point {} of triangle {} is not made from its edge's ends", e[k], t);
    }
    want.push_back({i[0], e[0], e[2]});
    want.push_back({e[0], i[1], e[1]});
    want.push_back({e[2], e[1], i[2]});
    want.push_back({e[0], e[1], e[2]});
  }
  for (uint32_t p = 0; p < E; ++p)
    if (owners[p] != 1) return fmt::format("point {} has {} writers", V + p, owners[p]);
  std::vector<std::array<uint32_t, 3>> got(4ull * T);
  for (uint64_t o = 0; o < got.size(); ++o)
    for (uint32_t c = 0; c < 3; ++c) {
      got[o][c] = out[indices_at + 3 * o + c];
      if (got[o][c] >= s.out_vertices) return fmt::format("output triangle {} has index {}", o, got[o][c]);
    }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  if (want != got) return "the output triangles are not the source's four each";
  return {};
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

void BM_FloorComplete(benchmark::State& state) {
  Setup& s = setup();
  const std::string fault = check_floor_complete();
  if (!fault.empty()) {
    state.SkipWithError(("the floor misses accesses: " + fault).c_str());
    return;
  }
  bench::measure_recorded(state, [&] { record_floor_complete(s, "BenchSubdivideFloorComplete"); });
  set_pass_times(state, "BenchSubdivideFloorComplete");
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
  set_pass_times(state, "geometrysubdividefx:Sub");
  set_triangle_rate(state);
}

}  // namespace

BENCHMARK(BM_StreamSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorClearAndStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorWithMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorWithMapNearStarts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorComplete)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Subdivide250k)->Unit(benchmark::kMillisecond)->UseRealTime();
