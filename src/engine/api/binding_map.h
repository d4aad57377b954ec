#pragma once
// Binding maps: the resources a pass hands to the command context, keyed by the exact
// names its shaders use (the names the SPIR-V reflection gives, byte for byte).
// - A TextureBindingMap holds sampled textures and storage images, a BufferBindingMap
//   uniform and storage buffers; which descriptor a name becomes comes from the
//   shader's reflection, never from the name.
// - Maps are small, short-lived values: built per pass, moved out of binding chains,
//   cleared and refilled. Assigning under an existing name replaces the entry; names
//   the program does not declare are ignored when binding. Iteration order has no
//   meaning.
// - Bindings refer to textures by id and to buffers by pointer; nothing is owned.
//   CPU data bound by pointer must stay valid until the Bind call that copies it.
#include <tsl/robin_map.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/image/image_types.h"

struct GpuBuffer;
struct GpuTransientRange;

namespace GFXAPI {
struct Texture;
}

// TextureBinding::flags bits.
inline constexpr int32_t TEXTURE_BINDING_SAMPLED = 0x1;  // use sampler_type (else the nearest-clamp sampler)
inline constexpr int32_t TEXTURE_BINDING_LAYER = 0x8;    // view only `layer`
// A sampler array filled at chosen elements (the renderer's material and light arrays):
// element k of the list is array element k, id 0 leaves a hole; only sampled slots are
// written; elements past a slot's count, unknown textures and textures without a view
// are skipped without a report (the caller reports what it must); the name counts as
// bound whatever was written, also for no elements.
inline constexpr int32_t TEXTURE_BINDING_SPARSE = 0x10;
// The caller has made the textures shader-readable: no transitions are recorded and the
// descriptors name the shader-read-only layout.
inline constexpr int32_t TEXTURE_BINDING_READABLE = 0x20;

struct TextureBindingElement {
  int32_t id = 0;   // texture id
  int32_t mip = 0;  // -1: the whole mip chain
  int32_t view_flags = 0;     // TextureViewDesc flags added to the element's view (an sRGB view)
  int32_t sampler_type = -1;  // -1: the binding's sampler
  GFXAPI::ImageType image_type = -1;  // view format; -1: the binding's image type
};

struct TextureBinding {
  GFXAPI::ImageType image_type = -1;  // also the view format; storage images must match the shader
  int32_t flags = 0;
  int32_t layer = -1;
  int32_t sampler_type = 0;
  // One per array element of the declaration, in order.
  std::vector<TextureBindingElement> elements;

  static TextureBinding SampledAllMips(const GFXAPI::Texture* texture, int32_t sampler_type);
  static TextureBinding SampledMip0(const GFXAPI::Texture* texture, int32_t sampler_type);
  static TextureBinding StorageImage(const GFXAPI::Texture* texture, int32_t mip);
};

// A GPU buffer range, or CPU data (offset -1) copied into the frame's constant ring at
// bind time. Laid out as a GpuTransientRange, which converts directly.
struct BufferBinding {
  const void* source = nullptr;  // GpuBuffer*, or the first byte of CPU data
  uint32_t size = 0;
  int32_t offset = 0;

  BufferBinding() = default;
  BufferBinding(const void* source_, uint32_t size_, int32_t offset_) : source(source_), size(size_), offset(offset_) {}
  BufferBinding(const GpuTransientRange& range);  // NOLINT: transient ranges are stored as bindings
  // The whole buffer: {buffer, its size, 0}.
  static BufferBinding Whole(const GpuBuffer* buffer);
  static BufferBinding CpuData(const void* data, uint32_t size) { return {data, size, -1}; }

  bool IsCpuData() const { return offset == -1; }
  GpuBuffer* Buffer() const { return IsCpuData() ? nullptr : static_cast<GpuBuffer*>(const_cast<void*>(source)); }
};

using TextureBindingMap = tsl::robin_map<std::string, TextureBinding>;
using BufferBindingMap = tsl::robin_map<std::string, BufferBinding>;
