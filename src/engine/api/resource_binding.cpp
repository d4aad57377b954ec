// The command context's Bind operations and the barrier over what a pass wrote.
#include <tsl/robin_map.h>

#include <cstring>
#include <vector>

#include "engine/api/barrier_batch.h"
#include "engine/api/command_context.h"
#include "engine/api/default_textures.h"
#include "engine/api/descriptor_sets.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/shader/shader_reflection.h"
#include "engine/api/texture.h"
#include "engine/api/texture_format.h"
#include "engine/api/texture_transition.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace GFXAPI {
namespace {

// Writes and their descriptions live in fixed arrays; a Bind with more writes than
// they hold sends them to the device in chunks.
constexpr uint32_t kMaxDescriptorWrites = 512;

// Collects image writes and hands them to the device together. Each write points at the entry of
// images_ with the same index, so both arrays must stay where they are until Flush has run.
class DescriptorWriter {
 public:
  void AddImage(VkDescriptorSet set, const BindingSlot& slot, uint32_t element, const VkDescriptorImageInfo& info) {
    // Next comes first because it may flush and restart the count. With 512 writes pending it
    // sends them, the new write takes index 0, and count_ - 1 then names image 0 as well.
    VkWriteDescriptorSet& write = Next(set, slot, element);
    images_[count_ - 1] = info;
    write.pImageInfo = &images_[count_ - 1];
  }
  void Flush() {
    // The device reads the descriptions during this call, so the arrays can be reused as soon as
    // it returns.
    if (count_) vkUpdateDescriptorSets(vulkanState().device->logical_device, count_, writes_, 0, nullptr);
    count_ = 0;
  }

 private:
  VkWriteDescriptorSet& Next(VkDescriptorSet set, const BindingSlot& slot, uint32_t element) {
    if (count_ == kMaxDescriptorWrites) Flush();
    VkWriteDescriptorSet& write = writes_[count_++];
    // The whole entry is reset, since the arrays are reused and would otherwise carry fields from
    // an earlier write.
    write = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.dstBinding = static_cast<uint32_t>(slot.binding_number);
    write.dstArrayElement = element;
    write.descriptorCount = 1;
    write.descriptorType = static_cast<VkDescriptorType>(slot.descriptor_type);
    return write;
  }

  VkWriteDescriptorSet writes_[kMaxDescriptorWrites];
  VkDescriptorImageInfo images_[kMaxDescriptorWrites];
  uint32_t count_ = 0;
};

// One writer serves the texture Binds' writes into the frame-wide array set: a Bind
// fills and flushes it. The pass's own sets are written where a draw resolves them
// (descriptor_sets.h).
DescriptorWriter& descriptor_writer() {
  static DescriptorWriter writer;
  return writer;
}

// The writes of one Bind into the frame-wide array set, gathered so that the set can be
// looked up by them before anything is written (descriptor_sets.h).
struct SharedWrite {
  // Borrowed from the pipeline entry's declarations, so the gathered list is used only within the
  // bind that filled it.
  const BindingSlot* slot;
  uint32_t element;
  VkDescriptorImageInfo info;
};

// Static so that its capacity survives from bind to bind; BindTextures clears it before gathering.
std::vector<SharedWrite>& shared_writes() {
  static std::vector<SharedWrite> writes;
  return writes;
}

// FNV-1a over everything a write puts into the set.
uint64_t shared_writes_key(const std::vector<SharedWrite>& writes) {
  uint64_t acc = 0xcbf29ce484222325ull;
  // Feeds a value in as eight bytes, lowest first. The order of the writes matters as well: the
  // same writes gathered in another order give another key, which means a second set and not a
  // wrong one.
  auto mix = [&](uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      acc ^= (value >> (8 * i)) & 0xffu;
      acc *= 0x100000001b3ull;
    }
  };
  for (const SharedWrite& write : writes) {
    // The binding takes the upper half and the element the lower: binding 2, element 5 mixes
    // 0x200000005, so the two cannot run into each other.
    mix(static_cast<uint64_t>(write.slot->binding_number) << 32 | write.element);
    mix(reinterpret_cast<uint64_t>(write.info.sampler));
    mix(reinterpret_cast<uint64_t>(write.info.imageView));
    mix(static_cast<uint64_t>(write.info.imageLayout));
  }
  return acc;
}

bool is_buffer_slot(const BindingSlot& slot) {
  return slot.descriptor_type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER ||
         slot.descriptor_type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC ||
         slot.descriptor_type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER ||
         slot.descriptor_type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
}

bool is_image_slot(const BindingSlot& slot) {
  return slot.descriptor_type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER ||
         slot.descriptor_type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
}

// What one bind does to one resource over all its slots: a read, or a write when any
// slot writes it, with the access kinds of every slot.
struct BoundAccess {
  bool write = false;
  bool general = false;  // images: in the general layout (bound as a storage image somewhere)
  VkAccessFlags access = 0;
};

// By resource id; one table serves every bind (main thread only), emptied first, so a
// bind allocates nothing once it has grown.
using BoundAccesses = tsl::robin_map<int32_t, BoundAccess>;

// Each call empties the one shared table, so a reference from an earlier call must no longer be in
// use.
BoundAccesses& bound_accesses() {
  static BoundAccesses accesses;
  accesses.clear();
  return accesses;
}

// Flags only accumulate. A texture sampled in one slot and written as a storage image in another
// ends with write and general both set and with read and write access, whichever slot came first.
void add_bound_access(BoundAccesses& accesses, int32_t id, bool write, bool general, VkAccessFlags access) {
  BoundAccess& entry = accesses[id];
  entry.write = entry.write || write;
  entry.general = entry.general || general;
  entry.access |= access;
}

// Depth formats give the depth aspect alone, even when they have stencil; RecordTextureBarriers
// adds stencil itself where it applies.
VkImageAspectFlags barrier_aspect(const TextureImage& record) {
  return txtFormatIsDepth(record.format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

}  // namespace

// Gives the stages in which the bound resources may be used, for the consumer side of the
// barriers. Any state other than Compute counts as graphics.
VkPipelineStageFlags CommandContext::ShaderStages() const {
  if (state_ == State::Compute) return VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  VkPipelineStageFlags stages = VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  // The geometry bit is added only for a program that has such a stage, because Vulkan accepts it
  // only where the geometry shader feature is enabled.
  if (program_ && program_->geometry) stages |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
  return stages;
}

// Records the batch a Bind has gathered. An empty batch leaves rendering open, so a bind that
// needs no barrier does not split the pass.
void CommandContext::RecordBarriers(BarrierBatch& batch) {
  // A barrier cannot be recorded inside rendering; the next draw begins it again.
  if (batch.image_barrier_count > 0 || batch.buffer_barrier_count > 0) EndRenderingForBarrier();
  barrierBatchRecord(batch, CommandBuffer());
}

bool CommandContext::BoundInCurrentSets(const std::string& name) const {
  // Stale sets count as holding nothing, whatever names were noted for them.
  return !sets_stale_ && names_in_sets_.count(bindingNameHash(name)) != 0;
}

// Queues one descriptor for the pass's own sets; callers here give either a buffer or an image.
// The description is copied, so it may be a local of the caller. The set number must already have
// been checked against descriptor_sets_, which both Binds do. The shared array set keeps its
// handle, since BindTextures chooses that one itself.
void CommandContext::GatherWrite(const BindingSlot& slot, uint32_t element, const VkDescriptorBufferInfo* buffer,
                                 const VkDescriptorImageInfo* image) {
  PendingDescriptorWrite write;
  write.set_number = static_cast<uint32_t>(slot.set_number);
  write.binding = static_cast<uint32_t>(slot.binding_number);
  write.element = element;
  write.type = static_cast<VkDescriptorType>(slot.descriptor_type);
  if (buffer) write.buffer = *buffer;
  if (image) write.image = *image;
  pending_writes_.push_back(write);
  // A set already resolved (by a draw that was then skipped) no longer holds what the
  // next draw binds.
  if (slot.set_number < kSharedArraySet) descriptor_sets_[slot.set_number] = VK_NULL_HANDLE;
}

// Makes sure there are sets to bind into, and is called by both Binds before they gather anything.
// When the sets are stale, new ones are allocated and the default textures go in ahead of the
// caller's own bindings.
bool CommandContext::PrepareDescriptorSets() {
  if (sets_stale_) {
    if (!TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSets(*this)) return false;
    BindDefaultTextures(*this);
  }
  // Equal sizes let later code check an index against descriptor_sets_ and then use it on
  // set_layouts, as BindTextures does for the shared array set.
  return descriptor_sets_.size() == pipeline_entry_->set_layouts.size();
}

// Walks the names the shader declares and looks each up in the map, so entries the shader does not
// declare are ignored without a message. Every buffer slot of a name is checked and gathered on
// its own: a slot that fails does not stop the others, but the name is then not marked as bound.
// Barriers for all the buffers follow in one batch.
void CommandContext::BindBuffers(const BufferBindingMap& map) {
  const char* func = "GFXAPI::CommandContext::BindBuffers";
  if (!open_ || !pipeline_entry_ || pipeline_entry_->declared_names.empty()) return;
  if (!PrepareDescriptorSets()) return;
  const VkPhysicalDeviceLimits& limits = vulkanState().device->properties.limits;
  BoundAccesses& accesses = bound_accesses();
  for (const auto& [name, slots] : pipeline_entry_->declarations) {
    auto found = map.find(name);
    if (found == map.end()) continue;
    const BufferBinding& binding = found->second;
    bool complete = true;
    // Needed beside complete: a name that has only image slots skips them all and stays complete,
    // yet nothing was bound for it.
    bool wrote = false;
    for (const BindingSlot& slot : slots) {
      if (!is_buffer_slot(slot)) continue;
      // A negative set number becomes a huge value in the cast, so this one test rejects it too.
      if (static_cast<size_t>(slot.set_number) >= descriptor_sets_.size()) {
        complete = false;
        continue;
      }
      const bool storage = slot.descriptor_type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER ||
                           slot.descriptor_type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
      const VkDescriptorType type = static_cast<VkDescriptorType>(slot.descriptor_type);
      VkDescriptorBufferInfo info{};
      if (binding.IsCpuData()) {
        // CPU data is copied into the constant ring, which serves uniform slots only.
        if (storage) {
          LOG_WARNING_AT(func, "%s is of type BUFFER but the binding was temp-allocated memory", name.c_str());
          complete = false;
          continue;
        }
        if (!binding.source || binding.size == 0 || !gpubufferCheckBindingRange(type, binding.size, name.c_str())) {
          if (!binding.source || binding.size == 0) LOG_ERROR_AT(func, "Binding %s has no data", name.c_str());
          complete = false;
          continue;
        }
        // Each slot gets its own copy, taken now: later changes of the data do not reach this pass.
        const GpuTransientRange range = gpuringAllocConstant(binding.source, binding.size);
        const GpuBufferAllocation* allocation = range.buffer ? gpubufferFindAllocation(range.buffer->id) : nullptr;
        if (!allocation || !allocation->buffer) {
          complete = false;
          continue;
        }
        // Ring copies are not entered in accesses, so no barrier is gathered for them below.
        info = {allocation->buffer, range.offset, binding.size};
      } else {
        const GpuBuffer* buffer = binding.Buffer();
        const GpuBufferAllocation* allocation = buffer ? gpubufferFindAllocation(buffer->id) : nullptr;
        if (!allocation || !allocation->buffer) {
          LOG_ERROR_AT(func, "Binding %s names no GPU buffer", name.c_str());
          complete = false;
          continue;
        }
        // Vulkan sets separate offset alignments for storage and uniform descriptors, so one
        // buffer range can suit one kind of slot and not the other.
        const uint64_t alignment =
            storage ? limits.minStorageBufferOffsetAlignment : limits.minUniformBufferOffsetAlignment;
        // The sum is taken in 64 bits: offset 256 with size 4294967040 would wrap to 0 in 32 bits
        // and appear to fit. Negative offsets are ruled out before the cast. A range that fits is
        // still refused when misaligned, such as offset 96 with an alignment of 64.
        if (binding.offset < 0 || binding.size == 0 ||
            uint64_t{static_cast<uint32_t>(binding.offset)} + binding.size > allocation->size ||
            (alignment && binding.offset % alignment != 0)) {
          LOG_ERROR_AT(func, "Binding %s: range at %d of %u bytes does not fit buffer %s (%u bytes, alignment %llu)",
                       name.c_str(), binding.offset, binding.size, allocation->name.c_str(), allocation->size,
                       static_cast<unsigned long long>(alignment));
          complete = false;
          continue;
        }
        if (!gpubufferCheckBindingRange(type, binding.size, name.c_str())) {
          complete = false;
          continue;
        }
        info = {allocation->buffer, static_cast<VkDeviceSize>(binding.offset), binding.size};
        const bool writes = storage && !slot.read_only;
        // Remembered by id for BarrierBoundResources and BarrierBoundBuffers, which order later
        // work after these writes.
        if (writes) written_buffers_.insert(buffer->id);
        // A writable slot counts as read and write, since the shader may do both through it.
        add_bound_access(accesses, buffer->id, writes, false,
                         !storage   ? VK_ACCESS_UNIFORM_READ_BIT
                         : writes ? VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT
                                  : VK_ACCESS_SHADER_READ_BIT);
      }
      if (slot.dynamic_index >= 0 && static_cast<size_t>(slot.dynamic_index) < dynamic_offsets_.size()) {
        // The set names the buffer from its start; where this draw's block or range lies
        // goes with the bind of the sets.
        dynamic_offsets_[slot.dynamic_index] = static_cast<uint32_t>(info.offset);
        // A range at 768 thus leaves 768 in dynamic_offsets_ and 0 in the descriptor; keeping it
        // in both would apply it twice. Slots without a dynamic index keep the offset in the
        // descriptor.
        info.offset = 0;
      }
      GatherWrite(slot, 0, &info, nullptr);
      wrote = true;
    }
    if (complete && wrote) MarkBound(name);
  }
  if (!accesses.empty()) {
    // The consumer side of the buffers' earlier accesses, before the draw or dispatch
    // that uses these sets.
    VkCommandBuffer cmd = CommandBuffer();
    BarrierBatch batch = barrierBatchAcquire(cmd);
    const VkPipelineStageFlags stages = ShaderStages();
    // The table holds one entry per buffer, so a buffer bound under several names is declared once
    // with its combined access.
    for (const auto& [id, entry] : accesses)
      AddBufferAccess(batch, id, entry.write ? GpuAccessKind::Write : GpuAccessKind::Read, stages, entry.access);
    RecordBarriers(batch);
    barrierBatchRelease(batch);
  }
}

// Works in three steps: it gathers what the bind does to each texture, adds the transitions that
// follow from that, and only then builds descriptors. The order matters because a descriptor names
// the layout in the texture's record, which must already be the one the barriers lead to.
// Descriptors for the pass's own sets are queued for the draw, while those of the shared array set
// are looked up or written here.
void CommandContext::BindTextures(const TextureBindingMap& map) {
  const char* func = "GFXAPI::CommandContext::BindTextures";
  if (!open_ || !pipeline_entry_ || pipeline_entry_->declared_names.empty()) return;
  if (!PrepareDescriptorSets()) return;
  // Has to come before the samplerGet calls below.
  samplerInitAll(0);
  VkCommandBuffer cmd = CommandBuffer();
  BarrierBatch batch = barrierBatchAcquire(cmd);
  DescriptorWriter* writer = &descriptor_writer();
  // What the bind does to each texture, over all its slots. A texture the pass also
  // writes or reads as a storage image (one mip read, others written) is sampled in the
  // general layout too: a shader-read transition would leave its storage descriptors
  // naming a layout the image is no longer in.
  BoundAccesses& accesses = bound_accesses();
  const VkPipelineStageFlags stages = ShaderStages();
  for (const auto& [name, binding] : map) {
    if (binding.flags & TEXTURE_BINDING_READABLE) {
      // The caller keeps these in a layout shaders read (the shader-read one, or the
      // general one of a storage image written just before); the bind moves nothing,
      // but the read still waits for what wrote the texture since.
      if (!pipeline_entry_->declarations.count(name)) continue;
      for (const TextureBindingElement& element : binding.elements) {
        // An unknown id is skipped quietly here, as the descriptor loop looks it up again through
        // txtGet.
        TextureImage* record = element.id ? txtFind(element.id) : nullptr;
        if (record && (record->layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL ||
                       record->layout == VK_IMAGE_LAYOUT_GENERAL))
          AddImageAccess(batch, record, record->layout, GpuAccessKind::Read, stages, VK_ACCESS_SHADER_READ_BIT);
      }
      // These textures stay out of accesses, so the transitions below leave their layout alone.
      continue;
    }
    auto declared = pipeline_entry_->declarations.find(name);
    if (declared == pipeline_entry_->declarations.end()) continue;
    for (const BindingSlot& slot : declared->second) {
      if (!is_image_slot(slot)) continue;
      const bool storage = slot.descriptor_type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
      // The descriptor loop skips the same slots; counting them here would move a texture to the
      // general layout for a descriptor that is not written.
      if ((binding.flags & TEXTURE_BINDING_SPARSE) && storage) continue;
      const bool writes = storage && !slot.read_only;
      for (const TextureBindingElement& element : binding.elements) {
        if (element.id == 0 || !txtFind(element.id)) continue;  // the bind below reports unknown ids
        add_bound_access(accesses, element.id, writes, storage,
                         writes ? VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT : VK_ACCESS_SHADER_READ_BIT);
      }
    }
  }
  std::vector<SharedWrite>& shared = shared_writes();
  shared.clear();
  for (const auto& [id, entry] : accesses) {
    if (entry.general) {
      // The lookup finds a record, because ids without one were not entered in the table.
      AddImageAccess(batch, txtFind(id), VK_IMAGE_LAYOUT_GENERAL,
                     entry.write ? GpuAccessKind::Write : GpuAccessKind::Read, stages, entry.access);
    } else {
      AddShaderReadTransition(batch, id, stages);
    }
  }
  for (const auto& [name, binding] : map) {
    auto declared = pipeline_entry_->declarations.find(name);
    if (declared == pipeline_entry_->declarations.end()) continue;
    const bool sparse = (binding.flags & TEXTURE_BINDING_SPARSE) != 0;
    const bool readable = (binding.flags & TEXTURE_BINDING_READABLE) != 0;
    // Used as in BindBuffers, except that a sparse binding is marked as bound whatever these two
    // say.
    bool complete = true;
    bool wrote = false;
    for (const BindingSlot& slot : declared->second) {
      if (!is_image_slot(slot)) continue;
      if (sparse && slot.descriptor_type != VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) continue;
      if (static_cast<size_t>(slot.set_number) >= descriptor_sets_.size()) {
        complete = false;
        continue;
      }
      const bool storage = slot.descriptor_type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
      const bool shared_set = slot.set_number == kSharedArraySet;
      if (binding.elements.empty()) {
        // A sparse binding may be empty, so this is no error for it.
        if (sparse) continue;
        LOG_ERROR_AT(func, "Binding %s has no texture", name.c_str());
        complete = false;
        continue;
      }
      // Five elements for an array of four are refused as a whole, not cut short. A slot with
      // count 0 refuses every non-empty binding here unless it is sparse.
      if (!sparse && binding.elements.size() > static_cast<size_t>(slot.descriptor_count)) {
        LOG_ERROR_AT(func, "Binding %s has %d elements; the shader declares %d", name.c_str(),
                     static_cast<int>(binding.elements.size()), slot.descriptor_count);
        complete = false;
        continue;
      }
      // A shader image without a format we know accepts whatever is bound.
      if (storage && slot.image_format != -1 && binding.image_type != slot.image_format) {
        LOG_ERROR_AT(func, "Binding (%s : format %s) doesn't match format specified in the shader. Provided:%s",
                     name.c_str(), GFXAPI::imgGetImageTypeName(slot.image_format),
                     GFXAPI::imgGetInternalImageTypeName(binding.image_type));
        complete = false;
        continue;
      }
      // Bindings without the sampled flag fall back to nearest filtering with clamping. Storage
      // slots take no sampler, so a missing one matters only to the others.
      const VkSampler sampler =
          samplerGet((binding.flags & TEXTURE_BINDING_SAMPLED) ? binding.sampler_type : SAMPLER_NEAREST_CLAMP_MIP0);
      if (!storage && !sampler) {
        LOG_ERROR_AT(func, "Binding %s: no sampler of type %d", name.c_str(), binding.sampler_type);
        complete = false;
        continue;
      }
      for (size_t k = 0; k < binding.elements.size(); ++k) {
        const TextureBindingElement& element = binding.elements[k];
        // Unsized arrays (count 0) take any element the layout holds.
        if (sparse && (element.id == 0 || (slot.descriptor_count > 0 && k >= static_cast<size_t>(slot.descriptor_count))))
          continue;
        TextureImage* record = txtGet(element.id);
        if (!record) {
          complete = false;
          continue;
        }
        const bool layered = (binding.flags & TEXTURE_BINDING_LAYER) != 0;
        // Mip -1 stands for the whole chain: a texture with 4 mips accepts -1 to 3. The layer is
        // checked only when the binding asks for a single one.
        if (element.mip < -1 || element.mip >= static_cast<int32_t>(record->mips) ||
            (layered && (binding.layer < 0 || binding.layer >= record->layers))) {
          LOG_ERROR_AT(func, "Binding %s: texture %s has no mip %d / layer %d", name.c_str(), record->name.c_str(),
                       element.mip, layered ? binding.layer : -1);
          complete = false;
          continue;
        }
        TextureViewDesc desc;
        // Mip -1 on a texture with 4 mips gives base 0 and count 4; mip 2 gives base 2 and count
        // 1.
        desc.base_mip = element.mip == -1 ? 0 : element.mip;
        desc.mip_count = element.mip == -1 ? static_cast<int32_t>(record->mips) : 1;
        desc.layer = layered ? binding.layer : -1;
        desc.flags = (storage ? VIEW_IDENTITY : 0) | element.view_flags;
        // The element's own image type wins over the binding's, with -1 meaning that it has none.
        desc.type_override = element.image_type != -1 ? element.image_type : binding.image_type;
        const VkImageView view = txtGetView(element.id, desc);
        if (!view) {
          if (!sparse) LOG_ERROR_AT(func, "Binding %s: no view of texture %s", name.c_str(), record->name.c_str());
          complete = false;
          continue;
        }
        VkSampler element_sampler = sampler;
        // An element may bring its own sampler; a negative type keeps the one chosen for the whole
        // binding.
        if (!storage && element.sampler_type >= 0) {
          element_sampler = samplerGet(element.sampler_type);
          if (!element_sampler) {
            LOG_ERROR_AT(func, "Binding %s: no sampler of type %d", name.c_str(), element.sampler_type);
            complete = false;
            continue;
          }
        }
        const VkDescriptorImageInfo info{storage ? VK_NULL_HANDLE : element_sampler, view,
                                         readable ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : record->layout};
        // Shared writes wait in a list because the set they go to is not known until all of them
        // can be hashed.
        if (shared_set)
          shared.push_back({&slot, static_cast<uint32_t>(k), info});
        else
          GatherWrite(slot, static_cast<uint32_t>(k), nullptr, &info);
        wrote = true;
        // Lets BarrierBoundResources order later work after what the shader writes to this
        // texture.
        if (storage && !slot.read_only) written_images_.insert(element.id);
      }
    }
    // Gaps are normal in a sparse binding, so it counts as bound even when elements were missing
    // or failed.
    if (sparse || (complete && wrote)) MarkBound(name);
  }
  if (!shared.empty() && descriptor_sets_.size() > static_cast<size_t>(kSharedArraySet)) {
    // The layouts (after the barriers above) are part of the key, so a set found is
    // one holding exactly these descriptors.
    const VkDescriptorSetLayout layout = pipeline_entry_->set_layouts[kSharedArraySet];
    const uint64_t key = shared_writes_key(shared);
    // A set that is found needs no writes, so it can be shared by passes that bind the same
    // textures.
    VkDescriptorSet set = TemporaryDescriptorSetPool::FindShared(layout, key);
    if (!set) {
      set = TemporaryDescriptorSetPool::AllocatePassSet(layout);
      if (set) {
        // The writer copies each description, so the shared list need not outlive this loop.
        for (const SharedWrite& write : shared) writer->AddImage(set, *write.slot, write.element, write.info);
        // Remembered before its writes have reached the device; the Flush at the end of this
        // function sends them before a draw can use the set.
        TemporaryDescriptorSetPool::RememberShared(layout, key, set);
      }
    }
    if (set) {
      descriptor_sets_[kSharedArraySet] = set;
      shared_set_layout_ = layout;
    }
  }
  // Gathered since the first loop and recorded once, so rendering is interrupted at most one time
  // for the whole bind.
  RecordBarriers(batch);
  barrierBatchRelease(batch);
  writer->Flush();
}

// Does nothing when rendering is not open, so callers need not check. Clearing the flag is what
// makes the next draw begin rendering again.
void CommandContext::EndRenderingForBarrier() {
  if (!rendering_begun_) return;
  vkCmdEndRendering(CommandBuffer());
  rendering_begun_ = false;
}

void CommandContext::BarrierBoundResources() { RecordBoundBarriers(true); }

void CommandContext::BarrierBoundBuffers() { RecordBoundBarriers(false); }

// Orders later work after everything the Binds noted as written, with images left out on request.
// Rendering ends even when there is nothing to order. The written lists are read but not emptied
// here, so a second call covers the same resources again.
void CommandContext::RecordBoundBarriers(bool images) {
  if (!open_) return;
  EndRenderingForBarrier();
  if (written_buffers_.empty() && (!images || written_images_.empty())) return;
  VkCommandBuffer cmd = CommandBuffer();
  BarrierBatch batch = barrierBatchAcquire(cmd);
  constexpr VkAccessFlags kBufferAccess = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  constexpr VkAccessFlags kImageAccess = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT |
                                         VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  for (int32_t id : written_buffers_) {
    const GpuBufferAllocation* allocation = gpubufferFindAllocation(id);
    if (!allocation || !allocation->buffer) continue;  // destroyed since it was bound
    VkBufferMemoryBarrier* barrier = barrierBatchAddBuffer(batch);
    if (!barrier) break;
    barrier->srcAccessMask = kBufferAccess;
    barrier->dstAccessMask = kBufferAccess;
    barrier->buffer = allocation->buffer;
    barrier->offset = 0;
    // Only ids were kept, not the ranges bound, so the barrier spans the whole buffer.
    barrier->size = VK_WHOLE_SIZE;
  }
  for (int32_t id : written_images_) {
    if (!images) break;
    const TextureImage* record = txtFind(id);
    // An image whose layout was given up since has nothing to keep ordered.
    if (!record || record->layout == VK_IMAGE_LAYOUT_UNDEFINED) continue;
    VkImageMemoryBarrier* barrier = barrierBatchAddImage(batch);
    // When the batch gives no further barrier, those already added are still recorded.
    if (!barrier) break;
    barrier->srcAccessMask = kImageAccess;
    barrier->dstAccessMask = kImageAccess;
    // Equal old and new layouts make this a pure memory dependency; the contents stay and no
    // transition takes place.
    barrier->oldLayout = record->layout;
    barrier->newLayout = record->layout;
    barrier->image = record->image;
    barrier->subresourceRange = {barrier_aspect(*record), 0, record->mips, 0, static_cast<uint32_t>(record->layers)};
  }
  // Goes straight to the batch instead of through RecordBarriers, as rendering has already been
  // ended above.
  barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
}

// Passes the address of its own parameter as a list of one, and leaves stencil out, unlike
// BarrierTextures.
void CommandContext::BarrierTexture(int32_t texture_id) { RecordTextureBarriers(&texture_id, 1, false); }

void CommandContext::BarrierTextures(const int32_t* texture_ids, uint32_t count) {
  RecordTextureBarriers(texture_ids, count, true);
}

// Orders later work after earlier work on the given textures without moving them to another
// layout. Ids without a record and textures in the undefined layout are skipped. Rendering is
// ended before the count is looked at, so an empty list still ends it.
void CommandContext::RecordTextureBarriers(const int32_t* texture_ids, uint32_t count, bool stencil_too) {
  if (!open_) return;
  EndRenderingForBarrier();
  if (count == 0) return;
  VkCommandBuffer cmd = CommandBuffer();
  BarrierBatch batch = barrierBatchAcquire(cmd);
  for (uint32_t i = 0; i < count; ++i) {
    const TextureImage* record = txtGet(texture_ids[i]);
    if (!record || record->layout == VK_IMAGE_LAYOUT_UNDEFINED) continue;
    VkImageMemoryBarrier* barrier = barrierBatchAddImage(batch);
    if (!barrier) break;
    // Both sides use the access tracked for the texture, so the barrier is no wider than its
    // present use.
    barrier->srcAccessMask = record->access;
    barrier->dstAccessMask = record->access;
    barrier->oldLayout = record->layout;
    barrier->newLayout = record->layout;
    barrier->image = record->image;
    // Both aspects of a format with stencil: the barrier covers what the pass wrote.
    VkImageAspectFlags aspect = barrier_aspect(*record);
    // One barrier carries one layout for all its aspects, so stencil joins only while it is in the
    // same layout as depth.
    if (stencil_too && txtFormatIsDepth(record->format) && txtFormatHasStencil(record->format) &&
        record->stencil_layout == record->layout)
      aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
    barrier->subresourceRange = {aspect, 0, record->mips, 0, static_cast<uint32_t>(record->layers)};
  }
  barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
}

// Separates one compute dispatch from the next that uses the same texture, keeping its layout.
void CommandContext::BarrierTextureCompute(int32_t texture_id) {
  if (!open_) return;
  EndRenderingForBarrier();
  const TextureImage* record = txtGet(texture_id);
  if (!record || record->layout == VK_IMAGE_LAYOUT_UNDEFINED) return;
  VkCommandBuffer cmd = CommandBuffer();
  BarrierBatch batch = barrierBatchAcquire(cmd);
  // Both sides are narrowed to the compute stage, so this does not hold back work in graphics
  // stages; the other barrier functions here leave the batch's stages as they were acquired.
  batch.src_stages = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  batch.dst_stages = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  if (VkImageMemoryBarrier* barrier = barrierBatchAddImage(batch)) {
    barrier->srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier->dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier->oldLayout = record->layout;
    barrier->newLayout = record->layout;
    barrier->image = record->image;
    barrier->subresourceRange = {barrier_aspect(*record), 0, record->mips, 0, static_cast<uint32_t>(record->layers)};
  }
  barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
}

}  // namespace GFXAPI
