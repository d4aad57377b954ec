// The ribbon extrusion on the device, beside its baselines in the same run, over a real
// container and ribbon renderer whose history holds 10,000 ribbons of 32 recorded points
// (32 segments), filled before the timing and left as it is:
// - Extrude10k: one frame's generation with 6 cross-section subdivisions, 1 step a
//   segment, both caps, normals and UV0 on (work buffers from the pool and cleared,
//   history barrier, prepare, finalize, placement, render; recorded, submitted, waited
//   for): 206 vertices and 384 faces a ribbon, 2,060,000 vertices in all. (Every output
//   switch on would need 170 MB of pool, past lavapipe's 128 MiB.)
// - StreamSameBytes: a compute pass of this file's own that reads the same history
//   (states and positions) once and writes as many bytes as the output holds (vertices
//   and indices) once, and does nothing else. Target: the generation within 3x of it.
// - Floor: what every generation must do besides that stream: the output header's zeroing,
//   the two work buffers' clears and the pool's placement dispatch. Where the floor alone
//   is above the target, the ratio to it is the one to read.
// Counters: "Mvertices/s" counts output vertices; "made" (Extrude10k) the buffers and
// programs made after the warm-up frames (expected 0), from the process-wide ids.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_geometry_extrude_ribbon
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_device.h"
#include "bench_hooks.h"
#include "geometry_bench_setup.h"
#include "components/geometry/geometry_components.h"
#include "components/geometry/geometry_extrude_ribbon.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/ribbon_records.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffers/cached_buffers.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

constexpr uint32_t kRibbons = 10000;
constexpr uint32_t kSegments = 32;
constexpr uint32_t kCrossection = 6;
// Per ribbon: 32 rings of 6 and two caps of 7; 2 x 6 x 31 tube faces and 2 x 6 cap faces.
constexpr uint32_t kVerticesPerRibbon = kSegments * kCrossection + 2 * (kCrossection + 1);
constexpr uint32_t kFacesPerRibbon = 2 * kCrossection * (kSegments - 1) + 2 * kCrossection;
constexpr uint32_t kWordsPerVertex = 3 + 3 + 2;  // coordinates, normals, UV0
constexpr float kStep = 1.0f / 60.0f;

// Every slot lives for good on its own helix.
constexpr const char* kHelixCall = R"(
	if (!prt_is_alive(p.state))
	{
		p.state.word = PARTICLE_ALIVE_BIT | ((prt_generation(p.state) + 1u) & PARTICLE_GENERATION_MASK);
		p.state.age = 0.0;
		p.state.lifetime = 1.0e6;
		p.state.color = packUnorm4x8(vec4(1.0));
	}
	float a = p.state.age;
	p.pos = vec3(float(id % 100u) + 0.3 * sin(a * 5.0 + float(id)), 2.0 * a, float(id / 100u) + 0.3 * cos(a * 5.0 + float(id)));
)";

// Reads every history word once and writes the output's word count once.
constexpr const char* kStream = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform StreamParamsBuffer { uint state_words; uint position_words; uint out_words; uint pad; };
layout (std430) readonly buffer RibbonStatesData { uint states[]; };
layout (std430) readonly buffer RibbonPositionsData { float positions[]; };
layout (std430) writeonly buffer StreamOut { float out_data[]; };
void main()
{
	uint id = gl_GlobalInvocationID.x;
	uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	float acc = 0.0;
	for (uint i = id; i < state_words; i += threads)
		acc += float(states[i] & 0xffffu);
	for (uint i = id; i < position_words; i += threads)
		acc += positions[i];
	for (uint i = id; i < out_words; i += threads)
		out_data[i] = acc + float(i);
}
)";

class ParticleText : public EngineComponent {
 public:
  ParticleText() : EngineComponent(114, "helix"), node_("helix", nullptr), resource_("helix") {
    init_particle_modifier_resource(resource_, "helix", kHelixCall, "", nullptr);
    out = AddOutputPin("modifier", PinTypeParticleModifier);
    out->value = &resource_;
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  OutputPin* out = nullptr;

 private:
  CvarTreeNode node_;
  ParticleModifierResource resource_;
};

struct Setup {
  particlecontainerfx* container = nullptr;
  particlerendererribbonfx* ribbon = nullptr;
  geometryextruderibbonfx* extrude = nullptr;
  std::unique_ptr<ShaderProgram> stream;
  GpuBuffer* stream_out = nullptr;
  GpuBuffer* work[2] = {};  // the floor's stand-ins for the two work buffers
  GpuBuffer* header = nullptr;
  uint64_t out_words = 0;
};

Setup& setup() {
  static Setup* made = [] {
    bench::open_geometry_components("bench-extrude-ribbon");
    particle_components_init();
    ribbon_records_init();
    auto* s = new Setup();

    s->container = static_cast<particlecontainerfx*>(particlecontainerfx::Create("C"));
    CurrentRoot->AddComponent(s->container);
    s->container->max_particles.value[0] = kRibbons;
    s->container->ApplyVariables();
    auto* text = new ParticleText();
    CurrentRoot->AddComponent(text);
    s->container->modifier_input()->connections.push_back(text->out->id);
    s->container->InputChanged(s->container->modifier_input()->id);

    s->ribbon = static_cast<particlerendererribbonfx*>(particlerendererribbonfx::Create("R"));
    CurrentRoot->AddComponent(s->ribbon);
    s->ribbon->segments.value[0] = kSegments;
    s->ribbon->sampling_time.value[0] = kStep;
    s->ribbon->AddEntityPin();
    s->ribbon->particles_input()->connections.push_back(s->container->particles_output()->id);
    s->ribbon->InputChanged(s->ribbon->particles_input()->id);

    s->extrude = static_cast<geometryextruderibbonfx*>(
        ComponentTypeRegistry[geometryextruderibbonfx::kTypeIndex].factory("Tubes"));
    CurrentRoot->AddComponent(s->extrude);
    s->extrude->segment_subdivisions.value[0] = 1;
    s->extrude->crossection_subdivisions.value[0] = kCrossection;
    for (Cvar* off : {&s->extrude->output_albedo, &s->extrude->output_uv1, &s->extrude->output_custom0,
                      &s->extrude->output_custom1})
      off->value[0] = 0.0f;
    s->extrude->ParticlesPin()->connections = {s->container->particles_output()->id};
    s->extrude->RendererPin()->connections = {s->ribbon->entity_pin->id};
    s->extrude->ApplyVariables();

    // The history fills up: one snapshot a frame after each lifecycle pass.
    for (int frame = 1; frame <= static_cast<int>(kSegments) + 4; ++frame) {
      const Timestep step{frame * kStep, kStep, false};
      s->container->Process(nullptr, step);
      s->ribbon->SnapshotParticles(step, true);
      s->container->UpdateForRendering(false);
      bench::next_frame();
    }

    s->stream = shaderBuildComputeFromString("bench-extrude-ribbon-stream", kStream, ShaderDefines{});
    s->out_words = uint64_t{kRibbons} * (uint64_t{kVerticesPerRibbon} * kWordsPerVertex + 3ull * kFacesPerRibbon);
    s->stream_out = gpubufferCreateGpuOnly("BenchExtrudeRibbonStreamOut", s->out_words * 4);
    const uint64_t work_bytes = extrude_ribbon_work_bytes(static_cast<int32_t>(kRibbons));
    s->work[0] = gpubufferCreateGpuOnly("BenchExtrudeRibbonWork0", work_bytes);
    s->work[1] = gpubufferCreateGpuOnly("BenchExtrudeRibbonWork1", work_bytes);
    s->header = gpubufferCreateGpuOnly("BenchExtrudeRibbonHeader", 432);
    bench::next_frame();
    return s;
  }();
  return *made;
}

void set_vertex_rate(benchmark::State& state) {
  state.counters["Mvertices/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRibbons * kVerticesPerRibbon / 1e6, benchmark::Counter::kIsRate);
}

void record_stream(Setup& s) {
  const RibbonHistory& history = s.ribbon->history();
  const struct {
    uint32_t state_words, position_words, out_words, pad;
  } params{static_cast<uint32_t>(history.states->size / 4), static_cast<uint32_t>(history.positions->size / 4),
           static_cast<uint32_t>(s.out_words), 0};
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(s.stream.get())) {
    BufferBindingMap bindings;
    bindings["RibbonStatesData"] = BufferBinding::Whole(history.states);
    bindings["RibbonPositionsData"] = BufferBinding::Whole(history.positions);
    bindings["StreamOut"] = BufferBinding::Whole(s.stream_out);
    bindings["StreamParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
    ctx.BindBuffers(bindings);
    ctx.Dispatch(extrude_ribbon_groups(static_cast<int32_t>(kRibbons), 65535), 1, 1);
    ctx.BarrierBoundResources();
  }
  ctx.EndRender();
}

void BM_StreamSameBytes(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { record_stream(s); });
  set_vertex_rate(state);
}

void BM_Floor(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    gpubufferZero(s.header);
    {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      for (GpuBuffer* buffer : s.work) {
        ctx.FillBuffer(buffer->id, 0, buffer->size, 0);
        ctx.BarrierBuffers({{buffer->id, 0, buffer->size}});
      }
      ctx.EndRender();
    }
    GPUOnlyMemoryAllocator::Allocate(BufferBinding::Whole(s.header));
    record_stream(s);
  });
  set_vertex_rate(state);
}

void BM_Extrude10k(benchmark::State& state) {
  Setup& s = setup();
  auto generate = [&] {
    FrameRenderLists lists;
    s.extrude->Process(&lists, Timestep{});
    for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, Timestep{});
  };
  // Past the countdown ApplyVariables started, so that the timed frames rebuild nothing.
  for (int i = 0; i < 51; ++i) {
    generate();
    bench::next_frame();
  }
  const size_t pool_entries = gpubufferCachedPool().size();
  const auto before = bench::next_object_ids();
  bench::measure_recorded(state, generate);
  const auto after = bench::next_object_ids();
  // One buffer id and one program id are taken by the probe itself.
  state.counters["made"] = (after.first - before.first - 1) + (after.second - before.second - 1) +
                           static_cast<double>(gpubufferCachedPool().size() - pool_entries);
  std::fprintf(stderr, "Extrude10k output: %s\n", s.extrude->GeometryText().c_str());
  set_vertex_rate(state);
}

}  // namespace

BENCHMARK(BM_StreamSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Extrude10k)->Unit(benchmark::kMillisecond)->UseRealTime();
