#pragma once
// SPIR-V reflection and binding renumbering through SPIRV-Cross.
// - Every stage type has its own descriptor set (vertex and compute 0, fragment 1,
//   geometry 2, tessellation control 3, tessellation evaluation 4); its resources
//   are renumbered from 1 in the order storage buffers, uniform buffers, storage
//   images, sampled images, an array taking as many numbers as it has elements.
// - The frame-wide texture arrays ("material_textures", "material_textures_3d") are the
//   exception: whatever the stage, they lie in set kSharedArraySet at fixed bindings, so
//   one written set of them serves every pass and draw of a frame that binds the same
//   textures, while each draw's own resources stay in the small per-stage sets.
// - Resources are reported under the names SPIRV-Cross gives (block names for
//   buffers), which is what passes bind by.
// Any thread: every call makes its own SPIRV-Cross context, and no state survives it.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <spirv_cross/spirv_cross_c.h>

#include "engine/api/shader/shader_types.h"

// The descriptor set of a stage type.
uint32_t shaderDescriptorSetForStage(int32_t type);

// The set of the frame-wide texture arrays: after the five stage sets.
inline constexpr int32_t kSharedArraySet = 5;
// The fixed binding of a frame-wide array in kSharedArraySet, or -1 for any other name.
int32_t shaderSharedArrayBinding(const std::string& name);

// Names of the storage/uniform buffers, storage and sampled images whose Binding
// is 0 (the compiler's automatic numbers start at 1, so these were never bound).
std::set<std::string> spirvCollectUnboundResources(spvc_compiler compiler);
// Gives every resource not in `excluded` DescriptorSet = set and the next binding; a
// frame-wide array gets kSharedArraySet and its fixed binding instead.
void spirvAssignBindings(spvc_compiler compiler, uint32_t set, const std::set<std::string>& excluded);

// Renumbers the bindings of a first compilation and regenerates GLSL 460 from it
// (only the active interface variables). False with a message on failure.
bool spirvRegenerateGlsl(const std::vector<uint32_t>& words, int32_t type, std::string& glsl,
                         std::set<std::string>& unbound, std::string& error);

// Fills local size, fragment outputs and the four resource tables of `out` from
// the final words. False with a message on failure.
bool spirvReflect(const std::vector<uint32_t>& words, int32_t type,
                  const std::set<std::string>& unbound, ShaderReflection& out, std::string& error);
