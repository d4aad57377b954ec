// The mirror operator on the device, each beside its baseline in the same run:
// - Mirror1M: one frame's mirror generation of a 1,000,000-triangle, one-surface grid
//   (prepare, placement, main pass; recorded, submitted and waited for) beside
//   StreamSameBytes, a compute pass of this file's own that reads the source's bytes
//   (coordinates, normals, indices) and writes the output's (twice the vertices and
//   triangles) once each and does nothing else: the pass's obliged traffic, its floor.
//   Target: the mirror within 3x of the stream. "Mtriangles/s" counts source triangles.
// - Record64Surfaces: the CPU time of recording one generation of a 64-surface mirror
//   (128 dispatches) beside RecordEmptyDispatches, 128 dispatches of a program that
//   declares the same bindings and does nothing, bound the same way. Target: within
//   1.5x. Counter "made" is the number of buffers and programs made after the first
//   frame (expected 0), read from the process-wide id counters.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_geometry_mirror
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "bench_grid.h"
#include "geometry_bench_setup.h"
#include "bench_hooks.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_mirror.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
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
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

constexpr uint32_t kGrid = 708;  // (kGrid - 1)^2 x 2 = 1,000,000 triangles (and a few)
constexpr uint32_t kSurfaces = 64;

constexpr const char* kStream = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform StreamParamsBuffer { uint vertices; uint triangles; };
layout (std430) readonly buffer InVTXCoords { float coords[]; };
layout (std430) readonly buffer InVTXNormals { float normals[]; };
layout (std430) readonly buffer InIndexBuffer { uint indices[]; };
layout (std430) writeonly buffer StreamOut { float out_words[]; };
void main()
{
	uint id = gl_GlobalInvocationID.x;
	uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	uint normals_at = 6u * vertices;
	uint indices_at = 12u * vertices;
	for (uint v = id; v < vertices; v += threads)
		for (uint c = 0u; c < 3u; c++)
		{
			out_words[3u * v + c] = coords[3u * v + c];
			out_words[3u * (v + vertices) + c] = coords[3u * v + c];
			out_words[normals_at + 3u * v + c] = normals[3u * v + c];
			out_words[normals_at + 3u * (v + vertices) + c] = normals[3u * v + c];
		}
	for (uint t = id; t < triangles; t += threads)
		for (uint c = 0u; c < 3u; c++)
		{
			out_words[indices_at + 3u * t + c] = uintBitsToFloat(indices[3u * t + c]);
			out_words[indices_at + 3u * (t + triangles) + c] = uintBitsToFloat(indices[3u * t + c]);
		}
}
)";

// The mirror's bindings, touched only on a path no invocation takes.
constexpr const char* kEmpty = R"(#version 460
#include <shaders/geometry/geometry_common.glsl>
layout (local_size_x = 64) in;
layout (std140) uniform GeometryMirrorParamsBuffer
{
	vec3 plane_normal;
	float plane_distance;
	int surface_capacity;
	int vertex_capacity;
	int surface_count;
	int surface_index;
} mirror_params;
void main()
{
	if (mirror_params.surface_index >= 0)
		return;
	geo_out_store_vec3(0u, 0u, geo_in_position(0u) + geo_in_normal(0u) + mirror_params.plane_normal);
	out_indices.data[geo_out_surface_first_index(0u)] = in_indices.data[geo_in_surface_first_index(0u)];
}
)";

struct Setup {
  Object* big = nullptr;
  Object* many = nullptr;
  ObjectListResource big_list, many_list;
  geometrymirrorfx* big_mirror = nullptr;
  geometrymirrorfx* many_mirror = nullptr;
  std::unique_ptr<ShaderProgram> stream, empty;
  GpuBuffer* stream_out = nullptr;
};

geometrymirrorfx* make_mirror(const std::string& name, ObjectListResource& list, Object* object) {
  list.type = PinTypeObjects;
  list.name = name + "-source";
  list.objects = {object};
  CurrentRegistry->Insert(list.name, &list);
  auto* m = static_cast<geometrymirrorfx*>(ComponentTypeRegistry[geometrymirrorfx::kTypeIndex].factory(name));
  CurrentRoot->AddComponent(m);
  m->ObjectVariable().text = list.name;
  m->position.value[1] = 1.0f;
  m->ApplyVariables();
  return m;
}

Setup& setup() {
  static Setup* made = [] {
    bench::open_geometry_components("bench-geometry");
    auto* s = new Setup();
    s->big = bench::grid_object(kGrid, kGrid);
    s->many = bench::grid_object(17, 17, kSurfaces);
    s->big_mirror = make_mirror("Big", s->big_list, s->big);
    s->many_mirror = make_mirror("Many", s->many_list, s->many);
    s->stream = shaderBuildComputeFromString("bench-mirror-stream", kStream, ShaderDefines{});
    s->empty = shaderBuildComputeFromString("bench-mirror-empty", kEmpty, ShaderDefines{});
    const GeometryInformation* g = s->big->geometry;
    const uint64_t words = 12ull * g->vertex_count + 6ull * g->surfaces[0]->triangle_count;
    s->stream_out = gpubufferCreateGpuOnly("BenchMirrorStreamOut", words * 4);
    bench::next_frame();
    return s;
  }();
  return *made;
}

void generate(geometrymirrorfx* mirror) {
  FrameRenderLists lists;
  mirror->Process(&lists, Timestep{});
  for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
}

void set_triangle_rate(benchmark::State& state) {
  const double triangles = setup().big->geometry->surfaces[0]->triangle_count;
  state.counters["Mtriangles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * triangles / 1e6, benchmark::Counter::kIsRate);
}

void BM_StreamSameBytes(benchmark::State& state) {
  Setup& s = setup();
  const GeometryInformation* g = s.big->geometry;
  struct {
    uint32_t vertices, triangles, pad0, pad1;
  } params{g->vertex_count, g->surfaces[0]->triangle_count, 0, 0};
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(s.stream.get())) {
      BufferBindingMap bindings;
      bindings["InVTXCoords"] = BufferBinding::Whole(g->attribute_buffers[0]);
      bindings["InVTXNormals"] = BufferBinding::Whole(g->attribute_buffers[1]);
      bindings["InIndexBuffer"] = BufferBinding::Whole(g->surfaces[0]->index_buffer);
      bindings["StreamOut"] = BufferBinding::Whole(s.stream_out);
      bindings["StreamParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
      ctx.BindBuffers(bindings);
      ctx.Dispatch(geometrymirrorfx::kGroupsPerSurface, 1, 1);
      ctx.BarrierBoundResources();
    }
    ctx.EndRender();
  });
  set_triangle_rate(state);
}

void BM_Mirror1M(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { generate(s.big_mirror); });
  set_triangle_rate(state);
}

template <typename Record>
void measure_cpu_recording(benchmark::State& state, Record record) {
  for (int i = 0; i < 2; ++i) {
    record();
    bench::next_frame();
  }
  const auto before = bench::next_object_ids();
  for (auto _ : state) {
    record();
    state.PauseTiming();
    bench::next_frame();
    state.ResumeTiming();
  }
  const auto after = bench::next_object_ids();
  // One buffer id and one program id are taken by the probe itself.
  state.counters["made"] = (after.first - before.first - 1) + (after.second - before.second - 1);
}

void BM_Record64Surfaces(benchmark::State& state) {
  Setup& s = setup();
  measure_cpu_recording(state, [&] { generate(s.many_mirror); });
}

void BM_RecordEmptyDispatches(benchmark::State& state) {
  Setup& s = setup();
  GeometryInformation* source = s.many->geometry;
  GeometryInformation* output = s.many_mirror->OutputMesh();
  measure_cpu_recording(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(s.empty.get())) {
      BufferBindingMap bindings;
      for (uint32_t pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < kSurfaces; ++i) {
          const GeometryMirrorParams params = geometry_mirror_params(matIdentity(), kSurfaces, static_cast<int32_t>(i));
          bindings.clear();
          buffer_bindings_create(bindings);
          buffer_bindings_add_geometry_prefixed(source, bindings, "In");
          buffer_bindings_add_geometry_prefixed(output, bindings, "Out");
          bindings["GeometryMirrorParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
          bindings["InIndexBuffer"] = BufferBinding::Whole(source->surfaces[i]->index_buffer);
          bindings["OutIndexBuffer"] = BufferBinding::Whole(output->surfaces[i]->index_buffer);
          ctx.BindBuffers(bindings);
          ctx.Dispatch(geometrymirrorfx::kGroupsPerSurface, 1, 1);
          ctx.BarrierBoundResources();
        }
    }
    ctx.EndRender();
  });
}

}  // namespace

BENCHMARK(BM_StreamSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mirror1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordEmptyDispatches)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Record64Surfaces)->Unit(benchmark::kMicrosecond)->UseRealTime();
