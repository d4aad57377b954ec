// Normal rebuild and the animation baker's refresh, each beside its baseline in the same run:
// - RebuildNormals1M: one frame's normal rebuild of a 1,000,000-triangle, one-surface
//   grid (clear, prepare, final; recorded, submitted and waited for) beside
//   StreamSameBytes, a compute pass of this file's own that reads the source's positions
//   and indices and writes the output's bytes (positions, normals, indices) once each
//   and does nothing else. Target: within 4x (the sums go through float atomics).
//   "Mtriangles/s" counts source triangles; "prepare_ms" (clear included) and "final_ms"
//   are the GPU's timings of the two passes (the rebuild's, or a floor's own). "cpu_ms" is
//   the CPU time of all of the process's threads per run: with lavapipe, the device's own
//   work, which other programs on a shared machine inflate far less than wall time, so
//   its ratios are the steadier ones there.
// - FloorWithSums: the rebuild's floor, the memory operations its design obliges and
//   nothing else, in its shape (a context with the clear and the sums dispatch, then one
//   with the final dispatch; 2048 groups each), on the rebuild's own accumulation buffer
//   and the grid's own buffers:
//   - the clear of the V accumulation records (16 bytes a vertex, the range the rebuild
//     clears): sums are made by additions, so each generation's records start from zero;
//   - per triangle its three indices and the positions of its three corners (a face normal
//     needs them) and, into each corner's record, one float atomic addition of each of
//     three components: the sums are made by float atomics, and every triangle adds into
//     each of its vertices. Triangles go in the rebuild's pairs (2p, 2p + 1), a vertex both
//     use read and added to once, so the floor makes the rebuild's count of atomics (12 a
//     grid cell, where 18 would be the plain count) and no more;
//   - per vertex its record and its source position read, and its position and normal
//     written; every index read and written: the output is a mesh of its own, every source
//     attribute but albedo kept (the grid has no other), and the indices reach it only
//     through the final dispatch (the output is placed on the GPU during the sums dispatch,
//     which cannot write into it before it is placed).
//   Values depend on what was read (a record gets the sums of its triangles' corner
//   positions; the output normal is the unnormalised record), with no cross product,
//   normalisation or validity test; the output's placement (one invocation) is left out.
//   Before timing, one frame of the floor is read back: every record and output word must
//   be what those accesses give, so a floor that skips any of them ends with an error.
// - Rows beside the floor, none of them a floor: ClearAndStream, the stream plus the
//   record clear (the bytes-only bound, kept to compare with earlier figures);
//   WholeClearAndStream, the stream plus the clear of the whole 64,000,000-byte buffer,
//   and FloorWithSumsWholeClear, the floor with that clear: what the prepare costs when
//   it fills the whole buffer; FloorWithSumsUnpaired: the floor with every triangle on
//   its own (9 atomics each), what the pairing saves; SumsByPlainAdds: the floor with
//   plain read-add-writes in place of the atomics, what the atomics cost (racy: it loses
//   additions, so it is not checked and is no floor).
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

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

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

// The sums' floor: per pair of consecutive triangles (the rebuild's pairing) the six
// indices, a position gather per distinct vertex and one atomic addition of three
// components per distinct vertex, into the rebuild's own accumulation records. What is
// added is the sum of the triangle's gathered positions, so every read reaches an
// addition; no cross product, no normalisation. FLOOR_PLAIN_ADDS: plain read-add-writes
// in place of the atomics (racy, explanatory only). FLOOR_UNPAIRED: every triangle on its
// own, three gathers and three additions each.
constexpr const char* kFloorSums = R"(#version 460
#extension GL_EXT_shader_atomic_float : require
layout (local_size_x = 64) in;
layout (std140) uniform StreamParamsBuffer { uint vertices; uint triangles; };
layout (std430) readonly buffer InVTXCoords { float coords[]; };
layout (std430) readonly buffer InIndexBuffer { uint indices[]; };
layout (std430) buffer AccumulationBuffer { float data[]; } accumulation;
vec3 position(uint v)
{
	const uint w = 3u * min(v, vertices - 1u);
	return vec3(coords[w], coords[w + 1u], coords[w + 2u]);
}
void add(uint v, vec3 value)
{
	if (v >= vertices)
		return;
	const uint r = 4u * v;
#ifdef FLOOR_PLAIN_ADDS
	accumulation.data[r] += value.x;
	accumulation.data[r + 1u] += value.y;
	accumulation.data[r + 2u] += value.z;
#else
	atomicAdd(accumulation.data[r], value.x);
	atomicAdd(accumulation.data[r + 1u], value.y);
	atomicAdd(accumulation.data[r + 2u], value.z);
#endif
}
void main()
{
	const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	if (vertices == 0u)
		return;
#ifdef FLOOR_UNPAIRED
	for (uint t = gl_GlobalInvocationID.x; t < triangles; t += threads)
	{
		const uvec3 a = uvec3(indices[3u * t], indices[3u * t + 1u], indices[3u * t + 2u]);
		const vec3 sa = position(a.x) + position(a.y) + position(a.z);
		add(a.x, sa);
		add(a.y, sa);
		add(a.z, sa);
	}
#else
	const uint pairs = (triangles + 1u) / 2u;
	for (uint p = gl_GlobalInvocationID.x; p < pairs; p += threads)
	{
		const uint t = 2u * p;
		const uint at = 3u * t;
		const uvec3 a = uvec3(indices[at], indices[at + 1u], indices[at + 2u]);
		const vec3 pa0 = position(a.x);
		const vec3 pa1 = position(a.y);
		const vec3 pa2 = position(a.z);
		const vec3 sa = pa0 + pa1 + pa2;
		if (t + 1u >= triangles)
		{
			add(a.x, sa);
			if (a.y != a.x)
				add(a.y, sa);
			if (a.z != a.x && a.z != a.y)
				add(a.z, sa);
			continue;
		}
		const uvec3 b = uvec3(indices[at + 3u], indices[at + 4u], indices[at + 5u]);
		// A corner of the second triangle that the first has takes its position and joins
		// its addition, as in the rebuild.
		const bvec3 b_in_a = bvec3(any(equal(uvec3(b.x), a)), any(equal(uvec3(b.y), a)), any(equal(uvec3(b.z), a)));
		const vec3 pb0 = b_in_a.x ? (b.x == a.x ? pa0 : b.x == a.y ? pa1 : pa2) : position(b.x);
		const vec3 pb1 = b_in_a.y ? (b.y == a.x ? pa0 : b.y == a.y ? pa1 : pa2) : position(b.y);
		const vec3 pb2 = b_in_a.z ? (b.z == a.x ? pa0 : b.z == a.y ? pa1 : pa2) : position(b.z);
		const vec3 sb = pb0 + pb1 + pb2;
		add(a.x, sa + (any(equal(uvec3(a.x), b)) ? sb : vec3(0.0)));
		if (a.y != a.x)
			add(a.y, sa + (any(equal(uvec3(a.y), b)) ? sb : vec3(0.0)));
		if (a.z != a.x && a.z != a.y)
			add(a.z, sa + (any(equal(uvec3(a.z), b)) ? sb : vec3(0.0)));
		if (!b_in_a.x)
			add(b.x, sb);
		if (!b_in_a.y)
			add(b.y, sb);
		if (!b_in_a.z)
			add(b.z, sb);
	}
#endif
}
)";

// The final pass's floor: every vertex's record and source position read, its position
// and its record's sum (unnormalised) written, every index read and written (bounded by
// the vertex count, as the rebuild writes them), into the stream's output layout.
constexpr const char* kFloorFinal = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform StreamParamsBuffer { uint vertices; uint triangles; };
layout (std430) readonly buffer InVTXCoords { float coords[]; };
layout (std430) readonly buffer InIndexBuffer { uint indices[]; };
layout (std430) readonly buffer AccumulationBuffer { float data[]; } accumulation;
layout (std430) writeonly buffer StreamOut { float out_words[]; };
void main()
{
	const uint id = gl_GlobalInvocationID.x;
	const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	const uint normals_at = 3u * vertices;
	for (uint v = id; v < vertices; v += threads)
	{
		const uint r = 4u * v;
		const vec3 sum = vec3(accumulation.data[r], accumulation.data[r + 1u], accumulation.data[r + 2u]);
		out_words[3u * v] = coords[3u * v];
		out_words[3u * v + 1u] = coords[3u * v + 1u];
		out_words[3u * v + 2u] = coords[3u * v + 2u];
		out_words[normals_at + 3u * v] = sum.x;
		out_words[normals_at + 3u * v + 1u] = sum.y;
		out_words[normals_at + 3u * v + 2u] = sum.z;
	}
	const uint indices_at = 6u * vertices;
	for (uint w = id; w < 3u * triangles; w += threads)
		out_words[indices_at + w] = uintBitsToFloat(min(indices[w], vertices));
}
)";

struct Setup {
  Object* big = nullptr;
  Object* bake_source = nullptr;
  ObjectListResource big_list, bake_list;
  geometryrebuildnormalsfx* rebuild = nullptr;
  geometryanimationbakerfx* baker = nullptr;
  std::unique_ptr<ShaderProgram> stream;
  std::unique_ptr<ShaderProgram> floor_sums, floor_plain_adds, floor_unpaired, floor_final;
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
    s->floor_sums = shaderBuildComputeFromString("bench-rebuild-floor-sums", kFloorSums, ShaderDefines{});
    s->floor_plain_adds = shaderBuildComputeFromString("bench-rebuild-floor-plain-adds", kFloorSums,
                                                       ShaderDefines{{"FLOOR_PLAIN_ADDS", "1"}});
    s->floor_unpaired = shaderBuildComputeFromString("bench-rebuild-floor-unpaired", kFloorSums,
                                                     ShaderDefines{{"FLOOR_UNPAIRED", "1"}});
    s->floor_final = shaderBuildComputeFromString("bench-rebuild-floor-final", kFloorFinal, ShaderDefines{});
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

// The stream, then a clear of the accumulation buffer's first `bytes`.
void clear_and_stream(benchmark::State& state, uint64_t bytes) {
  Setup& s = setup();
  ProcessCpuPerRun cpu;
  bench::measure_recorded(state, [&] {
    cpu.Sample();
    GFXAPI::CommandContext ctx;
    record_stream(ctx);
    gpubufferFillRange(ctx, s.clear_target, 0, bytes, 0, true);
    ctx.EndRender();
  });
  cpu.Report(state);
  set_triangle_rate(state);
}

void BM_ClearAndStream(benchmark::State& state) { clear_and_stream(state, setup().clear_bytes); }

void BM_WholeClearAndStream(benchmark::State& state) {
  clear_and_stream(state, geometryrebuildnormalsfx::kAccumulationBytes);
}

// The GPU's average timing of each named scope, as the counter beside it.
void report_scopes(benchmark::State& state, std::initializer_list<std::pair<const char*, std::string>> scopes) {
  for (const auto& [counter, scope] : scopes)
    if (const GpuTimingEntry* entry = gpu_query_profiler().FindEntry(scope))
      state.counters[counter] = static_cast<double>(entry->average) / 1000.0;
}

// One frame of the floor in the rebuild's shape: a context with the clear of clear_bytes
// of the accumulation buffer and the sums dispatch, then one with the final dispatch and
// its two barriers; name + ":Prepare" and name + ":Final" time them.
void record_floor(ShaderProgram* sums, uint64_t clear_bytes, const std::string& name) {
  Setup& s = setup();
  const GeometryInformation* g = s.big->geometry;
  GpuBuffer* accumulation = geometryrebuildnormalsfx::AccumulationBuffer();
  struct {
    uint32_t vertices, triangles, pad0, pad1;
  } params{g->vertex_count, g->surfaces[0]->triangle_count, 0, 0};
  auto bind = [&](GFXAPI::CommandContext& ctx) {
    BufferBindingMap bindings;
    bindings["InVTXCoords"] = BufferBinding::Whole(g->attribute_buffers[0]);
    bindings["InIndexBuffer"] = BufferBinding::Whole(g->surfaces[0]->index_buffer);
    bindings["AccumulationBuffer"] = BufferBinding::Whole(accumulation);
    bindings["StreamOut"] = BufferBinding::Whole(s.stream_out);
    bindings["StreamParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
    ctx.BindBuffers(bindings);
  };
  {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(sums)) {
      GpuQueryScope scope;
      scope.Begin(&ctx, name + ":Prepare");
      gpubufferFillRange(ctx, accumulation, 0, clear_bytes, 0, true);
      bind(ctx);
      ctx.Dispatch(kGeometryGenerateGroups, 1, 1);
      ctx.BarrierBoundResources();
      scope.End();
      ctx.EndRender();
    }
  }
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(s.floor_final.get())) {
    GpuQueryScope scope;
    scope.Begin(&ctx, name + ":Final");
    bind(ctx);
    ctx.Dispatch(kGeometryGenerateGroups, 1, 1);
    ctx.BarrierBoundResources();
    ctx.BarrierBoundResources();
    scope.End();
    ctx.EndRender();
  }
}

// size bytes of a GPU-only buffer, copied out after the device idles.
std::vector<float> read_back(GpuBuffer* buffer, uint64_t size) {
  GpuBuffer* staging = gpubufferCreateStaging("BenchRebuildFloorReadback", size);
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferCopyInContext(ctx, buffer, size, staging);
    ctx.EndRender();
  }
  vkDeviceWaitIdle(vulkanState().device->logical_device);
  std::vector<float> words(size / 4);
  const GpuBufferAllocation* record = gpubufferFindAllocation(staging->id);
  if (record && record->mapped) std::memcpy(words.data(), record->mapped, words.size() * 4);
  gpubufferRelease(staging);
  return words;
}

// Whether one frame of the floor did all of its accesses: every vertex's record holds the
// sum of its triangles' corner sums (an addition skipped or doubled shows), and the output
// holds the positions, those sums and the indices. Empty when it did, else what differs.
std::string check_floor(ShaderProgram* sums) {
  Setup& s = setup();
  GeometryInformation* g = s.big->geometry;
  const Surface* surface = g->surfaces[0];
  const uint32_t V = g->vertex_count;
  const uint32_t T = surface->triangle_count;
  const auto* indices = reinterpret_cast<const uint32_t*>(surface->index_buffer->cpu_data.get());
  // Other rows write the same output words; a word the floor leaves must not pass as written.
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferFillRange(ctx, s.stream_out, 0, s.stream_out->size, 0xFFFFFFFFu, true);
    ctx.EndRender();
  }
  record_floor(sums, s.clear_bytes, "BenchFloorCheck");
  vkDeviceWaitIdle(vulkanState().device->logical_device);
  const std::vector<float> records = read_back(geometryrebuildnormalsfx::AccumulationBuffer(), s.clear_bytes);
  const std::vector<float> out = read_back(s.stream_out, s.stream_out->size);
  bench::next_frame();
  if (records.size() != 4ull * V || out.size() != 6ull * V + 3ull * T) return "nothing read back";

  std::vector<double> want(3ull * V, 0.0);
  auto position = [&](uint32_t v) { return static_cast<const float*>(geomGetAttributeData(g, VTX_COORDS, v)); };
  for (uint32_t t = 0; t < T; ++t) {
    const uint32_t* tri = &indices[3ull * t];
    double corners[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) corners[c] += position(tri[k])[c];
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) want[3ull * tri[k] + c] += corners[c];
  }
  for (uint32_t v = 0; v < V; ++v)
    for (uint32_t c = 0; c < 3; ++c) {
      const double got = records[4ull * v + c];
      const double expect = want[3ull * v + c];
      if (std::abs(got - expect) > 1e-4 * (1.0 + std::abs(expect)))
        return fmt::format("vertex {} component {}: record {} against {}", v, c, got, expect);
      if (out[3ull * v + c] != position(v)[c] || out[3ull * V + 3ull * v + c] != records[4ull * v + c])
        return fmt::format("vertex {}: output differs from the source or the record", v);
    }
  for (uint64_t w = 0; w < 3ull * T; ++w) {
    uint32_t bits = 0;
    std::memcpy(&bits, &out[6ull * V + w], 4);
    if (bits != indices[w]) return fmt::format("index word {}: {} against {}", w, bits, indices[w]);
  }
  return {};
}

void measure_floor(benchmark::State& state, ShaderProgram* sums, uint64_t clear_bytes, const std::string& name,
                   bool check) {
  if (check) {
    const std::string fault = check_floor(sums);
    if (!fault.empty()) {
      state.SkipWithError(("the floor misses accesses: " + fault).c_str());
      return;
    }
  }
  ProcessCpuPerRun cpu;
  bench::measure_recorded(state, [&] {
    cpu.Sample();
    record_floor(sums, clear_bytes, name);
  });
  report_scopes(state, {{"prepare_ms", name + ":Prepare"}, {"final_ms", name + ":Final"}});
  cpu.Report(state);
  set_triangle_rate(state);
}

void BM_FloorWithSums(benchmark::State& state) {
  measure_floor(state, setup().floor_sums.get(), setup().clear_bytes, "BenchFloorSums", true);
}

void BM_FloorWithSumsWholeClear(benchmark::State& state) {
  measure_floor(state, setup().floor_sums.get(), geometryrebuildnormalsfx::kAccumulationBytes,
                "BenchFloorSumsWholeClear", false);
}

void BM_FloorWithSumsUnpaired(benchmark::State& state) {
  measure_floor(state, setup().floor_unpaired.get(), setup().clear_bytes, "BenchFloorUnpaired", true);
}

// Racy: records may lose additions, so it is timed only.
void BM_SumsByPlainAdds(benchmark::State& state) {
  measure_floor(state, setup().floor_plain_adds.get(), setup().clear_bytes, "BenchFloorPlainAdds", false);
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
  report_scopes(state, {{"prepare_ms", "geometryrebuildnormalsfx:Rebuild:Prepare"},
                        {"final_ms", "geometryrebuildnormalsfx:Rebuild:Render"}});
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
BENCHMARK(BM_WholeClearAndStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorWithSums)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorWithSumsWholeClear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorWithSumsUnpaired)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SumsByPlainAdds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RebuildNormals1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Create16Cards)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BakeRefresh100k)->Unit(benchmark::kMillisecond)->UseRealTime();
