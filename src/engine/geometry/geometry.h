#pragma once
// The mesh model: a geometry's counts, vertex attributes, surfaces and their buffers.
// Stand-in until the geometry module exists: creation records what it is given and
// owns no GPU buffers, except the quad, which has its attribute, index and header
// buffers made and uploaded. Main thread.
#include <cstdint>
#include <vector>

#include "engine/geometry/vertex_attribute.h"

struct GpuBuffer;

// One triangle list of a geometry, in an index buffer of its own (32-bit indices).
struct Surface {
  GpuBuffer* index_buffer = nullptr;
  uint32_t triangle_count = 0;
};

struct GeometryInformation {
  uint32_t vertex_count = 0;
  int32_t card_count = 0;
  int32_t creation_value = 0;
  uint32_t vertex_capacity = 0;
  AttributeList attributes;
  // Parallel to attributes: entry i holds attribute i's data.
  std::vector<GpuBuffer*> attribute_buffers;
  std::vector<Surface> surfaces;
  // The header that describes the mesh to shaders ("GeometryInformationBuffer").
  GpuBuffer* header = nullptr;
  // Set when the geometry made its buffers itself (the quad); only those are released
  // with it.
  bool owns_buffers = false;
};

// Size of the geometry header buffer.
inline constexpr uint64_t kGeometryHeaderSize = 432;

// Stands in for the geometry module's creation: records the counts and attributes,
// with no buffers behind them.
GeometryInformation* geomCreate(uint32_t vertex_count, int32_t card_count, int32_t creation_value,
                                uint32_t surface_count, const AttributeList& attributes);
// Stands in for the geometry module's release: releases the buffers it made; null is ignored.
void geomDestroy(GeometryInformation* geometry);
// Axis-aligned bounds of the positions (min x, y, z, max x, y, z); out is left as it
// is for a geometry without vertex data, which is every geometry of the stand-in.
void geomGetBounds(const GeometryInformation* geometry, float out[6]);
// Stands in for the geometry module's quad: four vertices at plus and minus half the
// width and height in the XY plane ("VTXCoords", "VTXUV0" from (0, 0) at the top left
// to (1, 1)), triangles (0, 1, 2) and (0, 2, 3) on one surface, uploaded now. Null
// when its buffers cannot be made.
GeometryInformation* geomCreateQuad(float width, float height);
