/*
 * Makes instances from a linked container's particles with a GPU program. Process queues a render
 * task, and its callback Generate fills the parameter block from the variables, uploads the count,
 * brings the container up to date and runs the program on the container's buffers. The link is
 * resolved anew in each run, so a run without a container still uploads its count and reports the
 * problem but dispatches nothing. The free functions on top restate the program's arithmetic on
 * the CPU; the class itself calls just the truncating one.
 */
#include "components/instancing/instancing_particles.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "components/particles/particle_container.h"
#include "engine/api/debug_marker.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/render_lists.h"

// The clamp is done in double because a float cannot hold 2147483647: it would round to
// 2147483648, which overflows in the cast. -3.7 gives -3.
int32_t instancing_truncated_int(float value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(static_cast<double>(value));
  return static_cast<int32_t>(std::clamp(t, -2147483648.0, 2147483647.0));
}

// With first 10, stride -4 and limit 100, k = 0, 1, 2 read 10, 6 and 2, and k = 3 lands on -2 and
// gives -1. Even the extremes of k, stride and first fit in 64 bits, so the sum cannot wrap back
// into the range.
int64_t instancing_window_index(uint32_t k, int32_t first, int32_t stride, int32_t limit) {
  const int64_t index = int64_t{first} + int64_t{k} * int64_t{stride};
  return (index >= 0 && index < int64_t{limit}) ? index : -1;
}

// For a lifetime of 4 and a fade of 1, age 0.25 gives 0.25, age 2 gives 1 and age 3.5 gives 0.5. A
// life shorter than two fades never reaches 1: with both at 1 the peak is 0.5, at half the life.
float particles_instancing_fade(float age, float lifetime, float fade) {
  if (!(fade > 0.0f)) return 1.0f;
  const float in = std::clamp(age / fade, 0.0f, 1.0f);
  const float out = std::clamp((lifetime - age) / fade, 0.0f, 1.0f);
  return std::min(in, out);
}

// Each step can be undone in 32-bit wrapping arithmetic, so different inputs give different
// outputs. Zero maps to zero.
uint32_t instancing_prt_hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// Hashing the seed first keeps neighbouring seeds from merely swapping the values of neighbouring
// indices. Under one seed, two indices never share a hash.
uint32_t particles_instancing_hash(uint32_t index, int32_t seed) {
  return instancing_prt_hash(index ^ instancing_prt_hash(static_cast<uint32_t>(seed)));
}

EngineComponent* instancingparticlesfx::Create(const std::string& name) { return new instancingparticlesfx(name); }

instancingparticlesfx::instancingparticlesfx(const std::string& name)
    : InstancingGenerator(kTypeIndex, name,
                          Shape{kParticlesInstancingTemplate, InputVariant::SourceAndModifiers, true, true, "particles",
                                {PinTypeParticles}}) {
  {
    ScopedCvarBranch branch(&node);
    CvarTreeRegisterInt(&instances, "Instances", 1000);
    CvarTreeRegisterInt(&first_particle, "First Particle", 0);
    CvarTreeRegisterInt(&skip_particle, "Skip Particle", 1);
    CvarTreeRegisterFloat(&fade_lifetime, "Fade InOut Lifetime", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&seed, "seed", 50.0f, 0.0f, 100.0f);
    CvarTreeRegisterText(&debug, "Debug", "");
  }
  // The text reports on a run and is no setting, so it is kept out of saving.
  debug.unsaved = true;
  status = &debug;
  CreateFrame(instancing_variable_count(instances.value[0]));
}

// Follows the first connection only. A null at any step gives null, and callers ask again each run
// instead of keeping the pointer.
particlecontainerfx* instancingparticlesfx::LinkedContainer() const {
  const InputPin* pin = source_input();
  if (!pin || pin->connections.empty()) return nullptr;
  Resource* value = graph_output_resource(CurrentRoot, pin->connections.front(), PinTypeParticles);
  // An untyped output passes the lookup with whatever it forwards, and a type-9 head
  // need not be a container's output: check both.
  auto* output = dynamic_cast<ParticleContainerOutput*>(value);
  if (!output || output->type != PinTypeParticles) return nullptr;
  particlecontainerfx* container = output->container;
  if (!container || container->type_index != particlecontainerfx::kTypeIndex) return nullptr;
  return container;
}

void instancingparticlesfx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  RenderTask task;
  task.owner = this;
  task.callback = [this](Camera*, Timestep) { Generate(); };
  // After the source's Geometry stage, so whatever it does there is done before the
  // particles are read. Only item stages satisfy a dependency, and a task waiting for a
  // stage that never comes is left out of the frame: the container registers no item
  // (all its work happens in UpdateForRendering), so the record is made only when the
  // source registered one this frame (it is processed before this generator).
  const InputPin* pin = source_input();
  // The source here is whatever component owns the linked output, container or not. Both item
  // lists are searched, as its item may be in either.
  if (pin && !pin->connections.empty())
    if (EngineComponent* source = find_component_by_pin_id(CurrentRoot, pin->connections.front())) {
      auto owned = [source](const RenderItem& item) { return item.owner == source; };
      if (std::any_of(lists->items.begin(), lists->items.end(), owned) ||
          std::any_of(lists->extra_items.begin(), lists->extra_items.end(), owned))
        task.dependencies.push_back(RenderDependency{source, 3});
    }
  lists->tasks.push_back(std::move(task));
}

void instancingparticlesfx::Generate() {
  particlecontainerfx* container = LinkedContainer();
  block.seed = instancing_truncated_int(seed.value[0]);
  block.first_particle = instancing_truncated_int(first_particle.value[0]);
  block.skip_particle = instancing_truncated_int(skip_particle.value[0]);
  // Cleared first so that a run without a container does not keep the capacity of an earlier one.
  block.max_particles = 0;
  block.fade_lifetime = fade_lifetime.value[0];

  // Nothing may return between here and the matching end call, or the markers would no longer pair
  // up; a missing container is therefore handled by branches.
  GFXAPI::DebugMarkerBeginStandalone(fmt::format("Instancing:Particles: {0}", name));
  const uint32_t count = BoundedCount(instances, 0, kInstancingVariableCountCap);
  // The second number is 0 because the CPU cannot tell how many instances will come out: dead
  // particles and indices outside the window give none.
  UploadCount(count, 0);

  if (container) {
    block.max_particles = static_cast<int32_t>(std::min<uint32_t>(container->buffers.max_particles, 0x7fffffffu));
    // Must run before the dispatch, so the program reads this frame's particles.
    container->UpdateForRendering(false);
  } else {
    ReportSourceMessage(kInstancingNoParticleContainer);
  }
  // Placed ahead of RunProgram so that a rebuild due now already counts for this run.
  RebuildIfDue();

  if (container) {
    BufferBindingMap bindings;
    buffer_bindings_create(bindings);
    buffer_bindings_add_particles_named(bindings, &container->buffers, "{}");
    bindings["InstancingGeneratorParamsBuffer"] = BufferBinding::CpuData(&block, sizeof(block));
    RunProgram(count, bindings, TextureBindingMap{});
    ++dispatches;
    ShowStatus();
  }
  ReportRunMessages();
  GFXAPI::DebugMarkerEndStandalone();
}

void instancing_particles_init() {
  ComponentTypeRegistry[instancingparticlesfx::kTypeIndex].factory = instancingparticlesfx::Create;
}
