/*
 * Fills a caller-owned map from names to buffers: the steps take that same map by reference and
 * return it for the next, until the last moves its contents out.
 */
#include "components/framework/buffer_bindings.h"

#include <utility>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"

BufferBindingMap& buffer_bindings_create(BufferBindingMap& storage) {
  storage = BufferBindingMap{};
  return storage;
}

BufferBindingMap& buffer_bindings_add_geometry(BufferBindingMap& bindings, const GeometryInformation* geometry) {
  if (!geometry) return bindings;
  // Stops at the shorter list, so with 3 attributes and 2 buffers the third gets no binding.
  for (size_t i = 0; i < geometry->attributes.size() && i < geometry->attribute_buffers.size(); ++i)
    if (GpuBuffer* buffer = geometry->attribute_buffers[i]) bindings[geometry->attributes[i].name] = BufferBinding::Whole(buffer);
  if (geometry->header) bindings["GeometryInformationBuffer"] = BufferBinding::Whole(geometry->header);
  return bindings;
}

BufferBindingMap& buffer_bindings_add_instances(BufferBindingMap& bindings, const InstancingBuffers* instances) {
  return bindings;
}

// Leaves the caller's map moved-from: run the create step before filling it again.
BufferBindingMap buffer_bindings_build(BufferBindingMap& bindings) { return std::move(bindings); }
