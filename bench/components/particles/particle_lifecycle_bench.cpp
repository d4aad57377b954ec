// A particle container's lifecycle pass over 2^20 particles with one primitive emitter
// (the emitter's block written and uploaded, the container's pass recorded, submitted
// and waited for) beside, in the same run:
// - Stream: a compute pass of this file's own that reads and writes the same bytes
//   (positions and states of every particle) and nothing else, the baseline;
// - Floor: the container's pass with nothing linked (its own ageing and stores alone);
// - AllAlive: the pass with the emitter over a full container (no slot takes a birth).
// - FallibleEmitter: a stand-in for an emitter whose try can fail, with the try phase
//   that gives a failed try's unit back, beside the same text without it.
// - TwoEmitters: two primitive emitters feeding one container, births ranked in slot
//   order (the container's claims), beside TwoEmittersRacing: the same two blocks and
//   emit function behind the earlier call text, which took births from each block's
//   pending count with an atomic decrement in whatever order slots arrived. That text
//   lives only here, as the baseline. Target: ranked within 1.3x of racing.
// Target: the pass with the emitter within 3x of the stream. "Mparticles/s" counts
// particles walked per second. The counter "builds" is the number of lifecycle program
// builds up to the end of that benchmark, one per container made so far (each compiles once).
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_particle_lifecycle
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "particle_bench_stream.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/primitive_emitters.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/event_log.h"

namespace {

constexpr uint32_t kParticles = 1u << 20;


// The earlier emitter call: an atomic take from the block's pending count per dead slot.
constexpr char kRacingPrimitiveCall[] =
    "\n\n{\n\tif (!prt_is_alive(p.state))\n\t{\n\t\tint pending = atomicAdd({Name}_params.pending, -1);\n\t\tif "
    "(pending > 0)\n\t\t{\n\t\t\tparticle_emitter_primitive_emit({Name}_params, lifecycle_params, p, id);\n\t\t}"
    "\n\t}\n}\n\n";

// A stand-in for an emitter whose try can fail (ribbon, instances): two slots in three
// find a source, 166 births a frame (10000 per second at 60 fps), two-second lives.
// The claim is the given function: prt_birth_claim_try gives a failed try's unit back
// (a try phase before the pass), prt_birth_claim leaves its rank unused.
std::string fallible_call(const char* claim) {
  return std::string("\n\n{\n\tint left = ") + claim +
         "((id % 3u) != 0u && !prt_is_alive(p.state), 166);\n\tif (left > 0)\n\t\tp.state = prt_born(p.state, "
         "2.0, vec4(1.0));\n}\n\n";
}

// Publishes a call text as a particle producer on the container's "modifier" input:
// with a params text and buffer, a racing copy of a primitive emitter's resource (the
// emitter itself stays unlinked and writes the block); with neither, a text of its own,
// whose claims through prt_birth_claim_try are counted by try_calls.
class TextProducer : public EngineComponent {
 public:
  TextProducer(const std::string& name, const std::string& call, const std::string& params = "",
               GpuBuffer* buffer = nullptr, uint32_t try_calls = 0)
      : EngineComponent(114, name), node_(name, nullptr) {
    node_.owner = this;
    init_particle_modifier_resource(resource_, name, call, params, buffer);
    resource_.birth_try_calls = try_calls;
    out_ = AddOutputPin("modifier", PinTypeParticleModifier);
    out_->value = &resource_;
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  OutputPin* output() const { return out_; }

 private:
  CvarTreeNode node_;
  ParticleModifierResource resource_{"text"};
  OutputPin* out_ = nullptr;
};

struct Setup {
  particlecontainerfx* with_emitter = nullptr;
  particlecontainerfx* bare = nullptr;
  particlecontainerfx* full = nullptr;
  particleemitterprimitivefx* emitter = nullptr;
  particleemitterprimitivefx* full_emitter = nullptr;
  particlecontainerfx* two = nullptr;
  particlecontainerfx* two_racing = nullptr;
  std::vector<particleemitterprimitivefx*> pair, racing_pair;
  particlecontainerfx* fallible_tries = nullptr;
  particlecontainerfx* fallible_plain = nullptr;
  std::unique_ptr<ShaderProgram> stream;
  float time = 0.0f;
};

Setup& setup() {
  static Setup* made = [] {
    bench::open_device();
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "particles").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    particle_components_init();
    ProjectContext::MakeCurrent(ProjectContext::Create("bench-particles"));
    auto* s = new Setup();
    auto make_container = [](const std::string& name) {
      auto* c = static_cast<particlecontainerfx*>(ComponentTypeRegistry[particlecontainerfx::kTypeIndex].factory(name));
      CurrentRoot->AddComponent(c);
      c->max_particles.value[0] = static_cast<float>(kParticles);
      c->ApplyVariables();
      return c;
    };
    s->with_emitter = make_container("C");
    s->bare = make_container("Bare");
    s->full = make_container("Full");
    auto make_emitter = [](const std::string& name, particlecontainerfx* container, float lifetime) {
      auto* e = static_cast<particleemitterprimitivefx*>(
          ComponentTypeRegistry[particleemitterprimitivefx::kTypeIndex].factory(name));
      CurrentRoot->AddComponent(e);
      e->ApplyVariables();
      e->emission_rate.value[0] = 10000.0f;
      e->lifetime.value[0] = lifetime;
      e->lifetime_randomness.value[0] = 0.0f;
      container->modifier_input()->connections.push_back(e->output()->id);
      container->InputChanged(container->modifier_input()->id);
      return e;
    };
    s->emitter = make_emitter("E", s->with_emitter, 2.0f);
    s->full_emitter = make_emitter("EF", s->full, 1000.0f);
    s->full->max_lifetime.value[0] = 1000.0f;
    s->two = make_container("Two");
    s->two_racing = make_container("TwoRacing");
    s->pair = {make_emitter("P1", s->two, 2.0f), make_emitter("P2", s->two, 2.0f)};
    for (const char* name : {"R1", "R2"}) {
      auto* source = static_cast<particleemitterprimitivefx*>(
          ComponentTypeRegistry[particleemitterprimitivefx::kTypeIndex].factory(std::string(name) + "src"));
      CurrentRoot->AddComponent(source);
      source->ApplyVariables();
      source->emission_rate.value[0] = 10000.0f;
      source->lifetime.value[0] = 2.0f;
      source->lifetime_randomness.value[0] = 0.0f;
      auto* racing =
          new TextProducer(name, kRacingPrimitiveCall, source->resource().paramsCode, source->params_buffer());
      CurrentRoot->AddComponent(racing);
      s->two_racing->modifier_input()->connections.push_back(racing->output()->id);
      s->two_racing->InputChanged(s->two_racing->modifier_input()->id);
      s->racing_pair.push_back(source);
    }
    auto link_text = [](particlecontainerfx* container, const std::string& name, const std::string& call,
                        uint32_t try_calls) {
      auto* producer = new TextProducer(name, call, "", nullptr, try_calls);
      CurrentRoot->AddComponent(producer);
      container->modifier_input()->connections.push_back(producer->output()->id);
      container->InputChanged(container->modifier_input()->id);
    };
    s->fallible_tries = make_container("FallibleTries");
    link_text(s->fallible_tries, "FT", fallible_call("prt_birth_claim_try"), 1);
    s->fallible_plain = make_container("FalliblePlain");
    link_text(s->fallible_plain, "FP", fallible_call("prt_birth_claim"), 0);
    s->stream = particle_bench_stream_program();
    return s;
  }();
  return *made;
}

void frame(particlecontainerfx* container, const std::vector<particleemitterprimitivefx*>& emitters,
           float delta = 1.0f / 60.0f) {
  Setup& s = setup();
  s.time += delta;
  const Timestep step{s.time, delta, false};
  FrameRenderLists lists;
  for (particleemitterprimitivefx* emitter : emitters) emitter->Process(&lists, step);
  for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, step);
  container->Process(nullptr, step);
  container->UpdateForRendering(false);
}

void set_rate(benchmark::State& state) {
  state.counters["Mparticles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kParticles / 1e6, benchmark::Counter::kIsRate);
}

int count_builds() {
  const std::string& text = EventLog::Text();
  int n = 0;
  for (size_t at = text.find("Rebuild shader. Inject particle modifiers"); at != std::string::npos;
       at = text.find("Rebuild shader. Inject particle modifiers", at + 1))
    ++n;
  return n;
}

void BM_LifecycleWithPrimitiveEmitter(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { frame(s.with_emitter, {s.emitter}); });
  set_rate(state);
  state.counters["builds"] = count_builds();
}

// The same pass with no dead slot: one long frame fills the container first, so no slot
// is a candidate for the emitter's claim. The difference to the pass above is what
// ranking a million dead slots costs.
void BM_LifecycleWithPrimitiveEmitterAllAlive(benchmark::State& state) {
  Setup& s = setup();
  frame(s.full, {s.full_emitter}, 1000.0f);
  bench::measure_recorded(state, [&] { frame(s.full, {s.full_emitter}); });
  set_rate(state);
}

// Steady state of two emitters at 10000 particles/s each, 2 s lives: some 330 births a
// frame among about a million dead slots, every one of which reaches both calls.
void BM_LifecycleTwoEmitters(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { frame(s.two, s.pair); });
  set_rate(state);
}

void BM_LifecycleTwoEmittersRacing(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { frame(s.two_racing, s.racing_pair); });
  set_rate(state);
}

// An emitter whose failed tries cost no unit: the try phase before each pass runs the
// program over the dead slots once more. Beside it the same text claiming without the
// try phase.
void BM_LifecycleFallibleEmitterWithTries(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { frame(s.fallible_tries, {}); });
  set_rate(state);
}

void BM_LifecycleFallibleEmitterWithoutTries(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { frame(s.fallible_plain, {}); });
  set_rate(state);
}

void BM_LifecycleFloor(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { frame(s.bare, {}); });
  set_rate(state);
}

void BM_StreamSameBytes(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] { particle_bench_stream(s.stream.get(), &s.bare->buffers, kParticles); });
  set_rate(state);
}

}  // namespace

BENCHMARK(BM_StreamSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LifecycleFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LifecycleWithPrimitiveEmitter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LifecycleWithPrimitiveEmitterAllAlive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LifecycleTwoEmittersRacing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LifecycleTwoEmitters)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LifecycleFallibleEmitterWithoutTries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LifecycleFallibleEmitterWithTries)->Unit(benchmark::kMillisecond)->UseRealTime();
