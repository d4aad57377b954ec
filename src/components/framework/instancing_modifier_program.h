#pragma once
// What every instancing generator shares around its compute program: the modifier code
// gathered from its two snippet inputs, and the recording of the program over its
// instance set.
// - Collection turns the snippets on the spawn-factor input (factors only, run before an
//   instance is placed) and on the instance-modifier input (instance modifiers and
//   factors, run on each placed instance) into the texts of the program's three INLINE_
//   markers and the bindings of their parameter buffers. Snippets with a parameter
//   buffer are named "VM" and a running number that starts at 0 and runs on from the
//   spawn list into the modifiers list; others are pasted as published ("{Name}" left in
//   place) and bound to nothing.
// - A link is read as a snippet only when its output's pin type says it holds one. A
//   wrong kind on the spawn input discards everything gathered; one on the modifier
//   input keeps what came before it. Either sets the error, and a dispatch of code with
//   the error set records nothing until a later collection clears it.
// - The dispatch runs (thread count + 63) / 64 groups of 64 and copies the set's
//   parameter block into its read-back buffer, so the CPU learns the count the program
//   wrote. Bindings go in as the generator's own set, then the code's, then the caller's,
//   later ones winning for a name they repeat; the shared curve and gradient textures
//   are bound before the caller's textures. A program that cannot be begun sets the
//   failure and its status text; nothing is dispatched then.
// - The ray-traced scene is bound when the current scene player holds one; the scene
//   components provide it through the framework's instancing_raytrace_scene hook
//   (components/framework/hooks.h). Without it (no scene player, or a project without
//   a ray tracer) nothing is bound in its place: a program that declares the scene's
//   buffers is then refused by the binding check.
// Main thread only, inside the generator's render callback; each dispatch submits a
// command context of its own (or nests into the one that is current).
#include <string>
#include <vector>

#include "components/framework/modifier_injection.h"
#include "engine/api/binding_map.h"

struct GpuTransientRange;
struct InstancingBuffers;
struct RaytraceScene;
struct ShaderProgram;

// The generator program's markers.
inline constexpr const char* kInlineModifiersParamsBlock = "INLINE_MODIFIERS_PARAMS_BLOCK";
inline constexpr const char* kInlineModifiersPreSpawnBlock = "INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK";
inline constexpr const char* kInlineModifiersPostSpawnBlock = "INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK";
// The set's count as one uint, CPU data: generator programs declare it a uniform block.
inline constexpr const char* kProcessInstanceModifiersParamsBinding = "ProcessInstanceModifiersParamsBuffer";
// The shared gradient texture as the instance modifier includes name it (the shared
// curve texture is bound under its own name); every dispatch binds both.
inline constexpr const char* kInstanceGradientTextureBinding = "s_Gradients";
// The status text of a program that cannot be begun and has no compiler message to show.
inline constexpr const char* kModifierProgramNotExecuted = "Shader generated from modifiers could not be executed";

// One per generator, made empty (no bindings, empty texts, flags false). The bindings
// refer to the publishers' parameter buffers, which stay theirs.
struct InstanceModifierCode {
  InstanceModifierCode() = default;

  BufferBindingMap bindings;
  std::string params;      // for INLINE_MODIFIERS_PARAMS_BLOCK
  std::string pre_spawn;   // for INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK
  std::string post_spawn;  // for INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK
  bool program_failed = false;  // the last dispatch could not begin its pass
  std::string status_text;
  bool error = false;  // a snippet of the wrong kind is linked
  std::string error_text;
};

// Refills code's bindings, texts and error fields from the links of the two inputs, in
// their connection order (modifier_links_of_input); null values are skipped. The status
// is reset only when a wrong kind on the spawn input discards the code.
void instancing_collect_modifier_code(const std::vector<ModifierLink>& spawn_factors,
                                      const std::vector<ModifierLink>& modifiers, InstanceModifierCode& code);

// The most groups one dispatch may have in x: the device's limit (65,535 without a
// device, the least Vulkan allows).
uint32_t instancing_max_dispatch_groups();

// Records the program over the set with (threads + 63) / 64 groups in x, at most
// instancing_max_dispatch_groups() (0 groups for 0 threads: the read-back copy is still
// made); programs walk their work with the dispatched invocation count as the step.
// Does nothing for a null set or while code.error is set.
void instancing_dispatch_modifier_program(InstancingBuffers* set, ShaderProgram* program, uint32_t threads,
                                          const BufferBindingMap& bindings, const TextureBindingMap& textures,
                                          InstanceModifierCode& code);
// The same with the three group counts read from the start of arguments (an indirect
// builder's dispatch record).
void instancing_dispatch_modifier_program_indirect(InstancingBuffers* set, ShaderProgram* program,
                                                   const GpuTransientRange& arguments,
                                                   const BufferBindingMap& bindings,
                                                   const TextureBindingMap& textures, InstanceModifierCode& code);

