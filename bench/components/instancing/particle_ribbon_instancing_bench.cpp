// The particle and ribbon generators on the device, each beside its floor in the same run:
// - BM_ParticlesInstancing: one run of "Instancing: Particles" over a container of
//   1,048,576 live particles (window 0 / 1, "Instances" 1,048,576, the fade on), the
//   container already advanced this frame. BM_ParticlesFloor: a pass that reads every
//   particle's position and state and writes its instance's transform, colour, hash and
//   card, nothing else. Target: within 2x. BM_ParticlesFloorWithClaim adds to that
//   floor what packing the live instances from slot 0 costs: one atomicAdd on the set's
//   counter per instance (the generator claims its slots this way).
// - BM_RibbonInstancing: one run of "Instancing: Ribbon" over 10,000 ribbons of 64
//   recorded segments ("Instances" 640,000, every segment kept: one thread per ribbon
//   walking its 64 points), barrier and bindings included. BM_RibbonFloor: a pass of the
//   same shape (one thread per ribbon) that reads each ribbon's state and 64 points and
//   writes the 64 instances' bytes, nothing else. Target: within 2x.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_particle_ribbon_instancing
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_particles.h"
#include "components/instancing/instancing_ribbon.h"
#include "components/particles/particle_bench_scene.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/ribbon_records.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/instancing_buffers.h"

namespace {

constexpr uint32_t kParticles = 1u << 20;
constexpr uint32_t kRibbons = 10000;
constexpr uint32_t kSegments = 64;
constexpr float kStep = 1.0f / 60.0f;

// Every slot lives for ever, spread over a cube, ages spread over 0 .. 3 s of a 4 s life.
const char* const kEverywhereCall = R"(
	if (!prt_is_alive(p.state))
	{
		p.state.word = PARTICLE_ALIVE_BIT | 1u;
		p.state.age = 3.0 * prt_unit(prt_hash(id));
		p.state.lifetime = 1000.0;
		p.state.color = packUnorm4x8(vec4(1.0));
	}
	p.pos = vec3(float(id & 1023u), float(id >> 10), p.state.age);
)";

// Every slot lives for ever and moves: a new point in every snapshot.
const char* const kMovingCall = R"(
	if (!prt_is_alive(p.state))
	{
		p.state.word = PARTICLE_ALIVE_BIT | 1u;
		p.state.lifetime = 1000.0;
		p.state.color = packUnorm4x8(vec4(1.0));
	}
	float a = p.state.age;
	p.pos = vec3(float(id) + sin(a * 3.0), cos(a * 2.0), a);
)";

// The particle pass's obliged reads and writes; with CLAIM each instance's slot comes
// from one atomicAdd on the set's counter, as the generator packs its instances (the
// slot wraps at the set's size, so the counter is never reset).
constexpr const char* kParticlesFloor = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform FloorParamsBuffer { uint count; uint salt; } params;
layout (std430) readonly buffer ParticlePositionsData { float particle_positions[]; };
layout (std430) readonly buffer ParticleStatesData { uvec4 particle_states[]; };
layout (std430) writeonly buffer InstanceTransformBuffer { vec4 rows[]; };
layout (std430) writeonly buffer InstanceColorBuffer { uvec2 colors[]; };
layout (std430) writeonly buffer InstanceHashBuffer { uint hashes[]; };
layout (std430) writeonly buffer InstanceFlipbookCardBuffer { uint cards[]; };
#ifdef CLAIM
layout (std430) buffer InstanceParamsBuffer { int capacity; int stride; int indices; int claimed; };
#endif
void main()
{
	uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	for (uint id = gl_GlobalInvocationID.x; id < params.count; id += stride)
	{
		vec3 p = vec3(particle_positions[id * 3u], particle_positions[id * 3u + 1u], particle_positions[id * 3u + 2u]);
		uvec4 s = particle_states[id];
		float f = uintBitsToFloat(s.y);
#ifdef CLAIM
		uint at = uint(atomicAdd(claimed, 1)) % params.count;
#else
		uint at = id;
#endif
		rows[at * 3u] = vec4(f, 0.0, 0.0, p.x);
		rows[at * 3u + 1u] = vec4(0.0, f, 0.0, p.y);
		rows[at * 3u + 2u] = vec4(0.0, 0.0, f, p.z);
		colors[at] = uvec2(s.w, s.w);
		hashes[at] = s.x ^ params.salt;
		cards[at] = params.salt;
	}
}
)";

// The ribbon pass's obliged reads and writes, one thread per ribbon.
constexpr const char* kRibbonFloor = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform FloorParamsBuffer { uint ribbons; uint segments; } params;
layout (std430) readonly buffer RibbonPositionsData { float ribbon_positions[]; };
layout (std430) readonly buffer RibbonStatesData { uvec2 ribbon_states[]; };
layout (std430) writeonly buffer InstanceTransformBuffer { vec4 rows[]; };
layout (std430) writeonly buffer InstanceColorBuffer { uvec2 colors[]; };
layout (std430) writeonly buffer InstanceHashBuffer { uint hashes[]; };
layout (std430) writeonly buffer InstanceFlipbookCardBuffer { uint cards[]; };
void main()
{
	uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	for (uint r = gl_GlobalInvocationID.x; r < params.ribbons; r += stride)
	{
		uint info = ribbon_states[r].y;
		for (uint j = 0u; j < params.segments; ++j)
		{
			uint at = (r * params.segments + ((info >> 16) + params.segments - j) % params.segments) * 3u;
			vec3 p = vec3(ribbon_positions[at], ribbon_positions[at + 1u], ribbon_positions[at + 2u]);
			uint i = r * params.segments + j;
			rows[i * 3u] = vec4(1.0, 0.0, 0.0, p.x);
			rows[i * 3u + 1u] = vec4(0.0, 1.0, 0.0, p.y);
			rows[i * 3u + 2u] = vec4(0.0, 0.0, 1.0, p.z);
			colors[i] = uvec2(info);
			hashes[i] = i;
			cards[i] = 0u;
		}
	}
}
)";

struct Setup {
  Camera camera;
  std::vector<std::unique_ptr<ParticleModifierResource>> texts;
  particlecontainerfx* particles = nullptr;
  instancingparticlesfx* per_particle = nullptr;
  particlecontainerfx* trails = nullptr;
  particlerendererribbonfx* ribbon = nullptr;
  instancingribbonfx* per_point = nullptr;
  std::unique_ptr<ShaderProgram> particles_floor;
  std::unique_ptr<ShaderProgram> particles_floor_claim;
  std::unique_ptr<ShaderProgram> ribbon_floor;
  InstancingBuffers* particles_floor_set = nullptr;
  InstancingBuffers* ribbon_floor_set = nullptr;
};

void link_text(Setup& s, particlecontainerfx* container, const char* call) {
  s.texts.push_back(std::make_unique<ParticleModifierResource>("text"));
  init_particle_modifier_resource(*s.texts.back(), "text", call, "", nullptr);
  auto* producer = new bench::ParticleTextProducer("text", s.texts.back().get());
  CurrentRoot->AddComponent(producer);
  container->modifier_input()->connections.push_back(producer->out->id);
  container->InputChanged(container->modifier_input()->id);
}

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

Setup& setup() {
  static Setup* made = [] {
    auto* s = new Setup();
    bench::open_particle_scene("particle_ribbon_instancing", s->camera);
    instancing_components_init();
    ribbon_records_init();

    s->particles = bench::add_long_lived_container(kParticles);
    link_text(*s, s->particles, kEverywhereCall);
    s->per_particle = static_cast<instancingparticlesfx*>(instancingparticlesfx::Create("per particle"));
    CurrentRoot->AddComponent(s->per_particle);
    s->per_particle->source_input()->connections = {s->particles->particles_output()->id};
    s->per_particle->instances.value[0] = static_cast<float>(kParticles);
    s->particles->Process(nullptr, Timestep{kStep, kStep, false});
    s->particles->UpdateForRendering(false);

    s->trails = bench::add_long_lived_container(kRibbons);
    link_text(*s, s->trails, kMovingCall);
    s->ribbon = static_cast<particlerendererribbonfx*>(particlerendererribbonfx::Create("trails"));
    CurrentRoot->AddComponent(s->ribbon);
    s->ribbon->segments.value[0] = static_cast<float>(kSegments);
    s->ribbon->particles_input()->connections = {s->trails->particles_output()->id};
    s->ribbon->InputChanged(s->ribbon->particles_input()->id);
    // A full history: the first snapshot sees no particle yet, the next 64 fill the rings.
    for (uint32_t i = 0; i <= kSegments; ++i) {
      const Timestep step{static_cast<float>(i + 1) * kStep, kStep, false};
      s->trails->Process(nullptr, step);
      s->ribbon->SnapshotParticles(step, true);
      s->trails->UpdateForRendering(false);
      bench::next_frame();
    }
    s->per_point = static_cast<instancingribbonfx*>(instancingribbonfx::Create("per point"));
    CurrentRoot->AddComponent(s->per_point);
    s->ribbon->AddEntityPin();
    s->per_point->source_input()->connections = {s->ribbon->entity_pin->id};
    s->per_point->instances.value[0] = static_cast<float>(kRibbons * kSegments);

    s->particles_floor = shaderBuildComputeFromString("particles_floor", kParticlesFloor, ShaderDefines{});
    s->particles_floor_claim =
        shaderBuildComputeFromString("particles_floor_claim", kParticlesFloor, ShaderDefines{{"CLAIM", "1"}});
    s->ribbon_floor = shaderBuildComputeFromString("ribbon_floor", kRibbonFloor, ShaderDefines{});
    s->particles_floor_set = instancing_create_buffers(kParticles);
    s->ribbon_floor_set = instancing_create_buffers(kRibbons * kSegments);
    if (s->per_particle->program()->failed || s->per_point->program()->failed || s->particles_floor->failed ||
        s->particles_floor_claim->failed || s->ribbon_floor->failed)
      fail("A program did not build");
    if (!s->particles->buffers.states || !s->ribbon->history().positions) fail("The particle buffers were not made");
    return s;
  }();
  return *made;
}

void set_rate(benchmark::State& state, double instances) {
  state.counters["Minstances/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * instances / 1e6, benchmark::Counter::kIsRate);
}

// The produced count of the generator's set, read back after the run.
int32_t produced(const InstancingGenerator* generator) {
  const GpuBufferAllocation* allocation = gpubufferGetAllocation(generator->set()->params_readback->id);
  InstanceParams copied{};
  if (allocation && allocation->mapped) std::memcpy(&copied, allocation->mapped, sizeof(copied));
  return copied.instance_count;
}

void BM_ParticlesInstancing(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { s.per_particle->Generate(); });
  if (s.per_particle->code.program_failed) state.SkipWithError(s.per_particle->code.status_text.c_str());
  state.counters["produced"] = produced(s.per_particle);
  set_rate(state, kParticles);
}

void particles_floor(benchmark::State& state, ShaderProgram* program) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(program)) {
      BufferBindingMap bindings;
      buffer_bindings_add_particles(bindings, &s.particles->buffers);
      instancing_bind_buffers(s.particles_floor_set, bindings, std::string());
      const uint32_t params[2] = {kParticles, 0};
      bindings["FloorParamsBuffer"] = BufferBinding::CpuData(params, sizeof(params));
      ctx.BindBuffers(bindings);
      ctx.Dispatch(std::min<uint32_t>(kParticles / 64, instancing_max_dispatch_groups()), 1, 1);
      ctx.BarrierBoundResources();
    }
    ctx.EndRender();
  });
  set_rate(state, kParticles);
}

void BM_ParticlesFloor(benchmark::State& state) { particles_floor(state, setup().particles_floor.get()); }
void BM_ParticlesFloorWithClaim(benchmark::State& state) { particles_floor(state, setup().particles_floor_claim.get()); }

void BM_RibbonInstancing(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { s.per_point->Generate(); });
  if (s.per_point->code.program_failed) state.SkipWithError(s.per_point->code.status_text.c_str());
  if (s.per_point->last_threads != kRibbons) state.SkipWithError("not one thread per ribbon");
  state.counters["produced"] = produced(s.per_point);
  set_rate(state, static_cast<double>(kRibbons) * kSegments);
}

void BM_RibbonFloor(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    GFXAPI::CommandContext ctx;
    if (ctx.BeginRenderCompute(s.ribbon_floor.get())) {
      BufferBindingMap bindings;
      bindings["RibbonPositionsData"] = BufferBinding::Whole(s.ribbon->history().positions);
      bindings["RibbonStatesData"] = BufferBinding::Whole(s.ribbon->history().states);
      instancing_bind_buffers(s.ribbon_floor_set, bindings, std::string());
      const uint32_t params[2] = {kRibbons, kSegments};
      bindings["FloorParamsBuffer"] = BufferBinding::CpuData(params, sizeof(params));
      ctx.BindBuffers(bindings);
      ctx.Dispatch((kRibbons + 63) / 64, 1, 1);
      ctx.BarrierBoundResources();
    }
    ctx.EndRender();
  });
  set_rate(state, static_cast<double>(kRibbons) * kSegments);
}

}  // namespace

BENCHMARK(BM_ParticlesFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParticlesFloorWithClaim)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParticlesInstancing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RibbonFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RibbonInstancing)->Unit(benchmark::kMillisecond)->UseRealTime();
