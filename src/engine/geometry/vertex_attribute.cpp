#include "engine/geometry/vertex_attribute.h"

#include <algorithm>

#include "engine/geometry/geometry.h"

void attribute_descriptor_copy(VertexAttribute& out, const VertexAttribute& in) { out = in; }

GpuBuffer* geometry_find_attribute(const GeometryInformation* geometry, const std::string& name) {
  if (!geometry) return nullptr;
  const size_t count = std::min(geometry->attributes.size(), geometry->attribute_buffers.size());
  for (size_t i = 0; i < count; ++i) {
    if (geometry->attributes[i].name == name) return geometry->attribute_buffers[i];
  }
  return nullptr;
}
