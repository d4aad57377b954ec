#pragma once
// How a particle container turns the links of its "modifier" input into its lifecycle
// program's two inline blocks, its extra define blocks and its bindings, as a function
// of the links alone (no GPU, no graph).
// - A link is read as a particle resource when its output's pin type and the value's own
//   Resource head both say 11, as a modifier factor when both say 22; anything else (a
//   missing value, a component published on a type-11 pin) is skipped and takes no name.
//   A link of another pin type (only a hand-edited graph makes one) is also listed in
//   `refused`, for the container to report.
// - Each read link takes the instance name "VM" + k, k counting read links from 0; its
//   texts, extra block keys and extra buffer names get "{Name}" replaced by it.
// - A factor that follows a particle resource gets ParticleFactorPositionLine before its
//   call text, so it sees the particle's position (once per run of factors).
// - Extra blocks: a later equal key replaces an earlier one.
// Main thread only (values are read, never kept).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "components/framework/modifier_injection.h"
#include "engine/api/binding_map.h"

struct GpuBuffer;

inline constexpr const char* kParticleParamsBlockDefine = "INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK";
inline constexpr const char* kParticleTransformBlockDefine = "INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK";

struct ParticleLifecycleInjection {
  std::string params;
  std::string transform;
  std::map<std::string, std::string> extra_blocks;
  // Entry k: the parameter buffer of instance "VM{k}" (may be null).
  std::vector<GpuBuffer*> params_buffers;
  // Every binding a producer brings under its instance name: its parameter buffer (when
  // it has one) and a particle resource's extra buffers.
  BufferBindingMap bindings;
  // The claims whose try can fail, summed over the particle resources read: one region
  // each in the container's try record.
  uint32_t birth_try_calls = 0;
  // The output names of links of other pin types.
  std::vector<std::string> refused;
};

ParticleLifecycleInjection particle_lifecycle_injection(const std::vector<ModifierLink>& links);
