#pragma once
// A flat grid mesh for the geometry benchmarks: nx by ny vertices on the XZ plane (a small
// ripple in Y so no two triangles are coplanar), normals up, two triangles a cell, the
// cells dealt round-robin over `surfaces` surfaces; uploaded and wrapped in an object.
#include <cstdint>

#include "engine/api/gpu_buffer.h"
#include "engine/core/entity.h"
#include "engine/geometry/geometry.h"

namespace bench {

inline Object* grid_object(uint32_t nx, uint32_t ny, uint32_t surfaces = 1) {
  AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_NORMALS]};
  GeometryInformation* g = geomCreate(nx * ny, 1, 0, surfaces, attributes);
  for (uint32_t y = 0; y < ny; ++y)
    for (uint32_t x = 0; x < nx; ++x) {
      auto* p = static_cast<float*>(geomGetAttributeData(g, VTX_COORDS, y * nx + x));
      p[0] = static_cast<float>(x);
      p[1] = 0.01f * static_cast<float>((x * 7 + y * 3) % 11);
      p[2] = static_cast<float>(y);
      auto* q = static_cast<float*>(geomGetAttributeData(g, VTX_NORMALS, y * nx + x));
      q[0] = 0.0f;
      q[1] = 1.0f;
      q[2] = 0.0f;
    }
  for (GpuBuffer* buffer : g->attribute_buffers) buffer->dirty = true;
  uint32_t cell = 0;
  for (uint32_t y = 0; y + 1 < ny; ++y)
    for (uint32_t x = 0; x + 1 < nx; ++x, ++cell) {
      Surface* s = g->surfaces[cell % surfaces];
      const uint32_t a = y * nx + x;
      s->AddTriangle(a, a + nx, a + 1);
      s->AddTriangle(a + 1, a + nx, a + nx + 1);
    }
  geomUpload(g, 0, g->vertex_count);
  return entCreateObject(g);
}

}  // namespace bench
