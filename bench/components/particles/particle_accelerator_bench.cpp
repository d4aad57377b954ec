// One particle accelerator frame for 2^14 particles, a ribbon renderer of 16 segments and
// one step a snapshot (16 lifecycle passes, 16 snapshots), beside, in the same run:
// - Direct: the same 16 lifecycle passes and 16 forced snapshots recorded by calling the
//   container and the renderer directly, with the same time steps and the same forced
//   first pass; the accelerator only adds its driving (input lookups, clamps, the timing
//   scope).
// Target: Accelerator within 1.2x of Direct. "passes" counts the lifecycle passes a frame.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_particle_accelerator
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "particle_bench_scene.h"
#include "components/particles/particle_accelerator.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/api/command_context.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"

namespace {

constexpr uint32_t kParticles = 1u << 14;
constexpr int32_t kSegments = 16;
constexpr float kFrame = 1.0f / 60.0f;
constexpr float kStep = 0.05f;

// Every particle circles its own point, four radians a second.
constexpr const char* kPathCall =
    "\n\tif (!prt_is_alive(p.state))\n\t{\n"
    "\t\tp.state.word = PARTICLE_ALIVE_BIT | ((prt_generation(p.state) + 1u) & PARTICLE_GENERATION_MASK);\n"
    "\t\tp.state.age = 0.0;\n\t\tp.state.lifetime = 100000.0;\n"
    "\t\tp.state.color = packUnorm4x8(vec4(1.0));\n\t}\n\t{\n"
    "\t\tuint h = prt_hash(id);\n"
    "\t\tvec3 base = vec3(prt_unit(h), prt_unit(prt_hash(h + 1u)), prt_unit(prt_hash(h + 2u))) * 2.0 - 1.0;\n"
    "\t\tfloat th = 4.0 * p.state.age;\n"
    "\t\tp.pos = base + 0.05 * vec3(sin(th), cos(th), 0.0);\n\t}\n";

struct Setup {
  Camera camera;
  particlecontainerfx* container = nullptr;
  particlerendererribbonfx* ribbon = nullptr;
  particleacceleratorfx* accelerator = nullptr;
  std::unique_ptr<ParticleModifierResource> paths;
  float time = 0.0f;
};

Setup& setup() {
  static Setup* made = [] {
    auto* s = new Setup();
    bench::open_particle_scene("particle_accelerator", s->camera);
    s->container = bench::add_long_lived_container(kParticles);
    s->paths = std::make_unique<ParticleModifierResource>("paths");
    init_particle_modifier_resource(*s->paths, "paths", kPathCall, "", nullptr);
    auto* producer = new bench::ParticleTextProducer("paths", s->paths.get());
    CurrentRoot->AddComponent(producer);
    s->container->modifier_input()->connections.push_back(producer->out->id);
    s->container->InputChanged(s->container->modifier_input()->id);

    s->ribbon = static_cast<particlerendererribbonfx*>(particlerendererribbonfx::Create("R"));
    CurrentRoot->AddComponent(s->ribbon);
    s->ribbon->segments.value[0] = static_cast<float>(kSegments);
    s->ribbon->particles_input()->connections.push_back(s->container->particles_output()->id);
    s->ribbon->InputChanged(s->ribbon->particles_input()->id);

    s->accelerator = static_cast<particleacceleratorfx*>(particleacceleratorfx::Create("X"));
    CurrentRoot->AddComponent(s->accelerator);
    s->accelerator->time_step.value[0] = kStep;
    s->accelerator->steps_per_snapshot.value[0] = 1.0f;
    s->accelerator->additional_iterations.value[0] = 0.0f;
    s->accelerator->particles_input()->connections = {s->container->particles_output()->id};
    s->accelerator->renderer_input()->connections = {s->ribbon->AddEntityPin()->id};
    return s;
  }();
  return *made;
}

// One frame: the container processed as the graph does, then the frame's own work.
template <typename Work>
void frame(Setup& s, Work work) {
  s.time += kFrame;
  const Timestep step{s.time, kFrame, false};
  GFXAPI::CommandContext frame;
  frame.BeginRender();
  s.container->Process(nullptr, step);
  work(step);
  frame.EndRender();
}

void BM_Accelerator(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    frame(s, [&](Timestep step) {
      FrameRenderLists lists;
      s.accelerator->Process(&lists, step);
      for (RenderTask& task : lists.tasks) task.callback(&s.camera, step);
    });
  });
  state.counters["passes"] = s.accelerator->last_steps;
  state.counters["snapshots"] = s.accelerator->last_snapshots;
}

void BM_Direct(benchmark::State& state) {
  Setup& s = setup();
  bench::measure_recorded(state, [&] {
    frame(s, [&](Timestep step) {
      for (int32_t i = 0; i < kSegments; ++i) {
        const Timestep at{step.time + static_cast<float>(i) * kStep, kStep, false};
        s.container->timestep = at;
        s.container->lifecycle_done = false;
        s.container->UpdateForRendering(i == 0);
        s.ribbon->SnapshotParticles(at, true);
      }
    });
  });
  state.counters["passes"] = kSegments;
  state.counters["snapshots"] = kSegments;
}

}  // namespace

BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Accelerator)->Unit(benchmark::kMillisecond)->UseRealTime();
