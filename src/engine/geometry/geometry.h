#pragma once
// The mesh model: a geometry's counts, vertex attributes and their buffers.
// Stand-in until the geometry module exists: it records what creation is given and
// owns no GPU buffers yet. Main thread.
#include <cstdint>
#include <vector>

#include "engine/core/vertex_attribute.h"

struct GpuBuffer;

struct GeometryInformation {
  uint32_t vertex_count = 0;
  int32_t card_count = 0;
  int32_t creation_value = 0;
  uint32_t vertex_capacity = 0;
  AttributeList attributes;
  // Parallel to attributes: entry i holds attribute i's data.
  std::vector<GpuBuffer*> attribute_buffers;
};

// Stands in for the geometry module's creation: records the counts and attributes,
// with no buffers behind them.
GeometryInformation* geomCreate(uint32_t vertex_count, int32_t card_count, int32_t creation_value,
                                uint32_t surface_count, const AttributeList& attributes);
// Stands in for the geometry module's release; null is ignored.
void geomDestroy(GeometryInformation* geometry);
// Axis-aligned bounds of the positions (min x, y, z, max x, y, z); out is left as it
// is for a geometry without vertex data, which is every geometry of the stand-in.
void geomGetBounds(const GeometryInformation* geometry, float out[6]);
