#include "engine/renderer/buffers/geometry_bindings.h"

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"

namespace {

// The attributes shaders may declare without every geometry having them, in the order
// their fallbacks are added.
constexpr const char* kStandardAttributes[] = {"VTXAlbedo", "VTXNormals", "VTXUV0", "VTXUV1", "VTXCustom0", "VTXCustom1"};
constexpr const char* kHeaderBinding = "GeometryInformationBuffer";

GpuBuffer* fallback_buffer(const GeometryInformation& geometry) {
  if (geometry.gpu_allocated) {
    GPUOnlyMemoryAllocator::Init();
    return GPUOnlyMemoryAllocator::Pool();
  }
  return geomGetDummyAttributeBuffer();
}

}  // namespace

void buffer_bindings_add_geometry_prefixed(const GeometryInformation* geometry, BufferBindingMap& bindings,
                                           const std::string& prefix) {
  if (!geometry) return;
  for (size_t i = 0; i < geometry->attributes.size() && i < geometry->attribute_buffers.size(); ++i)
    if (const GpuBuffer* buffer = geometry->attribute_buffers[i])
      bindings[prefix + geometry->attributes[i].name] = BufferBinding::Whole(buffer);

  // Presence goes by name: a real attribute of a standard name, custom or not, is kept.
  GpuBuffer* fallback = nullptr;
  for (const char* name : kStandardAttributes) {
    if (geomFindAttributeIndex(geometry, name) != -1) continue;
    if (!fallback) fallback = fallback_buffer(*geometry);
    if (fallback) bindings[prefix + name] = BufferBinding::Whole(fallback);
  }
  if (geometry->header) bindings[prefix + kHeaderBinding] = BufferBinding::Whole(geometry->header);
}
