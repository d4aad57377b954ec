/*
 * Holds the table of builtin attribute descriptors, works out a descriptor's size in bytes and
 * finds a geometry's buffers by attribute name. The lookup relies on two parallel lists: entry i
 * of the attributes describes entry i of the buffers.
 */
#include "engine/geometry/vertex_attribute.h"

#include <algorithm>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"

const std::array<VertexAttribute, kBuiltinAttributeCount> BuiltinVertexAttributes = {{
    {VTX_COORDS, 0, 3, "VTXCoords"},
    {VTX_NORMALS, 0, 3, "VTXNormals"},
    {VTX_ALBEDO, 0, 3, "VTXAlbedo"},
    {VTX_UV0, 0, 2, "VTXUV0"},
    {VTX_UV1, 0, 2, "VTXUV1"},
    {VTX_BONES_WEIGHTS, 2, 8, "VTXBonesWeights"},
    {VTX_CUSTOM0, 1, 1, "VTXCustom0"},
    {VTX_CUSTOM1, 1, 1, "VTXCustom1"},
}};

uint32_t attribute_element_size(const VertexAttribute& attribute) {
  // Also keeps a negative count from turning into a huge unsigned one in the cast below.
  if (attribute.component_count <= 0) return 0;
  const uint32_t count = static_cast<uint32_t>(attribute.component_count);
  switch (attribute.component_type) {
    case 0:
    case 1: return count * 4;
    case 2: return count * 2;
    case 3: return count;
    default: return 0;
  }
}

void attribute_descriptor_copy(VertexAttribute& out, const VertexAttribute& in) { out = in; }

GpuBuffer* geometry_find_attribute(const GeometryInformation* geometry, const std::string& name) {
  if (!geometry) return nullptr;
  // The shorter list bounds the search, so neither is read past its end.
  const size_t count = std::min(geometry->attributes.size(), geometry->attribute_buffers.size());
  for (size_t i = 0; i < count; ++i) {
    // The first match ends the search even when its buffer is null.
    if (geometry->attributes[i].name == name) return geometry->attribute_buffers[i];
  }
  return nullptr;
}

void* geometry_find_attribute_data(const GeometryInformation* geometry, const std::string& name) {
  GpuBuffer* buffer = geometry_find_attribute(geometry, name);
  return buffer ? buffer->cpu_data.get() : nullptr;
}
