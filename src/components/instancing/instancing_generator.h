#pragma once
// The frame every instance generator shares: its instance set published on "inst", the
// modifier code gathered from "spawn_mf" and "im" into the three INLINE_ blocks of its
// compute program, the per-frame run and what it reports.
// - A generator's constructor registers its variables into `node`, then calls
//   CreateFrame, which makes the set (instancing_create_buffers of the initial count),
//   the inputs ("spawn_mf", "im", then the source), the output "inst" holding an
//   InstancingResource "{name}/internal" (never registered, never renamed) and the
//   program from its template, built without defines; a generator whose template has
//   several entries names their defines (each set to "main") and gets one program per
//   entry, in that order, every one given the gathered blocks. A program exists whether or
//   not it compiled; every file it includes is watched, and a change reloads it with
//   the defines it holds, so the gathered blocks survive a template edit.
// - rebuild_countdown starts at 1: the first run regathers and reloads even with
//   nothing linked. Afterwards a link made or removed, a variable applied or a change
//   reported upstream sets it back to 1. A failed reload keeps the previous program.
// - A run: UploadCount (resize with hysteresis, then the block {count, 3, 0, produced}),
//   RebuildIfDue, RunProgram (at most the device's group limit), ShowStatus (word 3
//   of the read-back copy, an earlier frame's, never waited for), ReportRunMessages
//   (gathering and run failures with severity 2, on every run while they last). A run
//   skipped because its source is missing or of the wrong kind reports that with
//   ReportSourceMessage (severity 1, a warning, on every skipped run).
// - Counts from unbounded variables pass instancing_clamp_storage_count, which keeps
//   them to what one storage binding of transforms holds, with one warning.
// The generator owns its set, program, branch and output value. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/instancing_modifier_program.h"
#include "components/framework/variable_bounds.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/renderer/buffers/instancing_resource.h"

struct GpuTransientRange;
struct ShaderProgram;

// What a generator whose run needs a source reports when the source is missing or of
// the wrong kind.
inline constexpr const char* kInstancingNoRibbonRenderer = "No valid ribbon renderer connected or wrong component type";
inline constexpr const char* kInstancingNoParticleContainer = "No particle container connected or wrong component type";

// The largest count a variable may ask of the generators that clamp their counts.
inline constexpr uint32_t kInstancingVariableCountCap = 1048576;

// The variable's value truncated and clamped to 0 .. kInstancingVariableCountCap.
uint32_t instancing_variable_count(float value);

// The largest set one storage binding of 48-byte transforms can hold on this device
// (instancing_max_capacity: maxStorageBufferRange / 48; 2^32 - 1 / 48 without a device).
uint32_t instancing_max_storage_count();

// count, or instancing_max_storage_count() when count is above it; then logs one warning
// naming the component and `asked`, what set the count as the file wrote it, once until
// a count fits again (warned keeps that state). For a count that several values
// multiply (the replicator's three axes, the image's two):
//   grid: "replicas" 2147483647 x 2147483647 x 2147483647 is out of range (at most
//   2796202 instances fit one storage binding of the device); 2796202 are made
uint32_t instancing_clamp_storage_count(const EngineComponent& component, uint64_t count, const std::string& asked,
                                        bool& warned);
// The variable's name in quotes and its first `components` values as the file wrote them
// (CvarValueText), joined by " x ": "\"replicas\" 1000 x 1000 x 1000".
std::string instancing_count_text(const Cvar& variable, int components);

class InstancingGenerator : public EngineComponent {
 public:
  // What slot 15 does, by generator kind.
  enum class InputVariant {
    SourceAndModifiers,  // every pin: slot 8 and notify; "im" or "spawn_mf" also rebuild
    ModifiersOnly,       // "im" or "spawn_mf" only: slot 8, notify, rebuild
    FirstInputOnly,      // the first declared input only: slot 8, notify, rebuild
  };

  // How a generator is wired.
  struct Shape {
    const char* template_path;
    InputVariant variant;
    bool spawn_input;  // "spawn_mf"
    bool im_input;     // "im"
    const char* source_name = nullptr;  // null: no source input
    std::vector<int32_t> source_types = {};
    std::vector<const char*> entries = {};  // empty: one program without defines
  };

  InstancingGenerator(int32_t type_index, const std::string& name, const Shape& shape);
  ~InstancingGenerator() override;

  CvarTreeNode* GetVariablesNode() override { return &node; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void InputsChanged() override;
  void ApplyVariables() override;
  void InputChanged(int32_t input_pin_id) override;

  // Steps of a run, for the generators to compose.
  // Resizes the set to count and uploads {count, 3, 0, produced}.
  void UploadCount(uint32_t count, uint32_t produced);
  // Decrements a positive countdown; on 1 -> 0 regathers and reloads. True when it did.
  bool RebuildIfDue();
  void Rebuild();
  // The program over the set with its threads, the generator's bindings after the
  // frame's own ones.
  void RunProgram(uint32_t threads, const BufferBindingMap& bindings, const TextureBindingMap& textures);
  // The same with program `entry` of a generator with several: over `threads`, or with
  // the group counts an indirect builder wrote at the start of `arguments`.
  void RunProgram(size_t entry, uint32_t threads, const BufferBindingMap& bindings, const TextureBindingMap& textures);
  void RunProgramIndirect(size_t entry, const GpuTransientRange& arguments, const BufferBindingMap& bindings,
                          const TextureBindingMap& textures);
  // "Instances:{0}" from word 3 of the read-back copy into status (when there is one).
  void ShowStatus();
  void ReportRunMessages();
  // The list generators' modifier pass (manual, replicator, path), after their CPU
  // instances are uploaded: RebuildIfDue, RunProgram over count, ReportRunMessages.
  void RunListModifierPass(uint32_t count);
  void ReportSourceMessage(const char* text) { ReportMessage(1, text); }

  InstancingBuffers* set() const { return set_; }
  ShaderProgram* program() const { return programs_.front().get(); }
  ShaderProgram* program(size_t entry) const { return entry < programs_.size() ? programs_[entry].get() : nullptr; }
  size_t program_count() const { return programs_.size(); }
  InputPin* spawn_input() const { return spawn_input_; }
  InputPin* im_input() const { return im_input_; }
  InputPin* source_input() const { return source_input_; }
  OutputPin* output() const { return output_; }
  const InstancingResource& resource() const { return resource_; }

  CvarTreeNode node;
  int32_t rebuild_countdown = 1;
  InstanceModifierCode code;
  Cvar* status = nullptr;        // the "Debug" text of the generators that show one
  int32_t program_reloads = 0;   // reloads asked for (tests read it)
  bool count_warned = false;     // instancing_clamp_storage_count's state

 protected:
  // Makes the set for initial_count, the pins and the program (see above). Called by the
  // generator's constructor once its variables are registered.
  void CreateFrame(uint32_t initial_count);
  // A count variable as the generator takes it: truncated and held to low .. high; a
  // replaced value is logged once, naming the variable and its value as the file wrote
  // it (variable_bounds.h).
  uint32_t BoundedCount(const Cvar& variable, uint32_t low, uint32_t high) const;

 private:
  Shape shape_;
  InstancingBuffers* set_ = nullptr;
  std::vector<std::unique_ptr<ShaderProgram>> programs_;  // one per entry, at least one
  InstancingResource resource_;
  InputPin* spawn_input_ = nullptr;
  InputPin* im_input_ = nullptr;
  InputPin* source_input_ = nullptr;
  mutable VariableBounds bounds_{*this};
  OutputPin* output_ = nullptr;
};
