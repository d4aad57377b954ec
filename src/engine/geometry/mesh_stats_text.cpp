/*
 * Formats mesh statistics from two sources, the CPU geometry's own fields or the raw words of a
 * GPU header. The GPU path first records a copy into the read-back buffer, then takes whatever its
 * mapped memory holds and formats those words. Both paths use the same attribute numbers, as slot
 * indices on the CPU side and as flag bits in the header, so the two must change together.
 */
#include "engine/geometry/mesh_stats_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"

namespace {

// builtin_id indexes builtin_slots unchecked, so callers must pass a valid one; only the slot's
// content is range-checked here.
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
  // Only the attribute buffers are summed, not the surfaces' index buffers. The .3 format below
  // keeps three significant digits: 1234567 bytes print as 1.23MB.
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

std::string mesh_stats_text_of_header(const uint32_t* words) {
  // The clamp keeps the loop inside the header's triangle counts whatever surface count the words
  // hold.
  const uint32_t surfaces = std::min<uint32_t>(words[1], kGeometryMaxSurfaces);
  const uint32_t first_count = offsetof(GeometryHeader, surface_triangle_count) / 4;
  uint32_t faces = 0;
  for (uint32_t i = 0; i < surfaces; ++i) faces += words[first_count + i];
  const float mesh_megabytes = static_cast<float>(words[6]) / 1000000.0f;
  const float total_megabytes = static_cast<float>(words[7]) / 1000000.0f;
  const uint32_t flags = words[2];
  // Flags of 10 have bits 1 and 3 set, so Normal and UV0 read "Yes" and the rest "No".
  auto yes = [flags](uint32_t bit) { return (flags >> bit) & 1u ? "Yes" : "No"; };
  return fmt::format(
      "Faces:   {0}\nVertices:{1}\nMemory:  {2:.3}MB For Mesh / {3:.3}MB Total\nUV0:     {4}\nUV1:     "
      "{5}\nAlbedo:  {6}\nNormal:  {7}\nCustom0: {8}\nCustom1: {9}",
      faces, words[0], mesh_megabytes, total_megabytes, yes(3), yes(4), yes(2), yes(1), yes(6), yes(7));
}

bool mesh_header_readback(GpuBuffer* header, GpuBuffer* readback, uint32_t* words) {
  if (!header || !readback || readback->size < kGeometryHeaderSize) return false;
  {
    GFXAPI::CommandContext ctx;
    ctx.BeginRender();
    gpubufferCopyInContext(ctx, header, kGeometryHeaderSize, readback);
    ctx.EndRender();
  }
  // The copy just recorded completes frames later; what is mapped now is an earlier one.
  const GpuBufferAllocation* allocation = readback->id ? gpubufferGetAllocation(readback->id) : nullptr;
  // The copy is already recorded by now, so a false result does not mean that no GPU work was
  // issued.
  if (!allocation || !allocation->mapped) return false;
  std::memcpy(words, allocation->mapped, kGeometryHeaderSize);
  return true;
}

void MeshStatsText(std::string& out, GpuBuffer* header, GpuBuffer* readback) {
  uint32_t words[kGeometryHeaderSize / 4] = {};
  // On failure out keeps its previous text, unlike MeshStatsTextCpu, which clears it for a null
  // geometry.
  if (mesh_header_readback(header, readback, words)) out = mesh_stats_text_of_header(words);
}
