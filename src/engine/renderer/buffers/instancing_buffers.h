#pragma once
// Instance sets: what an instancing generator publishes and every instance consumer binds.
// - A set holds, per instance, a 3x4 transform ("InstancingTransforms", three vec4 rows,
//   translation in the fourth components), an RGBA colour of four half floats
//   ("InstancingColors"), a hash and a flip-book card (one uint each), and a 16-byte
//   parameter block (InstanceParams) with the count that shaders read.
// - The generator owns its set: instancing_create_buffers makes it, the generator's
//   destructor hands it to instancing_destroy_buffers. Resizing may replace the four
//   per-instance buffers (the old ones go through the device layer's deferred release),
//   so consumers bind the set again for every draw or dispatch and keep no pointers.
// - Sizing: a set grows to 110 % of a demand above its capacity and shrinks to 110 % of
//   a demand below a quarter of it, so counts that vary from frame to frame do not
//   reallocate every frame (instancing_resize_rule). A demand of 0 keeps the buffers.
//   The slack never takes a set past what one storage binding of its transforms holds
//   on the device (instancing_max_capacity): consumers bind the buffers whole, and a
//   buffer past that is not bound at all, so a set at the limit would draw nothing.
// - The default set stands in for an unconnected instance input: one instance at the
//   identity, white, hash 0, card 0. Its parameter block is bound as CPU data, so every
//   shader that may receive it declares "InstanceParamsBuffer" as a uniform block. It is
//   made on first use and dropped when the device goes away.
// - Main thread only; nothing is locked.
#include <cstdint>
#include <string>

#include "engine/api/binding_map.h"

struct GpuBuffer;
struct GpuTransientRange;

// The parameter block (std140, 16 bytes); twin of InstanceParams in commons.glsl.
struct InstanceParams {
  int32_t buffer_capacity = 0;       // the count last asked for at creation or reallocation
  int32_t stride = 3;                // vec4 rows per transform
  int32_t indices_per_instance = 0;  // 0 in every block written here
  int32_t instance_count = 0;        // valid instances; the generator or its program writes it
};
static_assert(sizeof(InstanceParams) == 16);

// One instance's transform; twin of InstanceTransform in commons.glsl.
struct InstanceTransform {
  float m0[4];
  float m1[4];
  float m2[4];
};
static_assert(sizeof(InstanceTransform) == 48);

inline constexpr uint32_t kInstanceColorBytes = 8;  // four half floats
inline constexpr uint32_t kInstanceHashBytes = 4;
inline constexpr uint32_t kInstanceCardBytes = 4;

// The shader block names a set is bound under (after the caller's prefix).
inline constexpr const char* kInstanceParamsBinding = "InstanceParamsBuffer";
inline constexpr const char* kInstanceTransformBinding = "InstanceTransformBuffer";
inline constexpr const char* kInstanceColorBinding = "InstanceColorBuffer";
inline constexpr const char* kInstanceHashBinding = "InstanceHashBuffer";
inline constexpr const char* kInstanceFlipbookCardBinding = "InstanceFlipbookCardBuffer";

struct InstancingBuffers {
  InstanceParams params;      // CPU copy of the block
  uint32_t count = 0;         // instances asked for
  uint32_t capacity = 0;      // instances the per-instance buffers hold (at least 1)
  GpuBuffer* transforms = nullptr;      // "InstancingTransforms", capacity x 48 bytes
  GpuBuffer* colors = nullptr;          // "InstancingColors", capacity x 8 bytes
  GpuBuffer* hash = nullptr;            // "InstancingHash", capacity x 4 bytes
  GpuBuffer* flipbook_card = nullptr;   // "InstancingFlipbookCard", capacity x 4 bytes
  GpuBuffer* params_readback = nullptr; // "InstancingParamsReadback", 16 host-visible bytes
  GpuBuffer* params_buffer = nullptr;   // "InstanceParams", 16 bytes; survives reallocations
  BufferBinding params_binding;         // what "InstanceParamsBuffer" binds
};

// What a resize does to a set of `capacity` for a demand of `count`.
struct InstancingResize {
  bool reallocate = false;
  uint32_t capacity = 0;  // the capacity afterwards
};
// Reallocate when count > capacity or 4 x count < capacity (count 0 never does), to
// count x 110 / 100 rounded down, computed in 64 bits (so large counts cannot wrap to a
// tiny capacity), capped at `most` but never below count.
InstancingResize instancing_resize_rule(uint32_t capacity, uint32_t count, uint32_t most = UINT32_MAX);
// The largest set one storage binding of 48-byte transforms holds on this device (the
// widest per-instance record; deviceStorageBindingElements).
uint32_t instancing_max_capacity();

// A new set for count instances (buffers for at least one): zeroed buffers, the block
// {count, 3, 0, 0} uploaded.
InstancingBuffers* instancing_create_buffers(uint32_t count);
// Makes room for count instances (see above); count is stored in every case. After a
// reallocation the new buffers are zero and the block is {count, 3, 0, 0}; otherwise
// the block is left to the generator.
void instancing_resize_buffers(InstancingBuffers* set, uint32_t count);
// Releases the set's buffers and the set; null is ignored.
void instancing_destroy_buffers(InstancingBuffers* set);

// bindings[prefix + name] for the five names above: the parameter binding as it is, the
// per-instance buffers whole. Existing entries are overwritten; a null set adds nothing.
void instancing_bind_buffers(const InstancingBuffers* set, BufferBindingMap& bindings, const std::string& prefix);
// The same five bindings from the default set (made first when needed).
void instancing_bind_default_buffers(BufferBindingMap& bindings, const std::string& prefix);
// Makes the default set if it is not there; it lives until the device goes away.
void instancing_init_default_buffers();
// The default set (null before instancing_init_default_buffers).
const InstancingBuffers* instancing_default_buffers();
// The block {1, 3, 0, 1} in the current frame's constant ring; valid this frame only.
GpuTransientRange instancing_single_instance_params();
