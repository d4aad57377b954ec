#include "engine/geometry/geometry.h"

GeometryInformation* geomCreate(uint32_t vertex_count, int32_t card_count, int32_t creation_value,
                                uint32_t surface_count, const AttributeList& attributes) {
  auto* geometry = new GeometryInformation();
  geometry->vertex_count = vertex_count;
  geometry->card_count = card_count;
  geometry->creation_value = creation_value;
  geometry->vertex_capacity = vertex_count;
  geometry->attributes = attributes;
  geometry->attribute_buffers.assign(attributes.size(), nullptr);
  return geometry;
}

void geomDestroy(GeometryInformation* geometry) { delete geometry; }

void geomGetBounds(const GeometryInformation* geometry, float out[6]) {}
