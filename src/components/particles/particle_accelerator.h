#pragma once
// The particle accelerator (row 13 "ParticleAccelerator"): pre-simulates the container on
// "particles" for the ribbon renderer on "ribbon renderer" every frame, so the whole
// ribbon history is rebuilt within the frame (full-length ribbons at once, also after a
// jump on the timeline).
// - Process registers one RenderTask (no dependencies) that runs the pre-simulation with
//   the frame's Timestep; the accelerator keeps no state between frames and is never on
//   demand.
// - Pre-simulation: nothing when the delta is exactly 0 or an input is missing or of
//   another kind (no message). Otherwise, inside the timing scope
//   "ParticleAccelerator:{0}", (segments + additional) snapshots, each after `steps`
//   lifecycle steps of "Time Step" seconds: before every step the container's Timestep is
//   replaced and its lifecycle-done flag cleared; only the frame's very first step is
//   forced (it resets the particles); each snapshot is forced, with the time of its
//   group's last step.
// - "Additional Iterations" is capped at kAcceleratorMaxAdditional (four full histories),
//   and lower where the frame's lifecycle steps would pass kAcceleratorMaxLifecycleSteps:
//   a larger value would record millions of dispatches a frame and freeze the program, also
//   at the next load of a saved project. "Time Step" is held to 0..1: each snapshot moves
//   the particles by the step, and ribbons stretched across the view cost their whole
//   area in every pass. A replaced value of any of the three is logged once
//   (variable_bounds.h).
// Main thread only.
#include <cstdint>
#include <string>

#include "components/framework/variable_bounds.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"

class particlecontainerfx;
class particlerendererribbonfx;

inline constexpr int32_t kAcceleratorMaxSteps = 16;
inline constexpr int32_t kAcceleratorMaxAdditional = 1024;
// The most lifecycle steps a frame runs: what the longest history (256 segments) at the
// most steps (16) takes. Each step is a dispatch over the whole container; additional
// iterations are held so that they never make a frame cost more than that.
inline constexpr int32_t kAcceleratorMaxLifecycleSteps = 256 * kAcceleratorMaxSteps;

// What one frame runs, from the three values as the variables hold them.
struct AcceleratorPlan {
  int32_t segments = 2;    // the renderer's "segments", rounded up, 2..256
  int32_t steps = 1;       // lifecycle steps per snapshot: 0 -> 1, negative or above 16 -> 16
  int32_t additional = 0;  // truncated, at least 0, at most additional_limit
  // kAcceleratorMaxAdditional, or less where the snapshots would pass
  // kAcceleratorMaxLifecycleSteps: 4096 / steps - segments (at least 0).
  int32_t additional_limit = kAcceleratorMaxAdditional;
  bool additional_capped = false;

  int32_t Snapshots() const { return segments + additional; }
  int32_t LifecycleSteps() const { return Snapshots() * steps; }
};
AcceleratorPlan particle_accelerator_plan(float segments, float steps_per_snapshot, float additional_iterations);

class particleacceleratorfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 13;
  static EngineComponent* Create(const std::string& name);
  explicit particleacceleratorfx(const std::string& name);

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  bool IsOnDemand() override { return false; }
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The task's callback: the pre-simulation of one frame.
  void PreSimulate(Timestep timestep);
  // The plan for a renderer of `segments`, and "Time Step" as it is used; both report
  // the accelerator's own replaced values.
  AcceleratorPlan Plan(float segments);
  float TimeStep();

  InputPin* particles_input() const { return particles_; }
  InputPin* renderer_input() const { return renderer_; }
  // What the last PreSimulate ran (tests read it).
  int32_t last_steps = 0;
  int32_t last_snapshots = 0;

  Cvar time_step, steps_per_snapshot, additional_iterations;

 private:
  CvarTreeNode node_;
  InputPin* particles_ = nullptr;
  InputPin* renderer_ = nullptr;
  VariableBounds bounds_{*this};
};
