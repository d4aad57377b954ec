// A particle container's lifecycle pass over 2^20 live particles with particle modifiers
// linked, beside, in the same run:
// - Stream: a pass that reads and writes every particle's position and state and
//   nothing else, the floor any lifecycle pass stands on;
// - SixModifiersFloor: the floor of SixModifiers' pass, over that rig's own buffers,
//   blocks and textures, after the same producers' frame work (their block writes). It
//   makes exactly the memory accesses the pass cannot do without, in the pass's order
//   and under the pass's conditions, and none of the arithmetic that only computes
//   values (ageing, falloffs, noise, rotation, colour). Every value read is summed into
//   one float that is multiplied by a zero the program cannot know and added to the
//   position written, so no read is dropped. What it does and why each access is
//   obliged:
//   - the lifecycle block, and each slot's position (from the previous positions when
//     the container keeps a history and time advances) and state, read and written
//     once: every slot is advanced in place every pass (the state is written back as
//     read, the position plus the zero);
//   - the test of death by age stays, as it decides which slots take the accesses below;
//   - a dead slot takes one atomic decrement of the emitter's pending count, and reads
//     the emitter's block only when it is born (and then counts as live below):
//     emitters share births among dead slots through that counter;
//   - Velocity's "velocity" for every slot (it moves dead slots too), and for a live
//     slot the fields of Attractor's, Swirl's, Curl's, Kill's and Colorize's blocks
//     their laws use, plus the global time for Curl's noise: each law is a function of
//     its block, which the components write per frame;
//   - Swirl's two texels of its falloff curve's row (when it has one): the curve is
//     sampled linearly between two texels of the shared curve texture. The floor takes
//     the column from the position, not from the falloff (the row is 512 bytes, so the
//     column decides no cache line that matters);
//   - Colorize's gradient texel (when it has a gradient row; the bench's has none);
//   - Kill's verdict is not computed: all it changes for the accesses is whether
//     Colorize's block fields are read for a slot that dies, uniform reads;
//   - a second, tiny uniform block holds the zero.
//   Colorize's noise and Curl's field read no memory (hashed lattices).
// - Bare: the same container with no producer (its own ageing and stores alone), the
//   baseline of the target;
// - Full: the container with the emitter that filled it and no modifier; each
//   single-modifier case is that plus one modifier, so its difference to Full is what
//   the modifier costs;
// - SixModifiers: the emitter with Attractor, Velocity, Swirl, Curl, Kill and Colorize
//   linked in that order, every particle within each field's reach; CurlFast and
//   SixModifiersCurlFast the same with Curl's "Fast" on.
// Target: SixModifiers within 3x of Bare. The particles are filled by one long first
// frame (the animation stopped, so no modifier moves them by its step) and then live far
// longer than the run, so no slot is reborn while measured.
// "Mparticles/s" counts particles walked per second.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_particle_modifiers
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifiers.h"
#include "components/particles/primitive_emitters.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "particle_bench_stream.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

constexpr uint32_t kParticles = 1u << 20;

// One container with what feeds it.
struct Rig {
  particlecontainerfx* container = nullptr;
  std::vector<EngineComponent*> producers;  // in link order
};

struct Setup {
  std::map<std::string, Rig> rigs;
  std::unique_ptr<ShaderProgram> stream;
  std::unique_ptr<ShaderProgram> six_floor;
};

// The floor of SixModifiers' lifecycle pass (see the header): the container's blocks
// pasted as its lifecycle program pastes them, so the same buffers bind by name. The
// block names follow SixModifiers' link order: VM0 the emitter, then Attractor,
// Velocity, Swirl, Curl, Kill, Colorize.
constexpr const char* kSixModifiersFloor = R"(#version 460
#include <shaders/materials/commons.glsl>
#include <shaders/particles/particle_commons.glsl>
layout (local_size_x = 64) in;
layout (std140, row_major) uniform ParticleLifecycleParamsBuffer
{
	ParticleLifecycleParams lifecycle_params;
};
layout (std140) uniform FloorParamsBuffer
{
	float floor_zero;
};
layout (std430) buffer ParticlePositionsData { float particle_positions[]; };
layout (std430) readonly buffer ParticlePrevPositionsData { float particle_prev_positions[]; };
layout (std430) buffer ParticleStatesData { ParticleState particle_states[]; };
#inline <INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK>
float floor_sum(vec3 v) { return v.x + v.y + v.z; }
float floor_sum(vec4 v) { return v.x + v.y + v.z + v.w; }
void main()
{
	uint id = gl_GlobalInvocationID.x;
	if (id >= lifecycle_params.max_particles)
		return;
	uint at = id * 3u;
	vec3 pos;
	if (lifecycle_params.has_position_history != 0 && lifecycle_params.frame_time_step > 0.0)
		pos = vec3(particle_prev_positions[at], particle_prev_positions[at + 1u], particle_prev_positions[at + 2u]);
	else
		pos = vec3(particle_positions[at], particle_positions[at + 1u], particle_positions[at + 2u]);
	ParticleState state = particle_states[id];
	float read = 0.0;
	if (lifecycle_params.reset == 0)
	{
		// Which slots take the emitter's atomic and the live reads depends on who dies of
		// age this pass, so that test stays.
		float age = state.age + lifecycle_params.time_step;
		bool alive = prt_is_alive(state) && age < state.lifetime && age < lifecycle_params.max_lifetime;
		if (!alive)
		{
			int pending = atomicAdd(VM0_params.pending, -1);
			if (pending > 0)
			{
				read += floor_sum(VM0_params.matrix[0]) + floor_sum(VM0_params.matrix[1]) + floor_sum(VM0_params.matrix[2])
					+ floor_sum(VM0_params.matrix[3]) + floor_sum(VM0_params.color) + floor_sum(VM0_params.half_size)
					+ float(VM0_params.perimeter_only + VM0_params.primitive) + VM0_params.lifetime
					+ VM0_params.lifetime_randomness + VM0_params.seed;
				alive = true;  // born: the modifiers below act on it in this pass
			}
		}
		read += floor_sum(VM2_params.velocity);
		if (alive)
		{
			read += floor_sum(VM1_params.position) + VM1_params.radius + VM1_params.velocity;
			read += floor_sum(VM3_params.position) + floor_sum(VM3_params.radius) + float(VM3_params.falloff_inverse)
				+ VM3_params.angular_velocity + VM3_params.velocity_randomness + VM3_params.angle_randomness
				+ floor_sum(VM3_params.axis) + floor_sum(VM3_params.scale);
			int row = VM3_params.falloff_curve_row;
			if (row >= 0)
			{
				int j = clamp(int(pos.x), 0, CURVE_TEXTURE_WIDTH - 2);
				int r = min(row, CURVE_TEXTURE_ROWS - 1);
				read += texelFetch(CurveTexture, ivec2(j, r), 0).r + texelFetch(CurveTexture, ivec2(j + 1, r), 0).r;
			}
			read += floor_sum(VM4_params.position) + floor_sum(VM4_params.radius) + floor_sum(VM4_params.strength)
				+ floor_sum(VM4_params.noise_scale) + float(VM4_params.falloff_mode + VM4_params.falloff_inverse)
				+ VM4_params.noise_speed + global_variables.time;
			read += VM5_params.factor_base + VM5_params.factor_range + VM5_params.min_lifetime + VM5_params.max_lifetime;
			read += floor_sum(VM6_params.color) + float(VM6_params.operation_mode + VM6_params.blend_mode)
				+ VM6_params.randomness + VM6_params.blend_from_previous;
			if (VM6_params.gradient_row >= 0)
				read += texture(s_Gradients, vec2(fract(pos.y), (float(VM6_params.gradient_row) + 0.5) / float(textureSize(s_Gradients, 0).y))).r;
		}
	}
	pos += vec3(read * floor_zero);
	particle_positions[at] = pos.x;
	particle_positions[at + 1u] = pos.y;
	particle_positions[at + 2u] = pos.z;
	particle_states[id] = state;
}
)";

template <typename T>
T* make(const std::string& name) {
  auto* c = static_cast<T*>(ComponentTypeRegistry[T::kTypeIndex].factory(name));
  CurrentRoot->AddComponent(c);
  c->ApplyVariables();
  return c;
}

// The six modifiers, each with a reach that holds every particle.
EngineComponent* make_modifier(const std::string& kind, const std::string& name) {
  if (kind == "Attractor") {
    auto* m = make<particlemodifierattractorfx>(name);
    m->radius.value[0] = 100.0f;
    m->velocity.value[0] = 0.01f;  // slow enough that nobody reaches the centre during the run
    return m;
  }
  if (kind == "Velocity") {
    auto* m = make<particlemodifiervelocityfx>(name);
    m->velocity.value[1] = 0.1f;
    return m;
  }
  if (kind == "Swirl") {
    auto* m = make<particlemodifierswirlfx>(name);
    for (int a = 0; a < 3; ++a) m->radius.value[a] = 100.0f;
    m->velocity.value[0] = 45.0f;
    return m;
  }
  if (kind == "Curl") {
    auto* m = make<particlemodifiercurlfx>(name);
    for (int a = 0; a < 3; ++a) {
      m->radius.value[a] = 100.0f;
      m->noise_scale.value[a] = 0.5f;
    }
    return m;
  }
  if (kind == "Kill") {
    auto* m = make<particlemodifierkillfx>(name);
    m->max_lifetime.value[0] = 100.0f;  // factor 1 and young particles: nobody dies
    return m;
  }
  auto* m = make<particlemodifiercolorizefx>(name);
  m->operation_mode.value[0] = 1.0f;
  return m;
}

void frame(Rig& rig, float delta = 1.0f / 60.0f);

Setup& setup() {
  static Setup* made = [] {
    bench::open_device();
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "particle_modifiers").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    particle_components_init();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench-particle-modifiers"));
    auto* s = new Setup();
    auto rig = [&](const std::string& name, bool emitter, const std::vector<std::string>& modifiers) {
      Rig r;
      r.container = make<particlecontainerfx>(name);
      r.container->max_particles.value[0] = static_cast<float>(kParticles);
      r.container->max_lifetime.value[0] = 1000.0f;
      r.container->ApplyVariables();
      if (emitter) {
        auto* e = make<particleemitterprimitivefx>(name + "E");
        e->emission_rate.value[0] = 10000.0f;
        e->lifetime.value[0] = 1000.0f;
        e->lifetime_randomness.value[0] = 0.0f;
        r.producers.push_back(e);
      }
      for (const std::string& kind : modifiers) r.producers.push_back(make_modifier(kind, name + kind));
      for (EngineComponent* p : r.producers) {
        r.container->modifier_input()->connections.push_back(p->all_outputs.front()->id);
        r.container->InputChanged(r.container->modifier_input()->id);
      }
      s->rigs[name] = r;
      // One long frame fills every slot (the emitter takes 10000 x 1000 births); with the
      // animation stopped the modifiers do not move the particles by that frame's step.
      if (emitter) {
        r.container->animation_speed.value[0] = 0.0f;
        frame(s->rigs[name], 1000.0f);
        r.container->animation_speed.value[0] = 1.0f;
      }
    };
    rig("Bare", false, {});
    rig("Full", true, {});
    for (const char* kind : {"Attractor", "Velocity", "Swirl", "Curl", "Kill", "Colorize"}) rig(kind, true, {kind});
    rig("SixModifiers", true, {"Attractor", "Velocity", "Swirl", "Curl", "Kill", "Colorize"});
    rig("CurlFast", true, {"Curl"});
    rig("SixModifiersCurlFast", true, {"Attractor", "Velocity", "Swirl", "Curl", "Kill", "Colorize"});
    for (const char* name : {"CurlFast", "SixModifiersCurlFast"})
      for (EngineComponent* p : s->rigs.at(name).producers)
        if (auto* curl = dynamic_cast<particlemodifiercurlfx*>(p)) {
          curl->fast.value[0] = 1.0f;
          curl->VariableChanged(&curl->fast);
        }
    s->stream = particle_bench_stream_program();
    const particlecontainerfx* six = s->rigs.at("SixModifiers").container;
    ShaderDefines defines;
    for (const auto& [key, text] : six->injection().extra_blocks) defines[key] = text;
    defines[kParticleParamsBlockDefine] = six->injection().params;
    s->six_floor = shaderBuildComputeFromString("bench-particle-six-modifiers-floor", kSixModifiersFloor, defines);
    return s;
  }();
  return *made;
}

float frame_time = 0.0f;

// The producers' part of a frame: their blocks written for the step.
void producers_frame(Rig& rig, const Timestep& step) {
  FrameRenderLists lists;
  for (EngineComponent* p : rig.producers) p->Process(&lists, step);
  for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, step);
}

void frame(Rig& rig, float delta) {
  frame_time += delta;
  const Timestep step{frame_time, delta, false};
  producers_frame(rig, step);
  rig.container->Process(nullptr, step);
  rig.container->UpdateForRendering(false);
}

// A frame of the rig with the floor program dispatched in place of its lifecycle pass,
// bound as the container binds its own.
void floor_frame(Rig& rig, ShaderProgram* program) {
  const float delta = 1.0f / 60.0f;
  frame_time += delta;
  const Timestep step{frame_time, delta, false};
  producers_frame(rig, step);
  particlecontainerfx* c = rig.container;
  ParticleLifecycleParams params;
  params.time_step = delta * c->animation_speed.value[0];
  params.frame_time_step = delta;
  params.max_lifetime = c->max_lifetime.value[0];
  params.max_particles = c->buffers.max_particles;
  params.has_position_history = c->position_history.IsOn() ? 1 : 0;
  const float zero = 0.0f;
  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(program)) {
    TextureBindingMap textures;
    if (GFXAPI::Texture* curves = curveGetTexture())
      textures[kCurveTextureName] = TextureBinding::SampledMip0(curves, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    if (GFXAPI::Texture* gradients = gradientGetTexture())
      textures["s_Gradients"] = TextureBinding::SampledMip0(gradients, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
    BufferBindingMap bindings;
    buffer_bindings_create(bindings);
    buffer_bindings_add_particles(bindings, &c->buffers);
    for (size_t k = 0; k < c->injection().params_buffers.size(); ++k)
      if (GpuBuffer* block = c->injection().params_buffers[k])
        bindings["VM" + std::to_string(k)] = BufferBinding::Whole(block);
    for (const auto& [key, binding] : c->injection().bindings) bindings[key] = binding;
    buffer_bindings_add_global_variables(bindings, step);
    bindings["ParticleLifecycleParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
    bindings["FloorParamsBuffer"] = BufferBinding::CpuData(&zero, sizeof(zero));
    ctx.BindBuffers(bindings);
    ctx.BindTextures(textures);
    ctx.BarrierBuffers({GFXAPI::BufferRange{c->buffers.states->id, 0, c->buffers.states->size}});
    ctx.Dispatch((params.max_particles + 63) / 64, 1, 1);
    ctx.BarrierBoundResources();
  }
  ctx.EndRender();
}

void set_rate(benchmark::State& state) {
  state.counters["Mparticles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kParticles / 1e6, benchmark::Counter::kIsRate);
}

void BM_Rig(benchmark::State& state, const char* name) {
  Rig& rig = setup().rigs.at(name);
  bench::measure_recorded(state, [&] { frame(rig); });
  set_rate(state);
}

void BM_SixModifiersFloor(benchmark::State& state) {
  Setup& s = setup();
  Rig& rig = s.rigs.at("SixModifiers");
  bench::measure_recorded(state, [&] { floor_frame(rig, s.six_floor.get()); });
  set_rate(state);
}

void BM_StreamSameBytes(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    particle_bench_stream(s.stream.get(), &s.rigs.at("Bare").container->buffers, kParticles);
  });
  set_rate(state);
}

}  // namespace

BENCHMARK(BM_StreamSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rig, Bare, "Bare")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rig, Full, "Full")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rig, Attractor, "Attractor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rig, Velocity, "Velocity")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rig, Swirl, "Swirl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rig, Curl, "Curl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rig, Kill, "Kill")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rig, Colorize, "Colorize")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rig, SixModifiers, "SixModifiers")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixModifiersFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rig, CurlFast, "CurlFast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rig, SixModifiersCurlFast, "SixModifiersCurlFast")->Unit(benchmark::kMillisecond)->UseRealTime();
