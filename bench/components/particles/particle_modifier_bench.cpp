// A particle container's lifecycle pass over 2^20 live particles with particle modifiers
// linked, beside, in the same run:
// - Stream: a pass that reads and writes every particle's position and state and
//   nothing else, the floor any lifecycle pass stands on;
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
#include "engine/api/shader/shader_cache.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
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
};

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
    return s;
  }();
  return *made;
}

void frame(Rig& rig, float delta) {
  static float time = 0.0f;
  time += delta;
  const Timestep step{time, delta, false};
  FrameRenderLists lists;
  for (EngineComponent* p : rig.producers) p->Process(&lists, step);
  for (const RenderItem& item : lists.items) item.callback(nullptr, item.transform, Renderer::Geometry, step);
  rig.container->Process(nullptr, step);
  rig.container->UpdateForRendering(false);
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
BENCHMARK_CAPTURE(BM_Rig, CurlFast, "CurlFast")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Rig, SixModifiersCurlFast, "SixModifiersCurlFast")->Unit(benchmark::kMillisecond)->UseRealTime();
