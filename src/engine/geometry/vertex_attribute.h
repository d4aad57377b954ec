#pragma once
// Descriptors of a geometry's vertex attributes: the eight builtin descriptors that
// producers copy into their attribute lists, the element size rule, and the two helpers
// that copy one and find a geometry's attribute buffer by name. Any thread.
#include <array>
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

// Builtin ids; a custom attribute carries VTX_CUSTOM_ATTRIBUTE.
enum BuiltinAttributeId : int32_t {
  VTX_COORDS = 0,
  VTX_NORMALS = 1,
  VTX_ALBEDO = 2,
  VTX_UV0 = 3,
  VTX_UV1 = 4,
  VTX_BONES_WEIGHTS = 5,
  VTX_CUSTOM0 = 6,
  VTX_CUSTOM1 = 7,
  VTX_CUSTOM_ATTRIBUTE = 8,
};
inline constexpr int32_t kBuiltinAttributeCount = 8;

// Entry k is builtin k: "VTXCoords", "VTXNormals" and "VTXAlbedo" (3 floats), "VTXUV0"
// and "VTXUV1" (2 floats), "VTXBonesWeights" (8 16-bit values: four joint index and
// weight pairs, weights in 65535ths), "VTXCustom0" and "VTXCustom1" (one int32).
extern const std::array<VertexAttribute, kBuiltinAttributeCount> BuiltinVertexAttributes;

// Bytes per vertex: count x 4 for types 0 and 1, x 2 for type 2, x 1 for type 3; 0 for
// any other type and for a negative count.
uint32_t attribute_element_size(const VertexAttribute& attribute);

void attribute_descriptor_copy(VertexAttribute& out, const VertexAttribute& in);
// The buffer of the first attribute whose name is exactly name (case-sensitive);
// null when none matches or the geometry is null.
GpuBuffer* geometry_find_attribute(const GeometryInformation* geometry, const std::string& name);
// The CPU copy of that attribute's buffer; null as above, or when the buffer has none.
void* geometry_find_attribute_data(const GeometryInformation* geometry, const std::string& name);
