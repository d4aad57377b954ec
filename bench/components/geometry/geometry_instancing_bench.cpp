// Instantiation and copy/deform on the device, each beside its baseline in the same run:
// - Instantiate1000: one frame's instantiation of 1,000 instances of a 1,000-triangle,
//   546-vertex grid (finalize, then render; recorded, submitted and waited for) beside
//   InstantiateStream, a compute pass of this file's own that reads what the kernel
//   must read per output element (the source vertex's coordinates and normal, the
//   instance's three rows, the source indices) and writes the output's coordinates,
//   normals and indices once, moved by the row's translation: the pass's floor.
// - CopyDeform1M: one frame's copy/deform of a 1,000,000-triangle grid with empty chains
//   (prepare with the copy flags cleared, finalize, render) beside CopyStream, which
//   reads the source's coordinates, normals and indices and writes them out once, and
//   CopyStreamAndClear, the same after clearing the 16,000,000-byte copy flags as every
//   prepare dispatch must: the floor of this pass.
// Targets: each generation within 3x of its floor. Counter "built" is the number of
// programs made from the first measured frame on (expected 0). "Mtriangles/s" counts
// output triangles.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_geometry_instancing
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "bench_grid.h"
#include "geometry_bench_setup.h"
#include "bench_hooks.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_copy_deform.h"
#include "components/geometry/geometry_instantiate.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/buffers/instancing_resource.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

// Sets the row count, the instance counts in the params block, the stream's copies and the size of
// its output buffer together, so a change here keeps them in step.
constexpr uint32_t kInstances = 1000;
constexpr uint32_t kSmallX = 21, kSmallY = 26;  // 20 x 25 quads: 1,000 triangles, 546 vertices
constexpr uint32_t kBig = 708;                  // 707^2 x 2 = 999,698 triangles

// Output element o is vertex o mod vertices of instance o / vertices: with 546 vertices, o = 1000
// is vertex 454 of instance 1. Each invocation starts at its own id and steps by the total
// invocation count, so every element is written exactly once whatever the group count. The output
// is one float array: 3n coordinates, 3n normals, then the indices as raw bits, each raised by k *
// vertices so that it points into its own instance's copy.
constexpr const char* kInstantiateStream = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform StreamParamsBuffer { uint vertices; uint triangles; uint copies; uint pad; };
layout (std430) readonly buffer InVTXCoords { float coords[]; };
layout (std430) readonly buffer InVTXNormals { float normals[]; };
layout (std430) readonly buffer InIndexBuffer { uint indices[]; };
layout (std430) readonly buffer Rows { vec4 rows[]; };
layout (std430) writeonly buffer StreamOut { float out_words[]; };
void main()
{
	uint id = gl_GlobalInvocationID.x;
	uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	uint n = vertices * copies;
	uint normals_at = 3u * n;
	uint indices_at = 6u * n;
	for (uint o = id; o < n; o += threads)
	{
		uint k = o / vertices;
		uint v = o - k * vertices;
		vec3 t = vec3(rows[3u * k].w, rows[3u * k + 1u].w, rows[3u * k + 2u].w);
		for (uint c = 0u; c < 3u; c++)
		{
			out_words[3u * o + c] = coords[3u * v + c] + t[c];
			out_words[normals_at + 3u * o + c] = normals[3u * v + c];
		}
	}
	for (uint j = id; j < triangles * copies; j += threads)
	{
		uint k = j / triangles;
		uint t = j - k * triangles;
		for (uint c = 0u; c < 3u; c++)
			out_words[indices_at + 3u * j + c] = uintBitsToFloat(indices[3u * t + c] + k * vertices);
	}
}
)";

// Same striding and output layout as the instancing stream with one copy, except that the second
// loop strides over single index words, not whole triangles. The copies field is not read here,
// but the block keeps all four uints so that stream() can fill one params struct for both
// programs.
constexpr const char* kCopyStream = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform StreamParamsBuffer { uint vertices; uint triangles; uint copies; uint pad; };
layout (std430) readonly buffer InVTXCoords { float coords[]; };
layout (std430) readonly buffer InVTXNormals { float normals[]; };
layout (std430) readonly buffer InIndexBuffer { uint indices[]; };
layout (std430) writeonly buffer StreamOut { float out_words[]; };
void main()
{
	uint id = gl_GlobalInvocationID.x;
	uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	for (uint v = id; v < vertices; v += threads)
		for (uint c = 0u; c < 3u; c++)
		{
			out_words[3u * v + c] = coords[3u * v + c];
			out_words[3u * (v + vertices) + c] = normals[3u * v + c];
		}
	for (uint i = id; i < 3u * triangles; i += threads)
		out_words[6u * vertices + i] = uintBitsToFloat(indices[i]);
}
)";

// Publishes one instance set on "inst".
class InstanceSource : public EngineComponent {
 public:
  // The pin's value points at the member record_, so this component must stay alive and in place
  // for as long as an operator may read the pin.
  explicit InstanceSource(InstancingBuffers* set) : EngineComponent(9, "instances"), node_("instances", nullptr) {
    record_.buffers = set;
    out = AddOutputPin("inst", PinTypeInstances);
    out->value = &record_;
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  // Its id is what setup() pushes into the operator's input pin to make the connection.
  OutputPin* out = nullptr;

 private:
  CvarTreeNode node_;
  InstancingResource record_;
};

// Shared by all the benchmarks and kept until the process ends. The registry is given the
// addresses of the two lists, so this object has to stay where it was allocated.
struct Setup {
  Object* small = nullptr;
  Object* big = nullptr;
  ObjectListResource small_list, big_list;
  InstancingBuffers* set = nullptr;
  geometryinstantiatefx* instantiate = nullptr;
  geometrycopydeformfx* copy = nullptr;
  std::unique_ptr<ShaderProgram> instantiate_stream, copy_stream;
  GpuBuffer* instantiate_out = nullptr;
  GpuBuffer* copy_out = nullptr;
};

// Creates the operator from its registry row and gives it a one-object list to work on, found by
// name. The list is inserted and its name set before ApplyVariables, so both are in place when the
// operator applies its variables. The static_cast checks nothing: row must be the row of T.
template <typename T>
T* make_operator(int32_t row, const std::string& name, ObjectListResource& list, Object* object) {
  list.type = PinTypeObjects;
  list.name = name + "-source";
  list.objects = {object};
  CurrentRegistry->Insert(list.name, &list);
  auto* op = static_cast<T*>(ComponentTypeRegistry[row].factory(name));
  CurrentRoot->AddComponent(op);
  op->ObjectVariable().text = list.name;
  op->ApplyVariables();
  return op;
}

// Built on the first call and returned as it is on later ones. Each benchmark calls it before its
// measured loop, so the cost of building never enters a timing.
Setup& setup() {
  static Setup* made = [] {
    bench::open_geometry_components("bench-geometry-instancing");
    auto* s = new Setup();
    s->small = bench::grid_object(kSmallX, kSmallY);
    s->big = bench::grid_object(kBig, kBig);

    // 1,000 instances on a 40 x 25 lattice, each turned a little.
    s->set = instancing_create_buffers(kInstances);
    std::vector<InstanceTransform> rows(kInstances);
    for (uint32_t k = 0; k < kInstances; ++k) {
      Matrix m;
      // Whole degrees that wrap at 360: instance 359 is turned by 359, instance 360 by 0 again.
      matFromEulerDegrees(m, 0.0f, static_cast<float>(k % 360), 0.0f);
      // Column k % 40 and row k / 40, 30 units apart: instance 85 is in column 5, row 2, and
      // stands at (150, 0, 60).
      const float at[3] = {30.0f * static_cast<float>(k % 40), 0.0f, 30.0f * static_cast<float>(k / 40)};
      for (int c = 0; c < 3; ++c) {
        rows[k].m0[c] = m.at(0, c);
        rows[k].m1[c] = m.at(1, c);
        rows[k].m2[c] = m.at(2, c);
      }
      // The fourth component of each row holds the translation, which the stream's shader reads as
      // rows[3k].w, rows[3k + 1].w and rows[3k + 2].w.
      rows[k].m0[3] = at[0];
      rows[k].m1[3] = at[1];
      rows[k].m2[3] = at[2];
    }
    gpubufferUploadNow(s->set->transforms, 0, rows.size() * sizeof(InstanceTransform), rows.data());
    const InstanceParams block{static_cast<int32_t>(kInstances), 3, 0, static_cast<int32_t>(kInstances)};
    gpubufferUploadNow(s->set->params_buffer, 0, sizeof(block), &block);
    auto* source = new InstanceSource(s->set);
    CurrentRoot->AddComponent(source);

    s->instantiate = make_operator<geometryinstantiatefx>(kGeometryInstantiateRow, "Inst", s->small_list, s->small);
    InputPin* inst = s->instantiate->FindInputPin("inst");
    // Connects the pins by hand. The source's id is recorded first, so the connection is already
    // there when the operator is told of it.
    inst->connections.push_back(source->out->id);
    s->instantiate->OnInputConnected(inst->id);
    s->copy = make_operator<geometrycopydeformfx>(kGeometryCopyDeformRow, "Copy", s->big_list, s->big);

    s->instantiate_stream = shaderBuildComputeFromString("bench-instantiate-stream", kInstantiateStream, ShaderDefines{});
    s->copy_stream = shaderBuildComputeFromString("bench-copy-stream", kCopyStream, ShaderDefines{});
    // Six words a vertex (coordinates and normal) and three a triangle: 6 x 546 + 3 x 1,000 =
    // 6,276 words an instance, 25,104,000 bytes for all 1,000. It must match the offsets computed
    // in the shader.
    const uint64_t small_words = (6ull * s->small->geometry->vertex_count +
                                  3ull * s->small->geometry->surfaces[0]->triangle_count) *
                                 kInstances;
    s->instantiate_out = gpubufferCreateGpuOnly("BenchInstantiateStreamOut", small_words * 4);
    // 6 x 501,264 vertices + 3 x 999,698 triangles = 6,006,678 words, about 24 MB.
    const uint64_t big_words = 6ull * s->big->geometry->vertex_count + 3ull * s->big->geometry->surfaces[0]->triangle_count;
    s->copy_out = gpubufferCreateGpuOnly("BenchCopyStreamOut", big_words * 4);
    bench::next_frame();
    return s;
  }();
  return *made;
}

// Stands in for the renderer: Process fills a fresh list, then each item's callback is run in list
// order for the Geometry stage. The list is local, so no items carry over from one frame to the
// next.
void generate(EngineComponent* op) {
  FrameRenderLists lists;
  op->Process(&lists, Timestep{});
  for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
}

// Constructs a program only to read the id it was given. Each call therefore uses up one id
// itself.
int32_t next_program_id() {
  ShaderProgram probe;
  return probe.id;
}

// measure_recorded after one first frame; "built" counts the programs made from then on
// (the probe's own id taken off).
template <typename Record>
void measure(benchmark::State& state, double triangles, Record record) {
  // This generation runs before the first probe, so programs built on first use are not counted.
  record();
  bench::next_frame();
  const int32_t before = next_program_id();
  bench::measure_recorded(state, record);
  // If the first probe got 40 and nothing was built, the second gets 41 and the result is 0; two
  // programs built in between give 43 and 2.
  state.counters["built"] = next_program_id() - before - 1;
  // kIsRate divides by elapsed time, which is wall time because the benchmarks are registered with
  // UseRealTime: 10 iterations of 1,000,000 triangles in 0.5 s give 20.
  state.counters["Mtriangles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * triangles / 1e6, benchmark::Counter::kIsRate);
}

// Records one dispatch of either stream program. The buffer out must hold copies times the mesh's
// words; rows is null for the copy program, which declares no such buffer, and a null clear leaves
// the fill out.
void stream(ShaderProgram* program, const GeometryInformation* g, uint32_t copies, GpuBuffer* rows, GpuBuffer* out,
            GpuBuffer* clear) {
  // Field order and the padding to 16 bytes must match StreamParamsBuffer in both shaders.
  struct {
    uint32_t vertices, triangles, copies, pad;
  } params{g->vertex_count, g->surfaces[0]->triangle_count, copies, 0};
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(program)) {
    // The filled buffer is not bound to the dispatch, so the fill adds its own cost and leaves the
    // stream's output unchanged.
    if (clear) gpubufferFill(ctx, clear, true);
    BufferBindingMap bindings;
    bindings["InVTXCoords"] = BufferBinding::Whole(g->attribute_buffers[0]);
    bindings["InVTXNormals"] = BufferBinding::Whole(g->attribute_buffers[1]);
    bindings["InIndexBuffer"] = BufferBinding::Whole(g->surfaces[0]->index_buffer);
    if (rows) bindings["Rows"] = BufferBinding::Whole(rows);
    bindings["StreamOut"] = BufferBinding::Whole(out);
    bindings["StreamParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
    ctx.BindBuffers(bindings);
    // The shaders take their stride from gl_NumWorkGroups, so another group count here needs no
    // change in them.
    ctx.Dispatch(kGeometryGenerateGroups, 1, 1);
    ctx.BarrierBoundResources();
  }
  ctx.EndRender();
}

// Counts the triangles of all instances, 1,000 x 1,000, which puts these rates on nearly the same
// scale as the 999,698 of the big grid.
double small_triangles() { return static_cast<double>(setup().small->geometry->surfaces[0]->triangle_count) * kInstances; }
double big_triangles() { return setup().big->geometry->surfaces[0]->triangle_count; }

void BM_InstantiateStream(benchmark::State& state) {
  Setup& s = setup();
  measure(state, small_triangles(),
          [&] { stream(s.instantiate_stream.get(), s.small->geometry, kInstances, s.set->transforms, s.instantiate_out, nullptr); });
}

void BM_Instantiate1000(benchmark::State& state) {
  Setup& s = setup();
  measure(state, small_triangles(), [&] { generate(s.instantiate); });
}

void BM_CopyStream(benchmark::State& state) {
  Setup& s = setup();
  measure(state, big_triangles(),
          [&] { stream(s.copy_stream.get(), s.big->geometry, 1, nullptr, s.copy_out, nullptr); });
}

void BM_CopyStreamAndClear(benchmark::State& state) {
  Setup& s = setup();
  measure(state, big_triangles(), [&] {
    // Clears the operator's own flags buffer, so the fill has the size that the operator's prepare
    // faces.
    stream(s.copy_stream.get(), s.big->geometry, 1, nullptr, s.copy_out, geometrycopydeformfx::VertexCopyFlags());
  });
}

void BM_CopyDeform1M(benchmark::State& state) {
  Setup& s = setup();
  measure(state, big_triangles(), [&] { generate(s.copy); });
}

}  // namespace

// Rows run in the order registered, so each baseline is printed ahead of the operator it is
// compared with. Real time is used because the work is done on the device, and the calling
// thread's CPU time would miss the wait for it.
BENCHMARK(BM_InstantiateStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Instantiate1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyStreamAndClear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyDeform1M)->Unit(benchmark::kMillisecond)->UseRealTime();
