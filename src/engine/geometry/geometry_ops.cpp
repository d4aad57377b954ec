/*
 * Works on a geometry's CPU copies: cloning, building a quad, averaging normals, scaling,
 * measuring bounds and joining meshes, plus two vector helpers. Operations that need positions
 * pass through positions_for first, which refuses a GPU-allocated geometry or one without usable
 * coordinates, and then walk vertices through float3_at and triangles through readable_triangles
 * and triangle_words. In-place edits set the dirty flag of the buffers they write, and the GPU
 * sees them after a later geomUpload; geomCreateQuad is the one function here that calls it.
 * Appending checks the source, grows the destination, and then copies, in that order. Normal
 * rebuilding keeps a static counter array between calls, so two rebuilds must not overlap.
 */
#include "engine/geometry/geometry_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "system/log.h"

namespace {

constexpr uint32_t kIndexBytes = 12;  // one uint32 triple per triangle

// A three-float attribute's CPU copy: `bytes` holds vertex_count elements of `stride`
// bytes (null when the geometry has no vertices and so no storage).
struct Float3Data {
  // May be null after a Found lookup on a geometry without vertices, so callers test it before
  // setting its dirty flag.
  GpuBuffer* buffer = nullptr;
  uint8_t* bytes = nullptr;
  // The full element size, so a four-float attribute is stepped over 16 bytes at a time while its
  // first three floats are used.
  uint32_t stride = 0;
};

// Absent and Unusable are kept apart because a geometry may lack normals legitimately, which ends
// a rebuild quietly, while a wrong layout or a short buffer is logged.
enum class Float3Lookup { Found, Absent, Unusable };

// The builtin id indexes builtin_slots unchecked, so it must lie in 0 to 7. On Unusable the output
// may be partly filled and must not be read.
Float3Lookup find_float3(const GeometryInformation& geometry, int32_t builtin, Float3Data& out) {
  const int32_t slot = geometry.builtin_slots[builtin];
  if (slot < 0 || static_cast<size_t>(slot) >= geometry.attributes.size()) return Float3Lookup::Absent;
  const VertexAttribute& attribute = geometry.attributes[slot];
  // Slots follow names, so a custom attribute may sit in the slot with another layout.
  if (attribute.component_type != 0 || attribute.component_count < 3) return Float3Lookup::Unusable;
  out.stride = attribute_element_size(attribute);
  out.buffer =
      static_cast<size_t>(slot) < geometry.attribute_buffers.size() ? geometry.attribute_buffers[slot] : nullptr;
  // Without vertices there is nothing to read, so missing storage still counts as Found. This lets
  // an empty geometry be cloned or serve as the destination of an append.
  if (geometry.vertex_count == 0) {
    out.bytes = out.buffer && out.buffer->cpu_data ? out.buffer->cpu_data.get() : nullptr;
    return Float3Lookup::Found;
  }
  // The product is taken in 64 bits so that a large count cannot wrap and pass the test. For
  // example, 100 vertices of 12 bytes need a buffer of at least 1200 bytes.
  if (!out.buffer || !out.buffer->cpu_data || out.buffer->size < uint64_t{geometry.vertex_count} * out.stride)
    return Float3Lookup::Unusable;
  out.bytes = out.buffer->cpu_data.get();
  return Float3Lookup::Found;
}

// The positions an operation works on; false (logged under func) when it must refuse.
bool positions_for(const char* func, const GeometryInformation& geometry, Float3Data& out) {
  // Tested before the lookup, because such a geometry binds the shared pool, which has no CPU
  // copy, and would otherwise be reported as having bad coordinates.
  if (geometry.gpu_allocated) {
    LOG_ERROR_AT(func, "The geometry is GPU-allocated: its data lives on the GPU only, nothing is done");
    return false;
  }
  switch (find_float3(geometry, VTX_COORDS, out)) {
    case Float3Lookup::Found:
      return true;
    case Float3Lookup::Absent:
      LOG_ERROR_AT(func, "The geometry has no VTXCoords: nothing is done");
      return false;
    case Float3Lookup::Unusable:
      break;
  }
  LOG_ERROR_AT(func, "VTXCoords holds no three floats for each of %u vertices: nothing is done", geometry.vertex_count);
  return false;
}

// No range check: the vertex must be below the count the lookup was made for, and bytes must not
// be null. Vertex 3 with a stride of 16 lies at byte 48.
float* float3_at(const Float3Data& data, uint32_t vertex) {
  return reinterpret_cast<float*>(data.bytes + uint64_t{vertex} * data.stride);
}

// The readable triangles of a CPU surface (a buffer shorter than its count gives fewer).
uint32_t readable_triangles(const Surface* surface) {
  if (!surface || surface->gpu_allocated || !surface->index_buffer || !surface->index_buffer->cpu_data) return 0;
  // A surface claiming 10 triangles over a 96-byte buffer yields 96 / 12 = 8, so loops bounded by
  // this result stay inside the CPU copy.
  return static_cast<uint32_t>(std::min<uint64_t>(surface->triangle_count, surface->index_buffer->size / kIndexBytes));
}

// Dereferences the index buffer unchecked; call it after readable_triangles has returned more than
// 0 for the same surface.
const uint32_t* triangle_words(const Surface* surface) {
  return reinterpret_cast<const uint32_t*>(surface->index_buffer->cpu_data.get());
}

// Has to match the geometry layer's own growth rule, since last_growth_request predicts capacities
// with it. 1023 gives 1087 and 1024 gives 1536.
uint64_t grown_capacity(uint64_t n) { return n + (n >= 1024 ? n / 2 : 64); }

// Growing one element at a time from count to target asks for count + 1, count + 2, ...
// and grows whenever a request exceeds the capacity. The last such request, or 0 when
// none grows: reserving it once leaves the capacity one-at-a-time growth would leave,
// with a single copy of the data. A store without storage grows at its first request.
uint64_t last_growth_request(uint64_t capacity, uint64_t count, uint64_t target) {
  // With capacity and count 100 and target 300 the requests are 101, 166, 231 and 296, leaving
  // capacities 165, 230, 295 and 360. The result is 296: below the target, yet reserving it makes
  // room for 360. The loop ends once the capacity reaches the target, so 0 means there is room
  // already.
  uint64_t trigger = 0;
  for (uint64_t n = std::max(count, capacity) + 1; n <= target; n = capacity + 1) {
    trigger = n;
    capacity = grown_capacity(n);
  }
  return trigger;
}

}  // namespace

// The caller owns the result and releases it with geomDestroy. Of a surface, the triangle count
// and indices are carried over; its name, hidden flag and colour stay as geomCreate sets them.
GeometryInformation* geomClone(const GeometryInformation* source) {
  if (!source) return nullptr;
  Float3Data positions;
  if (!positions_for(__func__, *source, positions)) return nullptr;
  GeometryInformation* copy = geomCreate(source->vertex_count, source->card_count, source->creation_value,
                                         static_cast<uint32_t>(source->surfaces.size()), source->attributes);
  if (!copy) return nullptr;
  // Each copy takes as many bytes as the smaller buffer holds: a source grown beyond its
  // vertex count has more than the copy, sized for the vertex count alone.
  const size_t buffers = std::min(source->attribute_buffers.size(), copy->attribute_buffers.size());
  for (size_t i = 0; i < buffers; ++i) gpubufferCopy(source->attribute_buffers[i], copy->attribute_buffers[i]);
  for (size_t i = 0; i < source->surfaces.size() && i < copy->surfaces.size(); ++i) {
    const Surface* from = source->surfaces[i];
    // Skipping leaves an empty surface in the copy, so later surfaces keep their index.
    if (!from) continue;
    // Must come before the copy: the new surface needs room for the indices, as the copy takes no
    // more than the smaller buffer holds.
    copy->surfaces[i]->Resize(from->triangle_count);
    gpubufferCopy(from->index_buffer, copy->surfaces[i]->index_buffer);
  }
  return copy;
}

// The quad is centred on the origin in the plane z = 0, and the caller owns it. Width 4 and height
// 2 give x from -2 to 2 and y from -1 to 1.
GeometryInformation* geomCreateQuad(float width, float height) {
  const AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS], BuiltinVertexAttributes[VTX_UV0]};
  GeometryInformation* quad = geomCreate(4, 1, 1024, 1, attributes);
  if (!quad) return nullptr;
  Surface* surface = quad->surfaces[0];
  // The corners run top left, top right, bottom right, bottom left. With positive sizes the cross
  // product of a triangle's edges, as geomRebuildNormals takes it, points towards -z.
  surface->AddTriangle(0, 1, 2);
  surface->AddTriangle(0, 2, 3);
  GpuBuffer* coords = quad->attribute_buffers[0];
  GpuBuffer* uvs = quad->attribute_buffers[1];
  // geomCreate can return a geometry whose buffers could not be made, and AddTriangle can refuse,
  // so everything used below is tested here at once.
  if (!coords || !coords->cpu_data || !uvs || !uvs->cpu_data || !quad->header || surface->triangle_count != 2) {
    geomDestroy(quad);  // the buffers' creation logged why
    return nullptr;
  }
  const float w = width * 0.5f;
  const float h = height * 0.5f;
  const float positions[12] = {-w, h, 0.0f, w, h, 0.0f, w, -h, 0.0f, -w, -h, 0.0f};
  // The second coordinate is 0 at the top edge and 1 at the bottom.
  const float uv[8] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
  std::memcpy(coords->cpu_data.get(), positions, sizeof(positions));
  std::memcpy(uvs->cpu_data.get(), uv, sizeof(uv));
  // The flags must be set before geomUpload, which passes over buffers that are not dirty.
  coords->dirty = true;
  uvs->dirty = true;
  geomUpload(quad, 0, 4);
  return quad;
}

// A vertex normal becomes the plain average of the unit normals of its faces, whatever their area.
// The average is not scaled back to length 1: faces along (1,0,0) and (0,1,0) give (0.5,0.5,0),
// about 0.71 long.
void geomRebuildNormals(GeometryInformation* geometry) {
  if (!geometry) return;
  Float3Data normals;
  const Float3Lookup found = find_float3(*geometry, VTX_NORMALS, normals);
  // Found without a buffer means there are no vertices, so both cases end without a log entry.
  // Past this point normals.buffer is not null.
  if (found == Float3Lookup::Absent || (found == Float3Lookup::Found && !normals.buffer)) return;
  Float3Data positions;
  if (!positions_for(__func__, *geometry, positions)) return;
  if (found == Float3Lookup::Unusable) {
    LOG_ERROR("VTXNormals holds no three floats for each of %u vertices: nothing is done", geometry->vertex_count);
    return;
  }

  // Kept between calls; grown only for a larger mesh.
  static std::vector<int32_t> counters;
  const uint32_t vertices = geometry->vertex_count;
  if (counters.size() < vertices) counters.assign(vertices, 0);
  // Clears what an earlier call left behind; assign above runs only when the array has to grow.
  std::fill_n(counters.begin(), vertices, 0);
  for (uint32_t v = 0; v < vertices; ++v) std::fill_n(float3_at(normals, v), 3, 0.0f);

  bool skipped_indices = false;
  for (const Surface* surface : geometry->surfaces) {
    const uint32_t count = readable_triangles(surface);
    if (count == 0) continue;
    const uint32_t* indices = triangle_words(surface);
    for (uint32_t t = 0; t < count; ++t) {
      const uint32_t i[3] = {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
      // These indices address both the vertex data and the counters, so one beyond the count would
      // read and write outside them. The flag gathers such triangles into a single warning after
      // the loops.
      if (i[0] >= vertices || i[1] >= vertices || i[2] >= vertices) {
        skipped_indices = true;
        continue;
      }
      const float* p0 = float3_at(positions, i[0]);
      const float* p1 = float3_at(positions, i[1]);
      const float* p2 = float3_at(positions, i[2]);
      const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
      // The cross product of p1 - p0 and p2 - p0: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1).
      // Reversing the corner order flips the normal.
      const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      // The test below is written as a negation so that a NaN length is rejected too, since
      // comparisons with NaN are false.
      const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A face without area has no direction: one NaN here would darken every pixel
      // lit through the vertices it touches.
      if (!(length > 0.0f) || !std::isfinite(length)) continue;
      for (uint32_t corner : i) {
        float* normal = float3_at(normals, corner);
        for (int k = 0; k < 3; ++k) normal[k] += n[k] / length;
        ++counters[corner];
      }
    }
  }
  if (skipped_indices) LOG_WARNING("Triangles naming vertices beyond the %u vertices were left out", vertices);
  for (uint32_t v = 0; v < vertices; ++v) {
    // A vertex without a counted face keeps the zero normal set above; dividing by its count would
    // produce NaN.
    if (counters[v] == 0) continue;
    const float inverse = 1.0f / static_cast<float>(counters[v]);
    float* normal = float3_at(normals, v);
    for (int k = 0; k < 3; ++k) normal[k] *= inverse;
  }
  normals.buffer->dirty = true;
}

// Scales about the origin, in place. Stored normals are not adjusted, so an uneven scale calls for
// geomRebuildNormals afterwards.
void geomScalePositions(GeometryInformation* geometry, const float scale[3]) {
  if (!geometry) return;
  Float3Data positions;
  if (!positions_for(__func__, *geometry, positions)) return;
  for (uint32_t v = 0; v < geometry->vertex_count; ++v) {
    float* p = float3_at(positions, v);
    for (int k = 0; k < 3; ++k) p[k] *= scale[k];
  }
  if (positions.buffer) positions.buffer->dirty = true;
}

// Writes the minimum x, y, z and then the maximum. Vertices (1,5,0) and (3,2,0) give 1, 2, 0, 3,
// 5, 0. For a null, empty or refused geometry out is left untouched, so callers must initialise
// it.
void geomGetBounds(const GeometryInformation* geometry, float out[6]) {
  if (!geometry || geometry->vertex_count == 0) return;
  Float3Data positions;
  if (!positions_for(__func__, *geometry, positions)) return;
  float bounds[6];
  // Starting from vertex 0 avoids artificial limits, and is valid because an empty geometry has
  // returned already.
  std::copy_n(float3_at(positions, 0), 3, bounds);
  std::copy_n(float3_at(positions, 0), 3, bounds + 3);
  for (uint32_t v = 1; v < geometry->vertex_count; ++v) {
    const float* p = float3_at(positions, v);
    for (int k = 0; k < 3; ++k) {
      if (p[k] < bounds[k]) bounds[k] = p[k];
      if (p[k] > bounds[3 + k]) bounds[3 + k] = p[k];
    }
  }
  std::copy_n(bounds, 6, out);
}

// Joins the source's first surface to the destination's first surface; further source surfaces are
// not read, though the vertices are all taken. Destination attributes without a namesake in the
// source receive no data here.
void geomAppend(GeometryInformation* destination, const GeometryInformation* source) {
  if (!destination || !source) return;
  Float3Data unused;
  if (!positions_for(__func__, *destination, unused) || !positions_for(__func__, *source, unused)) return;
  if (destination->surfaces.empty() || !destination->surfaces[0]) return;

  // The counts are taken before anything changes. When a geometry is appended to itself, the
  // growth and the new vertex count would otherwise alter the source's numbers midway.
  const uint32_t base = destination->vertex_count;
  const uint32_t added = source->vertex_count;
  const Surface* source_surface = source->surfaces.empty() ? nullptr : source->surfaces[0];
  const uint32_t triangles = source_surface ? source_surface->triangle_count : 0;
  Surface* target = destination->surfaces[0];
  if (uint64_t{base} + added > 0xFFFFFFFFull || uint64_t{target->triangle_count} + triangles > 0xFFFFFFFFull) {
    LOG_ERROR("%u vertices and %u triangles cannot be added to %u and %u: nothing is done", added, triangles, base,
              target->triangle_count);
    return;
  }
  // Also refuses a GPU-allocated source surface, which has 0 readable triangles. A missing surface
  // passes with 0 of 0, and then only vertices are appended.
  if (readable_triangles(source_surface) < triangles) {
    LOG_ERROR("The source's first surface holds fewer than its %u triangles: nothing is done", triangles);
    return;
  }

  // Source attribute i goes to destination attribute map[i], matched by name only. The
  // source's data is checked now, before anything changes.
  int32_t map[kAppendMaxAttributes];
  std::fill_n(map, kAppendMaxAttributes, -1);
  const size_t source_attributes = std::min(source->attributes.size(), source->attribute_buffers.size());
  if (source_attributes > kAppendMaxAttributes)
    LOG_WARNING("The source has %zu attributes: those past the first %u are not appended", source_attributes,
                kAppendMaxAttributes);
  for (size_t i = 0; i < std::min<size_t>(source_attributes, kAppendMaxAttributes); ++i) {
    const GpuBuffer* from = source->attribute_buffers[i];
    if (!from) continue;
    // The first match is returned, so source attributes sharing one name are written to the same
    // destination attribute in source order.
    const int32_t j = geomFindAttributeIndex(destination, source->attributes[i].name);
    if (j < 0) continue;
    if (added > 0 &&
        (!from->cpu_data || from->size < uint64_t{added} * attribute_element_size(source->attributes[i]))) {
      LOG_ERROR("Source attribute %s holds no CPU copy of its %u vertices: nothing is done",
                source->attributes[i].name.c_str(), added);
      return;
    }
    map[i] = j;
  }

  if (added > 0) {
    const uint64_t request = last_growth_request(destination->vertex_capacity, base, uint64_t{base} + added);
    // The request may be smaller than the total, so the capacity returned is what gets compared.
    // The cast loses nothing: a request never exceeds the total, which was checked to fit 32 bits.
    if (request && geomReserveVertices(destination, static_cast<uint32_t>(request)) < base + added) {
      LOG_ERROR("The destination cannot grow to %u vertices: nothing is appended", base + added);
      return;
    }
  }
  // Same-named attributes of different layouts share min(source, destination element
  // size) bytes per vertex, so nothing is written past a destination element.
  for (size_t i = 0; i < kAppendMaxAttributes && added > 0; ++i) {
    const int32_t j = map[i];
    if (j < 0 || static_cast<size_t>(j) >= destination->attribute_buffers.size()) continue;
    GpuBuffer* to = destination->attribute_buffers[j];
    // Taken after the growth: appending a geometry to itself reads its grown buffers.
    const GpuBuffer* from = source->attribute_buffers[i];
    const uint64_t from_stride = attribute_element_size(source->attributes[i]);
    const uint64_t to_stride = attribute_element_size(destination->attributes[j]);
    // A 16-byte source element going to a 12-byte one passes on its first 12 bytes; in the other
    // direction the last 4 destination bytes are not written.
    const uint64_t bytes = std::min(from_stride, to_stride);
    if (!to || !to->cpu_data || bytes == 0) continue;
    if (to->size < (uint64_t{base} + added) * to_stride) {
      LOG_ERROR("Attribute %s holds fewer than %u vertices: its data is not appended",
                destination->attributes[j].name.c_str(), base + added);
      continue;
    }
    const uint8_t* read = from->cpu_data.get();
    uint8_t* write = to->cpu_data.get() + uint64_t{base} * to_stride;
    // Equal layouts go over in one block. In a self-append the read ends exactly where the write
    // begins, so the ranges do not overlap as memcpy requires.
    if (from_stride == to_stride) {
      std::memcpy(write, read, uint64_t{added} * bytes);
    } else {
      for (uint32_t v = 0; v < added; ++v) std::memcpy(write + v * to_stride, read + v * from_stride, bytes);
    }
    to->dirty = true;
  }
  destination->vertex_count = base + added;

  if (triangles == 0) return;
  const uint32_t first = target->triangle_count;
  // Without an index buffer the recorded capacity counts for nothing, so the very first request
  // triggers growth.
  const uint64_t capacity = target->index_buffer ? target->triangle_capacity : 0;
  const uint64_t request = last_growth_request(capacity, first, uint64_t{first} + triangles);
  // Resize also sets the count, hence two calls: this one leaves the capacity that one-at-a-time
  // growth would, and the next sets the real count.
  if (request) target->Resize(static_cast<uint32_t>(request));
  target->Resize(first + triangles);
  // Catches a failed allocation as well as a GPU-allocated target, where Resize takes the count
  // but there are no indices to write.
  if (target->triangle_count != first + triangles || readable_triangles(target) < first + triangles) {
    LOG_ERROR("The destination's first surface cannot grow to %u triangles: they are not appended", first + triangles);
    return;
  }
  // Read after the growth, for the same reason as the attributes.
  const uint32_t* read = triangle_words(source_surface);
  auto* write = reinterpret_cast<uint32_t*>(target->index_buffer->cpu_data.get()) + uint64_t{first} * 3;
  // Source indices count from the source's first vertex, which now sits at base: with base 100,
  // index 2 becomes 102.
  for (uint64_t k = 0; k < uint64_t{triangles} * 3; ++k) write[k] = base + read[k];
  target->index_buffer->dirty = true;
}

// Adds the recorded counts, hidden surfaces included, whether or not the index buffers hold that
// many triangles.
int32_t geomGetTriangleCount(const GeometryInformation* geometry) {
  if (!geometry) return 0;
  uint32_t total = 0;
  for (const Surface* surface : geometry->surfaces)
    if (surface) total += surface->triangle_count;
  return static_cast<int32_t>(total);
}

float* vecNormalize3(float out[3], const float v[3]) {
  // Reading all three components first lets out and v be the same array. A zero vector is passed
  // through unchanged; (3,0,4) becomes (0.6,0,0.8).
  const float x = v[0], y = v[1], z = v[2];
  const float length = std::sqrt(x * x + y * y + z * z);
  if (length != 0.0f) {
    const float inverse = 1.0f / length;
    out[0] = x * inverse, out[1] = y * inverse, out[2] = z * inverse;
  } else {
    out[0] = x, out[1] = y, out[2] = z;
  }
  return out;
}

// Returns the length from before the division, so 0 tells the caller that v had no direction and
// was left as it was. A NaN length fails the test too and is returned with v unchanged.
float vecNormalize3InPlace(float v[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length > 0.0f) {
    v[0] /= length, v[1] /= length, v[2] /= length;
  }
  return length;
}
