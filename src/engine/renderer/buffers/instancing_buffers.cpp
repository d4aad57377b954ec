/*
 * Creates, resizes, binds and destroys the GPU buffers of instance sets, and keeps one shared
 * default set for consumers without instances of their own. Creation and reallocation share two
 * steps: create_instance_buffers makes the four per-instance buffers, then reset_params rewrites
 * the parameter block, whose own buffer stays in place. A resize first asks instancing_resize_rule
 * and leaves the buffers alone unless it says to reallocate.
 */
#include "engine/renderer/buffers/instancing_buffers.h"

#include <algorithm>
#include <cstring>

#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "system/vulkan/device_traits.h"

namespace {

constexpr uint32_t kParamsBytes = sizeof(InstanceParams);
// 1.0 as a half float: the biased exponent 15 shifted left by 10 bits, with sign and mantissa
// zero.
constexpr uint16_t kHalfOne = 0x3C00;

// Bound in place of the default set's own block: one instance, stride 0 as it has always
// been written (no shader reads the stride of the default set).
const InstanceParams kDefaultParams{1, 0, 0, 1};

struct DefaultSet {
  InstancingBuffers* set = nullptr;
};

DefaultSet& default_set() {
  static DefaultSet d;
  return d;
}

// Setting the pointer to null lets instancing_init_default_buffers build a new set on the next
// use.
void release_default_set() {
  instancing_destroy_buffers(default_set().set);
  default_set().set = nullptr;
}

// The four per-instance buffers for capacity instances, zero-filled.
void create_instance_buffers(InstancingBuffers& set, uint32_t capacity) {
  set.capacity = capacity;
  // Sizes are widened before the multiplication: 100,000,000 instances x 48 bytes is
  // 4,800,000,000, which does not fit in 32 bits.
  set.transforms = gpubufferCreate("InstancingTransforms", uint64_t{capacity} * sizeof(InstanceTransform));
  set.colors = gpubufferCreate("InstancingColors", uint64_t{capacity} * kInstanceColorBytes);
  set.hash = gpubufferCreate("InstancingHash", uint64_t{capacity} * kInstanceHashBytes);
  set.flipbook_card = gpubufferCreate("InstancingFlipbookCard", uint64_t{capacity} * kInstanceCardBytes);
}

void release_instance_buffers(InstancingBuffers& set) {
  // Walks the addresses of the set's own fields, so each pointer is nulled in the set and not in a
  // copy.
  for (GpuBuffer** buffer : {&set.transforms, &set.colors, &set.hash, &set.flipbook_card}) {
    gpubufferRelease(*buffer);
    *buffer = nullptr;
  }
}

// params = {count, 3, 0, 0}, uploaded to the block the set binds.
void reset_params(InstancingBuffers& set, uint32_t count) {
  // The last word, instance_count, starts at 0: the set reports no valid instances until its
  // generator writes a number.
  set.params = InstanceParams{static_cast<int32_t>(count), 3, 0, 0};
  if (GpuBuffer* buffer = set.params_binding.Buffer())
    gpubufferUploadNow(buffer, static_cast<uint64_t>(set.params_binding.offset), kParamsBytes, &set.params);
}

void upload_whole(GpuBuffer* buffer) {
  if (buffer && buffer->cpu_data) gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
}

}  // namespace

InstancingResize instancing_resize_rule(uint32_t capacity, uint32_t count, uint32_t most) {
  if (count == 0) return {false, capacity};  // zero-byte buffers must not reach the device
  // With capacity 100, a count of 25 keeps the buffers (25 x 4 = 100), while 24 gives 96 and
  // shrinks them to 24 x 110 / 100 = 26. A count of 101 grows them to 111.
  if (count <= capacity && uint64_t{count} * 4 >= capacity) return {false, capacity};
  const uint64_t grown = uint64_t{count} * 110 / 100;
  // With most = 1,000, a count of 950 would grow to 1,045 and is capped at 1,000. A count of 1,200
  // is itself above the cap, so it gets exactly 1,200 with no slack.
  return {true, static_cast<uint32_t>(std::min<uint64_t>(grown, std::max(count, most)))};
}

uint32_t instancing_max_capacity() { return deviceStorageBindingElements(sizeof(InstanceTransform)); }

InstancingBuffers* instancing_create_buffers(uint32_t count) {
  auto* set = new InstancingBuffers;
  set->count = count;
  // An empty set still gets room for one instance, so no buffer has zero bytes; count and the
  // block keep the 0.
  create_instance_buffers(*set, std::max(count, 1u));
  set->params_readback = gpubufferCreateStaging("InstancingParamsReadback", kParamsBytes);
  set->params_buffer = gpubufferCreate("InstanceParams", kParamsBytes);
  // Has to be set before reset_params, which finds the buffer to upload to through this binding.
  set->params_binding = BufferBinding::Whole(set->params_buffer);
  reset_params(*set, count);
  return set;
}

void instancing_resize_buffers(InstancingBuffers* set, uint32_t count) {
  if (!set) return;
  const InstancingResize resize = instancing_resize_rule(set->capacity, count, instancing_max_capacity());
  if (resize.reallocate) {
    release_instance_buffers(*set);
    create_instance_buffers(*set, resize.capacity);
    reset_params(*set, count);
  }
  // Also stored when the buffers are kept, so count can be far below capacity, or 0.
  set->count = count;
}

void instancing_destroy_buffers(InstancingBuffers* set) {
  if (!set) return;
  release_instance_buffers(*set);
  gpubufferRelease(set->params_readback);
  gpubufferRelease(set->params_buffer);
  delete set;
}

void instancing_bind_buffers(const InstancingBuffers* set, BufferBindingMap& bindings, const std::string& prefix) {
  if (!set) return;
  bindings[prefix + kInstanceParamsBinding] = set->params_binding;
  bindings[prefix + kInstanceTransformBinding] = BufferBinding::Whole(set->transforms);
  bindings[prefix + kInstanceColorBinding] = BufferBinding::Whole(set->colors);
  bindings[prefix + kInstanceHashBinding] = BufferBinding::Whole(set->hash);
  bindings[prefix + kInstanceFlipbookCardBinding] = BufferBinding::Whole(set->flipbook_card);
}

void instancing_bind_default_buffers(BufferBindingMap& bindings, const std::string& prefix) {
  instancing_init_default_buffers();
  instancing_bind_buffers(default_set().set, bindings, prefix);
}

void instancing_init_default_buffers() {
  DefaultSet& d = default_set();
  if (d.set) return;
  d.set = instancing_create_buffers(1);
  InstancingBuffers& set = *d.set;
  // These writes reach only the CPU copies; the upload_whole calls further down send them to the
  // device, so they have to come last.
  if (set.transforms && set.transforms->cpu_data) {
    const InstanceTransform identity{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    std::memcpy(set.transforms->cpu_data.get(), &identity, sizeof(identity));
  }
  if (set.colors && set.colors->cpu_data) {
    const uint16_t white[4] = {kHalfOne, kHalfOne, kHalfOne, kHalfOne};
    std::memcpy(set.colors->cpu_data.get(), white, sizeof(white));
  }
  // The hash and the card stay 0 from creation.
  upload_whole(set.transforms);
  upload_whole(set.colors);
  upload_whole(set.hash);
  // The set's own block keeps {1, 3, 0, 0} and is not bound.
  set.params_binding = BufferBinding::CpuData(&kDefaultParams, kParamsBytes);
  GFXAPI::AddDeviceResetHook(release_default_set);
}

const InstancingBuffers* instancing_default_buffers() { return default_set().set; }

GpuTransientRange instancing_single_instance_params() {
  // Unlike the block of a new set, this one already counts one valid instance, so no generator has
  // to fill it in.
  const InstanceParams one{1, 3, 0, 1};
  return gpuringAllocConstant(&one, kParamsBytes);
}
