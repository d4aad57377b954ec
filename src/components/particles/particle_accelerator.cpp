/*
 * Runs a particle container through many lifecycle steps inside one render task and has a ribbon
 * renderer take a snapshot after each group of steps. Process only queues the task; PreSimulate
 * does the work when the task is called. The step counts come from a plan that clamps the
 * variables to a total budget, and the member Plan also hands the original and replaced values to
 * bounds_ for reporting. PreSimulate does nothing unless both inputs are linked and resolve to a
 * container and a renderer.
 */
#include "components/particles/particle_accelerator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "components/particles/particle_container.h"
#include "components/particles/particle_source_emitters.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/api/gpu_timing.h"
#include "engine/core/component_group.h"
#include "engine/core/graph/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "system/quit_signal.h"

namespace {

// A variable's value truncated toward zero into int32 (NaN gives 0).
int32_t truncated_int(float value) {
  if (!(value == value)) return 0;
  // As a float this constant rounds up to 2^31, so the test catches every value too large for the
  // cast, which would be undefined.
  if (value >= 2147483647.0f) return 2147483647;
  if (value <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int32_t>(value);
}

}  // namespace

AcceleratorPlan particle_accelerator_plan(float segments, float steps_per_snapshot, float additional_iterations) {
  AcceleratorPlan plan;
  plan.segments = ribbon_clamp_segments(segments);
  const int32_t steps = truncated_int(steps_per_snapshot);
  // Zero becomes one step, but a negative count becomes the maximum, just like one that is too
  // large.
  plan.steps = steps == 0 ? 1 : (steps < 0 || steps > kAcceleratorMaxSteps ? kAcceleratorMaxSteps : steps);
  // The budget divided by the steps gives the snapshots it can pay for, and the segments come off
  // first. When the segments alone use it up, the difference is negative and the clamp leaves no
  // additional snapshots.
  plan.additional_limit =
      std::clamp(kAcceleratorMaxLifecycleSteps / plan.steps - plan.segments, 0, kAcceleratorMaxAdditional);
  const int32_t additional = truncated_int(additional_iterations);
  plan.additional = additional < 0 ? 0 : additional;
  if (plan.additional > plan.additional_limit) {
    plan.additional = plan.additional_limit;
    plan.additional_capped = true;
  }
  return plan;
}

EngineComponent* particleacceleratorfx::Create(const std::string& name) { return new particleacceleratorfx(name); }

particleacceleratorfx::particleacceleratorfx(const std::string& name)
    : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterFloat(&time_step, "Time Step", 0.1f, 0.0f, 1.0f);
    CvarTreeRegisterInt(&steps_per_snapshot, "Steps Per Snapshot", 1);
    CvarTreeRegisterInt(&additional_iterations, "Additional Iterations", 0);
  }
  node_.owner = this;
  particles_ = new InputPin("particles", {PinTypeParticles}, false);
  renderer_ = new InputPin("ribbon renderer", {PinTypeEntity}, false);
  declared_inputs.push_back(particles_);
  declared_inputs.push_back(renderer_);
  RebuildPinLists();
}

void particleacceleratorfx::ApplyVariables() {
  // Read once as the project loads, so that its replaced values are reported then.
  (void)Plan(2.0f);
  (void)TimeStep();
}

void particleacceleratorfx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  RenderTask task;
  task.owner = this;
  // The callback holds a raw this, so the component must outlive the queued task.
  task.callback = [this](Camera*, Timestep step) { PreSimulate(step); };
  lists->tasks.push_back(std::move(task));
}

AcceleratorPlan particleacceleratorfx::Plan(float segments) {
  const AcceleratorPlan plan =
      particle_accelerator_plan(segments, steps_per_snapshot.value[0], additional_iterations.value[0]);
  // The range is checked on the truncated value: 0.5 steps counts as 0 and is noted as out of
  // range, with 1 used instead.
  const int32_t steps = truncated_int(steps_per_snapshot.value[0]);
  bounds_.Note(steps_per_snapshot, steps >= 1 && steps <= kAcceleratorMaxSteps, std::to_string(plan.steps),
               variable_range_text(int64_t{1}, int64_t{kAcceleratorMaxSteps}));
  const int32_t additional = truncated_int(additional_iterations.value[0]);
  // The reason is given only when the budget, not the fixed maximum, sets the limit.
  const std::string why = plan.additional_limit < kAcceleratorMaxAdditional
                              ? fmt::format("for {0} segments of {1} steps", plan.segments, plan.steps)
                              : std::string();
  bounds_.Note(additional_iterations, additional >= 0 && additional <= plan.additional_limit,
               std::to_string(plan.additional),
               variable_range_text(int64_t{0}, int64_t{plan.additional_limit}, why));
  return plan;
}

float particleacceleratorfx::TimeStep() { return bounds_.Clamp(time_step, 0.0f, 1.0f); }

void particleacceleratorfx::PreSimulate(Timestep timestep) {
  // Cleared before the early returns, so a skipped run reads as zero steps and snapshots.
  last_steps = 0;
  last_snapshots = 0;
  if (timestep.delta == 0.0f) return;
  if (particles_->connections.empty() || renderer_->connections.empty()) return;
  particlecontainerfx* container = particle_container_of_output(CurrentRoot, particles_->connections.front());
  particlerendererribbonfx* renderer = ribbon_renderer_of_entity_output(CurrentRoot, renderer_->connections.front());
  if (!container || container->type_index != particlecontainerfx::kTypeIndex || !renderer) return;

  const AcceleratorPlan plan = Plan(renderer->segments.value[0]);
  const float dt = TimeStep();

  GpuQueryScope scope;
  scope.BeginStandalone(fmt::format("ParticleAccelerator:{0}", name), true);
  for (int32_t i = 0; i < plan.Snapshots(); ++i) {
    // The program is ending: the rest of the pre-simulation would only delay it.
    if (quit_signal_received()) break;
    // Steps are numbered across snapshots: with 4 steps and dt 0.1, i = 2 and j = 3 is step 11, at
    // the start time plus 1.1. The quit test sits outside this loop, so a snapshot's steps are
    // never left half done.
    for (int32_t j = 0; j < plan.steps; ++j) {
      container->timestep = Timestep{timestep.time + static_cast<float>(i * plan.steps + j) * dt, dt, timestep.rewound};
      // Reset for every step, as the same container is updated repeatedly within one call.
      container->lifecycle_done = false;
      container->UpdateForRendering(i == 0 && j == 0);
      ++last_steps;
    }
    // Uses the time of the group's last step, so the snapshot matches the particle state just
    // computed.
    renderer->SnapshotParticles(
        Timestep{timestep.time + static_cast<float>(i * plan.steps + plan.steps - 1) * dt, dt, timestep.rewound}, true);
    ++last_snapshots;
  }
  scope.End();
}
