#pragma once
// Pipeline layouts and the pipeline cache.
// - Layouts are never written by hand: the first pass that begins with a combination
//   of program (its stage ids), render state and attachment formats derives the
//   descriptor-set layouts and the pipeline layout from the SPIR-V reflection, and the
//   result goes into one process-wide cache under a 64-bit hash. A pass that recurs
//   costs one hash and one lookup.
// - Every stage type has its own set (vertex and compute 0, fragment 1, geometry 2,
//   tessellation control 3, tessellation evaluation 4); the frame-wide texture arrays
//   share set 5 over all stages (shader_reflection.h). Every reflected resource gets
//   a layout binding; only referenced ones are declared, and the declared names are
//   what a draw or dispatch requires to be bound.
// - Entries live until the device goes away (pipelineCacheShutdown); a rebuilt program
//   has new stage ids, hence new entries. Shader modules are kept in one list until then.
// - Descriptor sets for an entry's layouts come from descriptor_sets.h; the shared
//   lookup textures bound to every program that declares them from default_textures.h.
// - Main thread only; the cache is an unguarded global.
#include <vulkan/vulkan.h>
#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ShaderProgram;
struct ShaderStage;

namespace GFXAPI {
struct Framebuffer;
struct RenderState;
}  // namespace GFXAPI

struct BindingSlot {
  int32_t image_format = -1;  // storage images: the ImageType the shader declares (-1: none we know)
  int32_t set_number = 0;
  int32_t set_mark = 0;       // the set's binding mark before this resource (diagnostic)
  int32_t binding_number = 0;
  int32_t descriptor_count = 1;
  int32_t descriptor_type = 0;  // VkDescriptorType
  std::string name;
  bool read_only = false;
  // Uniform blocks and storage buffers bound with a dynamic offset: the slot's place among
  // the offsets the pass hands over with its sets (ordered by set, then binding); -1 for
  // every other slot.
  int32_t dynamic_index = -1;
};

inline constexpr uint32_t PIPELINE_KIND_GRAPHICS = 2;
inline constexpr uint32_t PIPELINE_KIND_COMPUTE = 3;

// default_texture_flags bits.
inline constexpr uint32_t DEFAULT_TEXTURES_DECLARED = 0x1;
inline constexpr uint32_t DEFAULT_TEXTURES_CHECKED = 0x2;

struct PipelineCacheEntry {
  uint64_t hash = 0;
  uint32_t kind = 0;
  std::string name;
  VkPipeline compute_pipeline = VK_NULL_HANDLE;
  // Per topology class, made at first use; slots 3 to 5 hold the wireframe pipelines of a
  // device whose polygon mode is not dynamic.
  VkPipeline graphics_pipelines[6] = {};
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  std::vector<VkDescriptorSetLayout> set_layouts;  // index = set number
  // Bit i: set_layouts[i] has no bindings (a set number no stage uses); its sets hold
  // nothing, so one per frame serves every pass (descriptor_sets.h).
  uint32_t empty_set_mask = 0;
  // How many dynamic offsets binding the sets takes (BindingSlot::dynamic_index).
  uint32_t dynamic_offset_count = 0;
  tsl::robin_map<std::string, std::vector<BindingSlot>> declarations;
  tsl::robin_set<std::string> declared_names;
  // Attachments of the latest graphics pass that used the entry.
  std::vector<VkRenderingAttachmentInfo> colour_attachments;
  VkRenderingAttachmentInfo depth_stencil_attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  bool depth_attachment_used = false;
  bool stencil_attachment_used = false;
  uint32_t default_texture_flags = 0;
};

// The 64-bit pipeline key: FNV over the stage ids (fragment, vertex, geometry, compute,
// tessellation control, tessellation evaluation), then, for graphics passes only
// (render state given), the render state's bytes and the attachments' kinds and types
// (and their write flags on a device whose colour write mask is not dynamic).
uint64_t pipelineHash(const ShaderProgram& program, const GFXAPI::RenderState* render_state,
                      const GFXAPI::Framebuffer* framebuffer);
// 64-bit FNV-1a of the name's bytes: the key of the bound-names sets.
uint64_t bindingNameHash(const std::string& name);

// Lookup and insertion. Entries never move once inserted.
PipelineCacheEntry* pipelineCacheFind(uint64_t hash);
PipelineCacheEntry* pipelineCacheInsert(std::unique_ptr<PipelineCacheEntry> entry);
uint32_t pipelineCacheSize();
// The entry of plain passes: declares nothing, has no layout.
PipelineCacheEntry* pipelineCacheEmptyEntry();
// Destroys every entry, pipeline, layout and shader module (the device is going away).
void pipelineCacheShutdown();

// Fills the set layouts, declarations, declared names and pipeline layout of a new
// entry. False when the pipeline layout could not be made (the entry is unusable).
bool vk_build_pipeline_layout(PipelineCacheEntry& entry, const ShaderProgram& program);
// A shader module of the stage's words, kept in the global module list.
VkShaderModule vk_create_shader_module(const ShaderStage& stage);
// The stage descriptions of a program. Compute: one stage (a required subgroup size of
// 32 with the define "SYS_WAVE_SIZE_32" where the device can give it). Graphics: vertex
// and fragment, with geometry or with the tessellation pair between them. Empty (with
// an error) for a program without vertex and fragment stages, with geometry and
// tessellation together, or whose modules cannot be made.
std::vector<VkPipelineShaderStageCreateInfo> vk_build_shader_stages(const ShaderProgram& program);
// Creates the entry's compute pipeline; false (nothing stored) when it cannot be made.
bool vk_build_compute_pipeline(PipelineCacheEntry& entry, const ShaderProgram& program);
