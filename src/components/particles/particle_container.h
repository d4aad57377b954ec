#pragma once
// The particle container: owns one particle system's buffers (ParticleBuffers) and the
// lifecycle program into which every emitter, particle modifier and modifier factor
// linked to "modifier" is pasted, in link order; one dispatch a frame advances it.
// - Readers find it as the payload of "particles": graph_output_resource(root, id, 9)
//   gives a ParticleContainerOutput whose container is this one. They call
//   UpdateForRendering first and then bind `buffers`; a container whose buffers could
//   not be made has buffers.states null and is skipped.
// - UpdateForRendering: the rebuild when due (countdown: a change is compiled once, at
//   the next reader's call), then the lifecycle pass unless done this frame: Process
//   clears the done flag (to "External Update": with it on, readers never advance the
//   particles; a driver clears the flag itself before each call).
// - A pass's groups run in rows when they pass the device's group count along x (a
//   container at its cap on lavapipe needs two): every slot runs once.
// - Births go to dead slots by rank in slot order: before each pass two small dispatches
//   rank the slots dead after the step's ageing, and the k-th emitter call takes the run
//   of ranks after the budgets of the calls before it. A pass's result depends on the
//   state and the producers' order alone, never on how the device schedules it.
// - The emitters' budgets are spent once per frame (their blocks are uploaded once a
//   frame), however many passes a driver runs: the container counts each call's spent
//   units on the device ("ParticleBirthSpentData") and clears the count at the first pass
//   after Process.
// - An emitter whose try can fail (ribbon, instances) gets its unit back for a failed
//   try within the pass: a try phase of the program before the pass records which ranked
//   slots find a source, so the emitter's run takes its first `pending` such slots. The
//   record has a region per such call of the program that runs (as its producers count
//   them; a failed rebuild keeps the previous count with the previous program), as many
//   as one storage binding spans; the calls past them claim as the others do, and one
//   line says so, once until the counts change.
// - When the ranking cannot run (its programs did not build, its buffers could not be
//   made) the pass still ages and moves the particles, with no birth; one line says so,
//   once until the ranking runs again.
// - A rebuild that fails keeps the previous program running and reports the compiler's
//   first message with severity 2 (ReportMessage); the new texts stay in the defines.
// - Capacity: "max particles" below 0 becomes 0 (the variable is written); a count whose
//   states would not fit one storage binding is cut to what fits (MaxCapacity). Either
//   replacement is logged once, naming the value as the file wrote it (variable_bounds.h).
// The container owns its buffers, program, branch and output value. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/framework/variable_bounds.h"
#include "components/particles/lifecycle_injection.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/resource.h"
#include "engine/renderer/buffers/particle_buffers.h"

struct ShaderProgram;
class particlecontainerfx;

// The value of "particles" (type 9, "{0}/internal/output").
struct ParticleContainerOutput : Resource {
  ParticleContainerOutput(std::string name, particlecontainerfx* owner)
      : Resource(9, std::move(name)), container(owner) {}
  particlecontainerfx* container;
};

// "ParticleLifecycleParamsBuffer" (24 bytes, std140): particle_commons.glsl's twin.
struct ParticleLifecycleParams {
  float time_step = 0.0f;
  float frame_time_step = 0.0f;
  float max_lifetime = 0.0f;
  int32_t reset = 0;
  uint32_t max_particles = 0;
  int32_t has_position_history = 0;
};
static_assert(sizeof(ParticleLifecycleParams) == 24);

inline constexpr const char* kLifecycleProgramPath = "shaders/particles/particle_buffer_lifecycle.comp";
inline constexpr const char* kStatisticsProgramPath = "shaders/particles/particle_buffer_statistics.comp";
inline constexpr const char* kBirthCountProgramPath = "shaders/particles/particle_births_count.comp";
inline constexpr const char* kBirthScanProgramPath = "shaders/particles/particle_births_scan.comp";
// The try record's first region, in words (particle_births.glsl): 256 bytes, so each
// region can be bound on its own.
inline constexpr uint32_t kTryRegionsStart = 64;
inline constexpr uint32_t kParticleStateBytes = 16;
inline constexpr uint32_t kParticlePositionBytes = 12;

class particlecontainerfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 12;
  static EngineComponent* Create(const std::string& name);
  explicit particlecontainerfx(const std::string& name);
  ~particlecontainerfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void InputsChanged() override;
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;
  void InputChanged(int32_t input_pin_id) override;

  // Releases the buffers and makes them for count particles (at least 64 slots); the old
  // contents are lost.
  void AllocateBuffers(uint32_t count);
  // "max particles" as the buffers are made for it (see Capacity above).
  uint32_t AppliedCount();
  void UpdateForRendering(bool force);

  // The largest count whose states buffer fits one storage binding of the device.
  static uint32_t MaxCapacity();

  ParticleBuffers buffers;
  int32_t rebuild_countdown = 1;
  bool lifecycle_done = false;
  Timestep timestep;
  // What the last lifecycle pass bound (tests read it).
  ParticleLifecycleParams last_params;
  uint32_t last_groups = 0;
  // The groups along x and y: rows of at most the device's group count along x.
  uint32_t last_grid[2] = {0, 0};
  uint32_t last_try_regions = 0;  // regions of the try record (0: no try phase)

  ShaderProgram* program() const { return program_.get(); }
  InputPin* modifier_input() const { return input_; }
  OutputPin* particles_output() const { return output_; }
  const ParticleLifecycleInjection& injection() const { return injection_; }

  Cvar max_particles, max_lifetime, animation_speed, position_history, external_update, reset_on_rewind;

 private:
  void Rebuild();
  void LifecyclePass(bool force);
  // The calls whose try can fail in the program that runs.
  uint32_t ProgramTryCalls() const;
  // Ranks the dead slots of the first `slots` for the pass's births, in a buffer of the
  // container's own ("ParticleBirthRanksData", two small dispatches before the pass);
  // false with the reason when it cannot (the pass then has no birth).
  bool RankBirths(uint32_t slots, std::string& why);
  // The spent-units record for the emitter calls of the program (cleared when the
  // budgets are fresh); false when it cannot be made.
  bool PrepareSpentUnits();
  // The try record for the first of `calls` calls whose try can fail, cleared and set to
  // the try phase: returns how many have a region, 0 when none can (the calls without one
  // claim without it).
  uint32_t PrepareTries(uint32_t chunks, uint32_t calls);
  void SetTryPhase(bool trying);
  // Turns each region's counts into found slots below each chunk and ends the try
  // phase; false when the scan cannot run.
  bool ScanTries(uint32_t chunks, uint32_t regions);

  CvarTreeNode node_;
  std::unique_ptr<ShaderProgram> program_;
  std::unique_ptr<ParticleContainerOutput> output_value_;
  ParticleLifecycleInjection injection_;
  InputPin* input_ = nullptr;
  OutputPin* output_ = nullptr;
  // The try calls of the program last built by Rebuild (or at creation), and its id.
  uint32_t built_try_calls_ = 0;
  int32_t built_program_id_ = 0;
  GpuBuffer* birth_ranks_ = nullptr;
  GpuBuffer* birth_spent_ = nullptr;
  GpuBuffer* birth_tries_ = nullptr;
  // One word: bound in place of the ranks (no slot ranked, no birth) or of the spent
  // units (no call counted) when those cannot be had.
  GpuBuffer* no_births_ = nullptr;
  bool budgets_fresh_ = true;       // set by Process: the emitters uploaded new budgets
  bool births_refusal_told_ = false;  // the line that births are skipped came
  // The (regions, calls) of the last line that the try record could not hold every call.
  std::pair<uint32_t, uint32_t> tries_cut_told_{};
  VariableBounds bounds_{*this};
};

// The container a "particles" output publishes, or null (no such output, another kind,
// an untyped output forwarding a record of another kind).
particlecontainerfx* particle_container_of_output(ComponentGroup* root, int32_t output_id);
