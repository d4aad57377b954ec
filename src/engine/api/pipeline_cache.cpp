/*
 * Computes pipeline keys, keeps the entries found under them, and turns a program's shader
 * reflection into descriptor set layouts, a pipeline layout, shader stage descriptions and a
 * compute pipeline. An entry needs its hash before anything else, since the map key and the debug
 * names are read from it. The pipeline layout has to be built before the compute pipeline, which
 * refuses to start without one. Entries and shader modules share one static state, and the Vulkan
 * objects in it are released only by an explicit shutdown, not by destructors.
 */
#include "engine/api/pipeline_cache.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/shader/shader_reflection.h"
#include "engine/api/texture.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// The source name failed checked calls report (the name users and their logs know).
constexpr const char* kSource = "grd_compute";
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

struct CacheState {
  // Held through unique_ptr so that growing the map moves only the pointers; entry addresses
  // handed out earlier stay valid until shutdown.
  tsl::robin_map<uint64_t, std::unique_ptr<PipelineCacheEntry>> entries;
  PipelineCacheEntry empty;
  std::vector<VkShaderModule> modules;
};

// Built on first use. Destroying the state at program exit frees no Vulkan handles, so
// pipelineCacheShutdown has to run while the device still exists.
CacheState& cache() {
  static CacheState state;
  return state;
}

// Multiply first, then exclusive-or: the pipeline key's mixing step.
void mix_u64(uint64_t& acc, uint64_t value) {
  // Takes the low byte first and always eight bytes: 0x0102 feeds 0x02, 0x01, then six zeros. The
  // zeros still multiply the accumulator, so each value advances the hash by the same number of
  // steps.
  for (int i = 0; i < 8; ++i) {
    acc *= kFnvPrime;
    acc ^= (value >> (8 * i)) & 0xffu;
  }
}

// Sign-extends before mixing, so -1 goes in as eight 0xff bytes. Stage ids take the other route in
// pipelineHash and are zero-extended.
void mix_i32(uint64_t& acc, int32_t value) { mix_u64(acc, static_cast<uint64_t>(static_cast<int64_t>(value))); }

// One row of the stage table in vk_build_pipeline_layout. The stage pointer is borrowed from the
// program and is null when the program lacks that stage.
struct StageVisit {
  const ShaderStage* stage;
  int32_t set;
  VkShaderStageFlagBits flag;
};

const char* yes_no(bool value) { return value ? "yes" : "no"; }

// Also runs on half-built entries, hence the null tests. Handles are reset afterwards, so a second
// call on the same entry destroys nothing twice. Shader modules are left alone because they belong
// to the cache's list, not to the entry.
void destroy_entry(VkDevice dev, PipelineCacheEntry& entry) {
  if (entry.compute_pipeline) vkDestroyPipeline(dev, entry.compute_pipeline, nullptr);
  for (VkPipeline pipeline : entry.graphics_pipelines)
    if (pipeline) vkDestroyPipeline(dev, pipeline, nullptr);
  if (entry.pipeline_layout) vkDestroyPipelineLayout(dev, entry.pipeline_layout, nullptr);
  for (VkDescriptorSetLayout layout : entry.set_layouts)
    if (layout) vkDestroyDescriptorSetLayout(dev, layout, nullptr);
  entry.compute_pipeline = VK_NULL_HANDLE;
  for (VkPipeline& pipeline : entry.graphics_pipelines) pipeline = VK_NULL_HANDLE;
  entry.pipeline_layout = VK_NULL_HANDLE;
  entry.set_layouts.clear();
}

// Element i of flags applies to element i of bindings, so both vectors must have the same length.
// Two empty vectors are valid and give a layout without bindings, which fills unused set numbers.
VkDescriptorSetLayout create_set_layout(const std::vector<VkDescriptorSetLayoutBinding>& bindings,
                                        const std::vector<VkDescriptorBindingFlags>& flags) {
  VkDescriptorSetLayoutBindingFlagsCreateInfo flag_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
  flag_info.bindingCount = static_cast<uint32_t>(flags.size());
  flag_info.pBindingFlags = flags.data();
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.pNext = &flag_info;
  info.bindingCount = static_cast<uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  vkCreateDescriptorSetLayout(vulkanDevice(), &info, nullptr, &layout);
  return layout;
}

}  // namespace

// The order of the mixing steps is part of the key. An absent stage adds nothing, and the function
// returns early without a render state or without a framebuffer, so a compute key covers stage ids
// only.
uint64_t pipelineHash(const ShaderProgram& program, const GFXAPI::RenderState* render_state,
                      const GFXAPI::Framebuffer* framebuffer) {
  uint64_t acc = kFnvOffset;
  const ShaderStage* tess_control = program.tessellation ? program.tessellation->control.get() : nullptr;
  const ShaderStage* tess_evaluation = program.tessellation ? program.tessellation->evaluation.get() : nullptr;
  for (const ShaderStage* stage : std::initializer_list<const ShaderStage*>{program.fragment.get(), program.vertex.get(), program.geometry.get(),
                                   program.compute.get(), tess_control, tess_evaluation})
    if (stage) mix_u64(acc, static_cast<uint32_t>(stage->id));
  if (!render_state) return acc;

  const auto* bytes = reinterpret_cast<const uint8_t*>(render_state);
  // The raw memory is hashed, padding included, so two render states share a key only if they
  // agree in every byte; callers need to fill the struct consistently.
  for (size_t i = 0; i < sizeof(GFXAPI::RenderState); ++i) {
    acc *= kFnvPrime;
    // Each byte sign-extended: a byte of 0x80 or more flips the upper bits too.
    acc ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(bytes[i])));
  }
  if (!framebuffer) return acc;
  for (int32_t i = 0; i < framebuffer->colour_count && i < 8; ++i) {
    const int32_t slot = framebuffer->colour_slots[i];
    // Unused or out-of-range slots are passed over before they can index the attachments; a slot
    // without a texture adds neither kind nor type.
    if (slot < 0 || slot >= GFXAPI::FB_SLOT_COUNT) continue;
    const GFXAPI::Texture* texture = framebuffer->attachments[slot].texture;
    if (!texture) continue;
    mix_i32(acc, texture->kind);
    mix_i32(acc, texture->type);
  }
  if (!vulkanState().caps.dynamic_color_write_mask) {
    // The write flags become the static colour write mask of the pipeline.
    for (int32_t i = 0; i < framebuffer->colour_count && i < 8; ++i) {
      const int32_t slot = framebuffer->colour_slots[i];
      // Unlike the loop above, this one does not look at the texture: a valid slot adds its write
      // flag even when nothing is attached.
      if (slot >= 0 && slot < GFXAPI::FB_SLOT_COUNT) mix_i32(acc, framebuffer->attachments[slot].write ? 1 : 0);
    }
  }
  // Depth and stencil add their type but not their kind, and an attachment without a texture adds
  // nothing.
  if (const GFXAPI::Texture* depth = framebuffer->attachments[GFXAPI::FB_SLOT_DEPTH].texture) mix_i32(acc, depth->type);
  if (const GFXAPI::Texture* stencil = framebuffer->attachments[GFXAPI::FB_SLOT_STENCIL].texture)
    mix_i32(acc, stencil->type);
  return acc;
}

// Exclusive-or comes before the multiply here, the reverse of mix_u64, so the two hashes are not
// interchangeable. Bytes are read unsigned, and an empty name returns the start value unchanged.
uint64_t bindingNameHash(const std::string& name) {
  uint64_t acc = kFnvOffset;
  for (unsigned char c : name) {
    acc ^= c;
    acc *= kFnvPrime;
  }
  return acc;
}

PipelineCacheEntry* pipelineCacheFind(uint64_t hash) {
  auto found = cache().entries.find(hash);
  return found == cache().entries.end() ? nullptr : found->second.get();
}

// Takes ownership either way. If the hash is already present, the entry cached first wins: the new
// one loses its Vulkan objects here and is freed on return. Callers must therefore go on with the
// returned pointer, not one they kept from before the call.
PipelineCacheEntry* pipelineCacheInsert(std::unique_ptr<PipelineCacheEntry> entry) {
  PipelineCacheEntry* raw = entry.get();
  auto [it, inserted] = cache().entries.try_emplace(entry->hash, std::move(entry));
  // try_emplace leaves its argument unmoved when the key exists, so raw still points to a live
  // entry in this branch.
  if (!inserted) {
    LOG_ERROR("Pipeline %llx is cached already", static_cast<unsigned long long>(raw->hash));
    destroy_entry(vulkanDevice(), *raw);
  }
  return it->second.get();
}

uint32_t pipelineCacheSize() { return static_cast<uint32_t>(cache().entries.size()); }

// Lives outside the map, so pipelineCacheFind does not return it and pipelineCacheSize does not
// count it.
PipelineCacheEntry* pipelineCacheEmptyEntry() { return &cache().empty; }

void pipelineCacheShutdown() {
  CacheState& state = cache();
  // Without a logical device there is nothing to destroy the handles with, so only the records are
  // dropped. Nothing here waits for the GPU; submitted work that uses these objects must have
  // finished before the call.
  if (vulkanState().device && vulkanState().device->logical_device) {
    VkDevice dev = vulkanState().device->logical_device;
    for (auto& [hash, entry] : state.entries) destroy_entry(dev, *entry);
    for (VkShaderModule module : state.modules) vkDestroyShaderModule(dev, module, nullptr);
  }
  state.entries.clear();
  state.modules.clear();
  // Reset in place, so the address given out by pipelineCacheEmptyEntry stays the same.
  state.empty = PipelineCacheEntry{};
}

// Works in three passes: each stage's resources become that stage's set, gaps in the set numbers
// are filled, then the dynamic slots are numbered. Expects a fresh entry, because declarations are
// appended to whatever is already there.
bool vk_build_pipeline_layout(PipelineCacheEntry& entry, const ShaderProgram& program) {
  const ShaderStage* tess_control = program.tessellation ? program.tessellation->control.get() : nullptr;
  const ShaderStage* tess_evaluation = program.tessellation ? program.tessellation->evaluation.get() : nullptr;
  // The row order decides which stages draw first on the dynamic descriptor budgets below:
  // fragment, then vertex, and so on. Vertex and compute both use set 0.
  const StageVisit visits[] = {
      {program.fragment.get(), 1, VK_SHADER_STAGE_FRAGMENT_BIT},
      {program.vertex.get(), 0, VK_SHADER_STAGE_VERTEX_BIT},
      {program.geometry.get(), 2, VK_SHADER_STAGE_GEOMETRY_BIT},
      {tess_evaluation, 4, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT},
      {tess_control, 3, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT},
      {program.compute.get(), 0, VK_SHADER_STAGE_COMPUTE_BIT},
  };
  constexpr VkDescriptorBindingFlags kPartial = VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT;
  const std::string layout_name = fmt::format("DSLayout for PSO {0:x}", entry.hash);
  // Uniform blocks and storage buffers take their offset at bind time: a per-draw block
  // copied into the frame ring, or a range of a frame ring written by one draw, differs
  // from the previous draw's by its offset only, so its set stays the same and is shared
  // (descriptor_sets.h). Devices bound the dynamic ones per layout; those past that bound
  // are plain buffers.
  uint32_t dynamic_left = vulkanState().device->properties.limits.maxDescriptorSetUniformBuffersDynamic;
  // Both budgets are spent across all stages, since the limit applies to the whole pipeline
  // layout. With a limit of 8 and ten referenced storage buffers, the first eight visited become
  // dynamic and the last two plain.
  uint32_t dynamic_storage_left = vulkanState().device->properties.limits.maxDescriptorSetStorageBuffersDynamic;
  // The frame-wide arrays, gathered over every stage into their one set: a binding that
  // several stages use is one layout binding with all their stage flags, declared once.
  std::vector<VkDescriptorSetLayoutBinding> shared_bindings;

  for (const StageVisit& visit : visits) {
    if (!visit.stage) continue;
    const ShaderStage& stage = *visit.stage;
    const ShaderReflection& reflection = stage.reflection;
    LOG_INFO("  Processing Shader <%s> : %d", stage.path.c_str(), stage.id);
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    std::vector<VkDescriptorBindingFlags> flags;
    int32_t mark = 0;
    // Every resource gets a layout binding, but only a referenced one gets a BindingSlot. The mark
    // is captured by reference, so the slot records its value before the caller raises it for this
    // resource.
    auto add = [&](const std::string& name, int32_t binding, VkDescriptorType type, int32_t count,
                   VkDescriptorBindingFlags flag, bool referenced, bool read_only, int32_t image_format) {
      bindings.push_back({static_cast<uint32_t>(binding), type, static_cast<uint32_t>(count), visit.flag, nullptr});
      flags.push_back(flag);
      if (!referenced) return;
      BindingSlot slot;
      slot.image_format = image_format;
      slot.set_number = visit.set;
      slot.set_mark = mark;
      slot.binding_number = binding;
      slot.descriptor_count = count;
      slot.descriptor_type = type;
      slot.name = name;
      slot.read_only = read_only;
      entry.declarations[name].push_back(std::move(slot));
    };
    for (const auto& [name, r] : reflection.buffer_resources) {
      LOG_INFO("Descriptor SBO: %s = %d.%d binding:%d referenced:%s", name.c_str(), visit.set, mark, r.binding,
               yes_no(r.referenced));
      // Unreferenced buffers stay plain because they get no slot. A dynamic one would need an
      // offset at bind time that dynamic_offset_count does not include.
      const bool dynamic = r.referenced && dynamic_storage_left > 0;
      if (dynamic) --dynamic_storage_left;
      add(name, r.binding, dynamic ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
          r.referenced ? 0 : kPartial, r.referenced, false, -1);
      mark = std::max(mark, r.binding);
    }
    for (const auto& [name, r] : reflection.uniform_buffer_resources) {
      LOG_INFO("Descriptor UBO: %s = %d.%d binding:%d referenced:%s", name.c_str(), visit.set, mark, r.binding,
               yes_no(r.referenced));
      const bool dynamic = r.referenced && dynamic_left > 0;
      if (dynamic) --dynamic_left;
      add(name, r.binding, dynamic ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
          r.referenced ? 0 : kPartial, r.referenced, true, -1);
      mark = std::max(mark, r.binding);
    }
    for (const auto& [name, r] : reflection.sampled_resources) {
      // Shared arrays leave the stage's own set: they are gathered for kSharedArraySet, and the
      // continue below skips the per-stage binding and the mark.
      if (shaderSharedArrayBinding(name) >= 0) {
        const uint32_t binding = static_cast<uint32_t>(r.binding);  // a lambda may not name a structured binding
        auto same = std::find_if(shared_bindings.begin(), shared_bindings.end(),
                                 [&](const VkDescriptorSetLayoutBinding& b) { return b.binding == binding; });
        if (same != shared_bindings.end()) {
          // Only the stage flags are merged; type and array size stay as the first stage using
          // this binding gave them.
          same->stageFlags |= visit.flag;
        } else {
          shared_bindings.push_back({static_cast<uint32_t>(r.binding), VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                     static_cast<uint32_t>(r.array_size), visit.flag, nullptr});
        }
        // The name is declared once, by the first stage that references it, however many stages
        // use the array.
        if (r.referenced && !entry.declarations.count(name)) {
          BindingSlot slot;
          slot.set_number = kSharedArraySet;
          slot.binding_number = r.binding;
          slot.descriptor_count = r.array_size;
          slot.descriptor_type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
          slot.name = name;
          slot.read_only = true;
          entry.declarations[name].push_back(std::move(slot));
        }
        continue;
      }
      LOG_INFO("Descriptor SMP: %s = %d.%d binding:%d array size:%d referenced:%s", name.c_str(), visit.set, mark,
               r.binding, r.array_size, yes_no(r.referenced));
      // Samplers are partially bound even when referenced, so array elements the shader does not
      // access may stay unwritten.
      add(name, r.binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, r.array_size, kPartial, r.referenced, true, -1);
      mark = std::max(mark, r.binding + r.array_size);
    }
    for (const auto& [name, r] : reflection.image_resources) {
      LOG_INFO("Descriptor IMG: %s = %d.%d binding:%d array size:%d referenced:%s", name.c_str(), visit.set, mark,
               r.binding, r.array_size, yes_no(r.referenced));
      // Only a single referenced image must hold a valid descriptor; arrays and unreferenced
      // images may be left partly or wholly unwritten.
      const VkDescriptorBindingFlags flag = (r.array_size <= 1 && r.referenced) ? 0 : kPartial;
      add(name, r.binding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, r.array_size, flag, r.referenced, r.read_only,
          r.image_type);
      mark = std::max(mark, r.binding + r.array_size);
    }
    // Growing the vector leaves null layouts at the skipped numbers, to be filled after the stage
    // loop. The fragment stage, visited first, uses set 1 and so leaves set 0 null until the
    // vertex stage.
    if (entry.set_layouts.size() <= static_cast<size_t>(visit.set)) entry.set_layouts.resize(visit.set + 1);
    // Frees the layout of an earlier stage with the same set number, which would otherwise be lost
    // when overwritten.
    if (entry.set_layouts[visit.set]) vkDestroyDescriptorSetLayout(vulkanDevice(), entry.set_layouts[visit.set], nullptr);
    entry.set_layouts[visit.set] = create_set_layout(bindings, flags);
    GFXAPI::SetDebugName(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, reinterpret_cast<uint64_t>(entry.set_layouts[visit.set]),
                         layout_name.c_str());
  }
  if (!shared_bindings.empty()) {
    if (entry.set_layouts.size() <= static_cast<size_t>(kSharedArraySet)) entry.set_layouts.resize(kSharedArraySet + 1);
    entry.set_layouts[kSharedArraySet] =
        create_set_layout(shared_bindings, std::vector<VkDescriptorBindingFlags>(shared_bindings.size(), kPartial));
  }
  // Set numbers no stage uses still need a layout in the pipeline layout.
  for (size_t i = 0; i < entry.set_layouts.size(); ++i) {
    if (entry.set_layouts[i]) continue;
    entry.set_layouts[i] = create_set_layout({}, {});
    // For a vertex and fragment program with shared arrays in set 5, sets 2, 3 and 4 are empty and
    // the mask becomes 0x1c.
    entry.empty_set_mask |= 1u << i;
  }
  for (const auto& [name, slots] : entry.declarations) entry.declared_names.insert(name);
  // Dynamic offsets go to vkCmdBindDescriptorSets ordered by set, then binding number.
  std::vector<BindingSlot*> dynamic_slots;
  // Iterates with it.value() because a robin_map gives only const access to values in a range-for.
  // The collected pointers hold because no declaration is added after this point.
  for (auto it = entry.declarations.begin(); it != entry.declarations.end(); ++it)
    for (BindingSlot& slot : it.value())
      if (slot.descriptor_type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC ||
          slot.descriptor_type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC)
        dynamic_slots.push_back(&slot);
  std::sort(dynamic_slots.begin(), dynamic_slots.end(), [](const BindingSlot* a, const BindingSlot* b) {
    return a->set_number != b->set_number ? a->set_number < b->set_number : a->binding_number < b->binding_number;
  });
  // Slots at set 1 binding 0, set 0 binding 7 and set 0 binding 3 get indices 2, 1 and 0. Offsets
  // supplied in another order would reach the wrong buffers.
  for (size_t i = 0; i < dynamic_slots.size(); ++i) dynamic_slots[i]->dynamic_index = static_cast<int32_t>(i);
  entry.dynamic_offset_count = static_cast<uint32_t>(dynamic_slots.size());

  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = static_cast<uint32_t>(entry.set_layouts.size());
  info.pSetLayouts = entry.set_layouts.data();
  if (!VK_CHECKED(kSource, vkCreatePipelineLayout(vulkanDevice(), &info, nullptr, &entry.pipeline_layout)) ||
      !entry.pipeline_layout) {
    // Releases the set layouts made so far and nulls the handles, so the caller can simply drop
    // the entry.
    destroy_entry(vulkanDevice(), entry);
    return false;
  }
  GFXAPI::SetDebugName(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<uint64_t>(entry.pipeline_layout),
                       fmt::format("Layout for PSO {0:x}", entry.hash).c_str());
  return true;
}

// Makes a new module on each call, even for a stage seen before. The cache list owns it, so
// callers must not destroy it.
VkShaderModule vk_create_shader_module(const ShaderStage& stage) {
  const std::vector<uint32_t>& words = stage.reflection.spirv;
  if (words.empty()) {
    LOG_ERROR("Stage %s has no SPIR-V", stage.path.c_str());
    return VK_NULL_HANDLE;
  }
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // codeSize counts bytes, while the vector counts 32-bit words.
  info.codeSize = words.size() * 4;
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (!VK_CHECKED(kSource, vkCreateShaderModule(vulkanDevice(), &info, nullptr, &module))) return VK_NULL_HANDLE;
  cache().modules.push_back(module);
  return module;
}

std::vector<VkPipelineShaderStageCreateInfo> vk_build_shader_stages(const ShaderProgram& program) {
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  // The description is appended even when its module is null, so a false result obliges the caller
  // to discard the whole list.
  auto add = [&](const ShaderStage& shader, VkShaderStageFlagBits flag) {
    VkPipelineShaderStageCreateInfo stage{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stage.stage = flag;
    stage.module = vk_create_shader_module(shader);
    stage.pName = "main";
    stages.push_back(stage);
    return stage.module != VK_NULL_HANDLE;
  };
  if (program.compute) {
    if (!add(*program.compute, VK_SHADER_STAGE_COMPUTE_BIT)) return {};
    if (program.defines.count("SYS_WAVE_SIZE_32")) {
      // Lives past the call: the description points at it until the pipeline is made.
      static VkPipelineShaderStageRequiredSubgroupSizeCreateInfo required{
          VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO, nullptr, 32};
      const VulkanCapabilities& caps = vulkanState().caps;
      // The size must lie inside the device's range: 8 to 32 accepts it, 64 to 128 takes the
      // warning branch and leaves pNext unset.
      if (caps.subgroup_size_control && caps.min_subgroup_size <= 32 && caps.max_subgroup_size >= 32) {
        stages[0].pNext = &required;
      } else {
        // Requiring a size the device cannot give makes an invalid pipeline.
        LOG_WARNING("%s: the device cannot give subgroup size 32 (%u to %u); the stage runs at its own size",
                    program.compute->path.c_str(), caps.min_subgroup_size, caps.max_subgroup_size);
      }
    }
    return stages;
  }
  const ShaderStage* tess_control = program.tessellation ? program.tessellation->control.get() : nullptr;
  const ShaderStage* tess_evaluation = program.tessellation ? program.tessellation->evaluation.get() : nullptr;
  const bool tessellated = tess_control && tess_evaluation;
  // Half a tessellation pair is refused as well: program.tessellation is then set while
  // tessellated is false.
  if (!program.vertex || !program.fragment || (tessellated && program.geometry) ||
      (program.tessellation && !tessellated)) {
    LOG_ERROR("Program <%s>: unsupported stage combination (vertex %d, fragment %d, geometry %d, tessellation %d)",
              program.name.c_str(), program.vertex ? 1 : 0, program.fragment ? 1 : 0, program.geometry ? 1 : 0,
              program.tessellation ? 1 : 0);
    return {};
  }
  bool made = add(*program.vertex, VK_SHADER_STAGE_VERTEX_BIT);
  // The &= does not short-circuit, so the remaining stages are still tried after a failure and
  // each one's error gets logged.
  if (program.geometry) made &= add(*program.geometry, VK_SHADER_STAGE_GEOMETRY_BIT);
  if (tessellated) {
    made &= add(*tess_control, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT);
    made &= add(*tess_evaluation, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT);
  }
  made &= add(*program.fragment, VK_SHADER_STAGE_FRAGMENT_BIT);
  if (!made) return {};
  return stages;
}

bool vk_build_compute_pipeline(PipelineCacheEntry& entry, const ShaderProgram& program) {
  // Repeated calls are cheap: an entry that has its pipeline returns before any shader module is
  // made.
  if (entry.compute_pipeline) return true;
  if (!entry.pipeline_layout) return false;
  std::vector<VkPipelineShaderStageCreateInfo> stages = vk_build_shader_stages(program);
  // Catches both the empty list of a failed build and the longer list of a graphics program.
  if (stages.size() != 1) return false;
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage = stages[0];
  info.layout = entry.pipeline_layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (!vulkanQueueQuietForDriver()) return false;  // the program is ending
  const VkResult result = vkCreateComputePipelines(vulkanDevice(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  if (result != VK_SUCCESS || !pipeline) {
    LOG_ERROR("Compute pipeline %llx <%s> could not be made: %s", static_cast<unsigned long long>(entry.hash),
              entry.name.c_str(), vulkanResultName(result).c_str());
    // Nothing is stored on failure, so a later call for this entry tries again from the start.
    return false;
  }
  entry.compute_pipeline = pipeline;
  GFXAPI::SetDebugName(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(pipeline),
                       fmt::format("PSO {0:x} {1}", entry.hash, entry.name).c_str());
  return true;
}
