/*
 * Fills an instance set from a ribbon renderer's recorded trails with one compute dispatch.
 * Process only queues a task; when it runs, Generate finds the linked renderer, rebuilds the
 * parameter block, uploads the count, binds the renderer's history and dispatches. The free
 * functions hold the thread and hash arithmetic, kept apart from the component so they can be
 * called without one. The block and the run counters stay on the component after a run.
 */
#include "components/instancing/instancing_ribbon.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "components/instancing/instancing_particles.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity_resource.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"

// The inner and outer max keep both divisors at least 1, so a history without segments or a skip
// of 0 cannot divide by zero. With 1000 instances, 64 segments and a skip of 4, 16 points are kept
// and 62 threads run; the remainder of 8 instances gets no thread.
uint32_t ribbon_instancing_threads(uint32_t count, int32_t segments, int32_t skip_segments) {
  const int32_t kept = std::max(1, std::max(segments, 0) / std::max(1, skip_segments));
  return count / static_cast<uint32_t>(kept);
}

// Row 2 at age 5 gives the key 517. An age of 256 would reach the next row's keys.
uint32_t ribbon_instancing_hash(uint32_t row, uint32_t age) { return instancing_prt_hash(row * 256u + age); }

EngineComponent* instancingribbonfx::Create(const std::string& name) { return new instancingribbonfx(name); }

instancingribbonfx::instancingribbonfx(const std::string& name)
    : InstancingGenerator(kTypeIndex, name,
                          Shape{kRibbonInstancingTemplate, InputVariant::SourceAndModifiers, true, true, "fx_ent",
                                {PinTypeEntity}}) {
  {
    ScopedCvarBranch branch(&node);
    CvarTreeRegisterInt(&instances, "Instances", 1000);
    CvarTreeRegisterInt(&first_ribbons, "First Ribbons", 0);
    CvarTreeRegisterInt(&skip_ribbons, "Skip Ribbons", 1);
    CvarTreeRegisterInt(&skip_segments, "Skip Segments", 1);
    CvarTreeRegisterText(&debug, "Debug", "");
  }
  debug.unsaved = true;
  status = &debug;
  // Reads the value registered above, so it has to follow the registration.
  CreateFrame(instancing_variable_count(instances.value[0]));
}

particlerendererribbonfx* instancingribbonfx::LinkedRenderer() const {
  const InputPin* pin = source_input();
  if (!pin || pin->connections.empty()) return nullptr;
  Resource* value = graph_output_resource(CurrentRoot, pin->connections.front(), PinTypeEntity);
  // An untyped output passes the lookup with whatever it forwards, and a type-21 head
  // need not be an entity record: check both.
  auto* entity = dynamic_cast<EntityResource*>(value);
  if (!entity || entity->type != PinTypeEntity) return nullptr;
  EngineComponent* component = entity->component;
  // Other components publish entities too, but only a ribbon renderer has the history Generate
  // reads.
  if (!component || component->type_index != particlerendererribbonfx::kTypeIndex) return nullptr;
  return dynamic_cast<particlerendererribbonfx*>(component);
}

void instancingribbonfx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  RenderTask task;
  task.owner = this;
  // The callback holds a raw pointer, so the component must outlive the queued task.
  task.callback = [this](Camera*, Timestep) { Generate(); };
  lists->tasks.push_back(std::move(task));
}

void instancingribbonfx::Generate() {
  particlerendererribbonfx* renderer = LinkedRenderer();
  // A full reset returns the history fields to 0 when the renderer has been unlinked; otherwise
  // the last renderer's values would stay.
  block = RibbonInstancingParams{};
  block.first_ribbon = instancing_truncated_int(first_ribbons.value[0]);
  block.skip_ribbons = instancing_truncated_int(skip_ribbons.value[0]);
  block.skip_segments = std::max(1, instancing_truncated_int(skip_segments.value[0]));

  GFXAPI::DebugMarkerBeginStandalone(fmt::format("Instancing:Ribbon: {0}", name));
  const uint32_t count = BoundedCount(instances, 0, kInstancingVariableCountCap);
  UploadCount(count, 0);

  BufferBindingMap bindings;
  if (renderer) {
    const RibbonHistory& history = renderer->history();
    block.ribbons = history.particles;
    // The test avoids a modulo by zero. 70 snapshots over 64 segments give slot 6.
    block.current_slot = history.segments > 0 ? history.snapshots % history.segments : 0;
    block.segments = history.segments;
    // The renderer's snapshot pass wrote the history earlier in the frame; the run's
    // bind of these buffers waits for it (access tracking).
    particlerendererribbonfx::BindRibbonStates(renderer, bindings, "{}");
  }
  // Only the renderer can have added a binding so far, so the parameter block must not be bound
  // before this test.
  const bool valid = !bindings.empty();
  if (!valid) ReportSourceMessage(kInstancingNoRibbonRenderer);
  RebuildIfDue();

  if (valid) {
    bindings["InstancingGeneratorParamsBuffer"] = BufferBinding::CpuData(&block, sizeof(block));
    last_threads = ribbon_instancing_threads(count, block.segments, block.skip_segments);
    RunProgram(last_threads, bindings, TextureBindingMap{});
    ++dispatches;
    ShowStatus();
  }
  ReportRunMessages();
  GFXAPI::DebugMarkerEndStandalone();
}

void instancing_ribbon_init() {
  ComponentTypeRegistry[instancingribbonfx::kTypeIndex].factory = instancingribbonfx::Create;
}
