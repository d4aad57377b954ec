#include "engine/geometry/geometry.h"

#include <cstring>

#include "engine/api/gpu_buffer.h"

GeometryInformation* geomCreate(uint32_t vertex_count, int32_t card_count, int32_t creation_value,
                                uint32_t surface_count, const AttributeList& attributes) {
  auto* geometry = new GeometryInformation();
  geometry->vertex_count = vertex_count;
  geometry->card_count = card_count;
  geometry->creation_value = creation_value;
  geometry->vertex_capacity = vertex_count;
  geometry->attributes = attributes;
  geometry->attribute_buffers.assign(attributes.size(), nullptr);
  geometry->surfaces.resize(surface_count);
  return geometry;
}

void geomDestroy(GeometryInformation* geometry) {
  if (!geometry) return;
  if (!geometry->owns_buffers) {
    delete geometry;
    return;
  }
  for (GpuBuffer* buffer : geometry->attribute_buffers) gpubufferRelease(buffer);
  for (Surface& surface : geometry->surfaces) gpubufferRelease(surface.index_buffer);
  gpubufferRelease(geometry->header);
  delete geometry;
}

void geomGetBounds(const GeometryInformation* geometry, float out[6]) {}

namespace {

// Uploads what creation wrote into the CPU copy.
void upload_whole(GpuBuffer* buffer) {
  gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
  buffer->dirty = false;
}

}  // namespace

GeometryInformation* geomCreateQuad(float width, float height) {
  const AttributeList attributes = {{0, 0, 3, "VTXCoords"}, {3, 0, 2, "VTXUV0"}};
  GeometryInformation* quad = geomCreate(4, 1, 1024, 1, attributes);
  quad->owns_buffers = true;
  const float w = width * 0.5f;
  const float h = height * 0.5f;
  const float coords[12] = {-w, h, 0.0f, w, h, 0.0f, w, -h, 0.0f, -w, -h, 0.0f};
  const float uvs[8] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
  const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
  quad->attribute_buffers[0] = gpubufferCreate("VTXCoords", sizeof(coords));
  quad->attribute_buffers[1] = gpubufferCreate("VTXUV0", sizeof(uvs));
  quad->surfaces[0].index_buffer = gpubufferCreateIndex("Quad:Indices", sizeof(indices));
  quad->surfaces[0].triangle_count = 2;
  quad->header = gpubufferCreate("GeometryInformationBuffer", kGeometryHeaderSize);
  if (!quad->attribute_buffers[0] || !quad->attribute_buffers[1] || !quad->surfaces[0].index_buffer || !quad->header) {
    geomDestroy(quad);
    return nullptr;
  }
  std::memcpy(quad->attribute_buffers[0]->cpu_data.get(), coords, sizeof(coords));
  std::memcpy(quad->attribute_buffers[1]->cpu_data.get(), uvs, sizeof(uvs));
  std::memcpy(quad->surfaces[0].index_buffer->cpu_data.get(), indices, sizeof(indices));
  upload_whole(quad->attribute_buffers[0]);
  upload_whole(quad->attribute_buffers[1]);
  upload_whole(quad->surfaces[0].index_buffer);
  upload_whole(quad->header);
  return quad;
}
