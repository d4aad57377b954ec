#pragma once
// Descriptors of a geometry's vertex attributes, and the two helpers that copy one
// and find a geometry's attribute buffer by name. Any thread.
#include <cstdint>
#include <string>
#include <vector>

struct GeometryInformation;
struct GpuBuffer;

struct VertexAttribute {
  int32_t builtin_id = 0;      // 0 to 7 the builtin attributes, 8 a custom one
  int32_t component_type = 0;  // 0 float, 1 int32, 2 int16, 3 8-bit
  int32_t component_count = 0;
  std::string name;  // consumers bind the attribute's buffer under it
};

using AttributeList = std::vector<VertexAttribute>;

void attribute_descriptor_copy(VertexAttribute& out, const VertexAttribute& in);
// The buffer of the first attribute whose name is exactly name (case-sensitive);
// null when none matches or the geometry is null.
GpuBuffer* geometry_find_attribute(const GeometryInformation* geometry, const std::string& name);
