/*
 * Builds a reduced copy of a CPU geometry in two stages, so that a refusal comes before any new
 * geometry exists. The first stage runs the simplifier on each surface and turns the vertices that
 * survive into one compact numbering, held in global. The second stage creates the copy at the
 * size that numbering reached, moves each attribute's elements to their new places and rewrites
 * the triangle lists through the same table. The upload comes last, once vertices and indices are
 * in place.
 */
#include "engine/geometry/mesh_simplify.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/vertex_attribute.h"

namespace {

constexpr uint32_t kUnused = 0xFFFFFFFFu;  // the remapping skips such vertices
constexpr size_t kPositionStride = 3 * sizeof(float);

// Null stands for a surface with nothing to reduce. Such a surface still keeps its position, with
// an empty list, so surface i of the copy matches surface i of the source.
const uint32_t* surface_indices(const Surface* surface) {
  if (!surface || surface->triangle_count == 0 || !surface->index_buffer || !surface->index_buffer->cpu_data)
    return nullptr;
  return reinterpret_cast<const uint32_t*>(surface->index_buffer->cpu_data.get());
}

}  // namespace

GeometryInformation* geomSimplify(const GeometryInformation* source, float ratio, float target_error) {
  if (!source || source->gpu_allocated) return nullptr;
  const auto* positions = static_cast<const float*>(geometry_find_attribute_data(source, "VTXCoords"));
  const size_t vertex_count = source->vertex_count;
  // A geometry without vertices passes without positions; any index it holds then fails the range
  // check below, so the simplifier is not run on null positions.
  if (!positions && vertex_count > 0) return nullptr;
  const size_t surface_count = source->surfaces.size();
  const unsigned options = surface_count > 1 ? meshopt_SimplifyLockBorder : 0;

  // Per surface: the reduced list, its distinct-vertex count; one global numbering that
  // each surface overwrites for the vertices it uses (so the last user wins).
  std::vector<std::vector<uint32_t>> reduced(surface_count);
  std::vector<uint32_t> distinct(surface_count, 0);
  std::vector<uint32_t> global(vertex_count, kUnused);
  std::vector<uint32_t> local(vertex_count, kUnused);
  uint64_t source_total = 0, reduced_total = 0;
  uint32_t base = 0;
  for (size_t i = 0; i < surface_count; ++i) {
    const Surface* surface = source->surfaces[i];
    const uint32_t* indices = surface_indices(surface);
    const size_t index_count = indices ? size_t{surface->triangle_count} * 3 : 0;
    // Must come before the simplifier and the numbering, which use these values as array
    // positions.
    for (size_t k = 0; k < index_count; ++k)
      if (indices[k] >= vertex_count) return nullptr;
    source_total += index_count;
    // Asking for more indices than there are is not allowed: the target stays at most
    // the surface's own count.
    const size_t target = std::min(index_count, static_cast<size_t>(static_cast<float>(index_count) * ratio));
    std::vector<uint32_t>& out = reduced[i];
    if (index_count > 0) {
      // The simplifier needs room for the full source count, not just the target; the second
      // resize trims the list to the count it returns.
      out.resize(index_count);
      out.resize(meshopt_simplify(out.data(), indices, index_count, positions, vertex_count, kPositionStride, target,
                                  target_error, options, nullptr));
    }
    reduced_total += out.size();
    uint32_t next = 0;
    // With base 10, the list 7 2 9 9 2 4 numbers 7, 2, 9, 4 as 0 to 3, so global holds 10 to 13
    // for them and base moves on to 14.
    for (uint32_t v : out)
      if (local[v] == kUnused) local[v] = next++;
    distinct[i] = next;
    for (uint32_t v : out) {
      // A repeated vertex was already numbered and reset by its first occurrence; adding base to
      // kUnused would wrap to base - 1.
      if (local[v] == kUnused) continue;
      global[v] = base + local[v];
      local[v] = kUnused;  // ready for the next surface
    }
    base += next;
  }
  // For 3000 source indices and ratio 0.5 the limit is about 1650, so 1700 remaining indices give
  // null.
  if (static_cast<float>(reduced_total) > static_cast<float>(source_total) * ratio * 1.1f) return nullptr;

  GeometryInformation* copy =
      geomCreate(base, 1, 1024, static_cast<uint32_t>(surface_count), source->attributes);
  if (!copy) return nullptr;
  for (const VertexAttribute& attribute : source->attributes) {
    const uint32_t element = attribute_element_size(attribute);
    const void* from = geometry_find_attribute_data(source, attribute.name);
    void* to = geometry_find_attribute_data(copy, attribute.name);
    if (!from || !to || element == 0) continue;
    // Plain copies rather than meshopt_remapVertexBuffer: with vertices shared between
    // surfaces the numbers can reach past the source's vertex count, which it refuses.
    const auto* in = static_cast<const uint8_t*>(from);
    auto* out = static_cast<uint8_t*>(to);
    for (size_t v = 0; v < vertex_count; ++v)
      if (global[v] != kUnused) std::memcpy(out + size_t{global[v]} * element, in + v * element, element);
  }
  for (size_t j = 0; j < surface_count; ++j) {
    Surface* surface = copy->surfaces[j];
    const std::vector<uint32_t>& list = reduced[j];
    surface->Resize(static_cast<uint32_t>(list.size() / 3));
    if (surface->triangle_count != list.size() / 3 || !surface->index_buffer || !surface->index_buffer->cpu_data)
      continue;
    auto* indices = reinterpret_cast<uint32_t*>(surface->index_buffer->cpu_data.get());
    for (size_t k = 0; k + 2 < list.size(); k += 3) {
      // The reduced lists still hold source vertex numbers; each has an entry in global, because
      // the numbering pass visited these same lists.
      indices[k] = global[list[k]];
      indices[k + 1] = global[list[k + 1]];
      indices[k + 2] = global[list[k + 2]];
    }
    surface->index_buffer->dirty = true;
  }
  geomUpload(copy, 0, base);
  return copy;
}
