#include "engine/geometry/mesh_stats_text.h"

#include <fmt/format.h>

#include <cstdint>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"

namespace {

const char* presence(const GeometryInformation& geometry, int32_t builtin_id) {
  const int32_t index = geometry.builtin_slots[builtin_id];
  if (index < 0 || static_cast<size_t>(index) >= geometry.attribute_buffers.size()) return "No";
  return geometry.attribute_buffers[static_cast<size_t>(index)] ? "Yes" : "No";
}

}  // namespace

void MeshStatsTextCpu(std::string& out, const GeometryInformation* geometry) {
  if (!geometry) {
    out.clear();
    return;
  }
  if (geometry->gpu_written_header || geometry->gpu_allocated) {
    out = "GPU Generated. No information";
    return;
  }
  uint32_t faces = 0;
  for (const Surface* surface : geometry->surfaces)
    if (surface) faces += surface->triangle_count;
  uint32_t bytes = 0;
  for (const GpuBuffer* buffer : geometry->attribute_buffers)
    if (buffer) bytes += static_cast<uint32_t>(buffer->size);
  const float megabytes = static_cast<float>(bytes) / 1000000.0f;
  out = fmt::format(
      "Faces:   {0}\nVertices:{1}\nMemory:  {2:.3}MB For Mesh\nUV0:     {3}\nUV1:     {4}\nAlbedo:  {5}\nNormal:  "
      "{6}\nCustom0: {7}\nCustom1: {8}",
      faces, geometry->vertex_count, megabytes, presence(*geometry, 3), presence(*geometry, 4),
      presence(*geometry, 2), presence(*geometry, 1), presence(*geometry, 6), presence(*geometry, 7));
}
