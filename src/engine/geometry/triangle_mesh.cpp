/*
 * Builds and reworks a small CPU mesh held in plain arrays, then turns it into an engine geometry
 * with one surface. A mesh starts in meshCreate or meshClone, is filled by its user, may be scaled
 * or given normals, and ends in geomFromTriangleMesh, which copies the data, so the mesh must
 * still be destroyed afterwards. The normal and conversion loops index without checks of their own
 * and therefore run meshValidate first. Both read triangles through one helper, so a mesh without
 * an index array takes the same path as an indexed one.
 */
#include "engine/geometry/triangle_mesh.h"

#include <cstdlib>
#include <cstring>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "system/log.h"

namespace {

// Corner c of triangle t; the identity while an unwelded mesh has no triangle array.
uint32_t corner(const TriangleMesh& mesh, int64_t t, int c) {
  // Without an array, corner 2 of triangle 4 is point 3 x 4 + 2 = 14.
  return mesh.triangles ? mesh.triangles[3 * t + c] : static_cast<uint32_t>(3 * t + c);
}

// A zeroed C array of count elements; null for none. ok turns false when memory runs out.
template <typename T>
T* zeroed_array(int64_t count, bool& ok) {
  // An empty array is null but leaves ok alone, so callers must test ok, not the pointer, to tell
  // no elements from no memory.
  if (count <= 0) return nullptr;
  T* array = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
  if (!array) ok = false;
  return array;
}

template <typename T>
T* copied_array(const T* from, int64_t count, bool& ok) {
  // A missing source array is not a failure: the copy stays null as well, which keeps an unwelded
  // mesh unindexed and a mesh without normals without them.
  if (!from) return nullptr;
  T* array = zeroed_array<T>(count, ok);
  if (array) std::memcpy(array, from, static_cast<size_t>(count) * sizeof(T));
  return array;
}

// The three-float column of a builtin attribute in a new geometry, or null when the
// geometry lacks it or gives it another layout. stride is in floats.
float* float3_column(GeometryInformation* geometry, int32_t builtin, uint32_t& stride) {
  const int32_t slot = geometry->builtin_slots[builtin];
  if (slot < 0 || geometry->vertex_count == 0) return nullptr;
  const VertexAttribute& attribute = geometry->attributes[slot];
  // More than three components are accepted, as callers write the first three floats and step by
  // stride: a 4-float attribute gives 16 / 4 = 4, and its fourth float is left as it was.
  if (attribute.component_type != 0 || attribute.component_count < 3) return nullptr;
  GpuBuffer* buffer = geometry->attribute_buffers[slot];
  if (!buffer) return nullptr;
  // Set here because callers write through the returned pointer and do not touch the buffer record
  // again.
  buffer->dirty = true;
  stride = attribute_element_size(attribute) / 4;
  return static_cast<float*>(geomGetAttributeData(geometry, builtin, 0));
}

}  // namespace

TriangleMesh* meshCreate(int32_t point_count, int32_t triangle_count) {
  if (point_count < 0 || triangle_count < 0) {
    LOG_ERROR("A mesh cannot have %d points and %d triangles", point_count, triangle_count);
    return nullptr;
  }
  auto* mesh = new TriangleMesh;
  bool ok = true;
  // Widened before multiplying: 800,000,000 points need 2,400,000,000 floats, which an int32_t
  // cannot hold.
  mesh->positions = zeroed_array<float>(int64_t{point_count} * 3, ok);
  mesh->triangles = zeroed_array<uint32_t>(int64_t{triangle_count} * 3, ok);
  mesh->point_count = point_count;
  mesh->triangle_count = triangle_count;
  // One flag covers both allocations. If just one failed, meshDestroy frees the other, and the
  // null one does no harm.
  if (!ok) {
    LOG_ERROR("Out of memory for a mesh of %d points and %d triangles", point_count, triangle_count);
    meshDestroy(mesh);
    return nullptr;
  }
  return mesh;
}

void meshDestroy(TriangleMesh* mesh) {
  if (!mesh) return;
  // The arrays are calloc memory and the record comes from new, so each must go back its own way;
  // free ignores null arrays.
  std::free(mesh->positions);
  std::free(mesh->triangles);
  std::free(mesh->normals);
  delete mesh;
}

bool meshValidate(const TriangleMesh* mesh, const char* func) {
  if (!mesh) {
    LOG_ERROR_AT(func, "No mesh");
    return false;
  }
  if (mesh->point_count < 0 || mesh->triangle_count < 0) {
    LOG_ERROR_AT(func, "A mesh cannot have %d points and %d triangles", mesh->point_count, mesh->triangle_count);
    return false;
  }
  if (mesh->point_count > 0 && !mesh->positions) {
    LOG_ERROR_AT(func, "The mesh's %d points have no positions", mesh->point_count);
    return false;
  }
  // Without indices the points must match the triangles exactly, so 4 triangles need 12 points.
  // With no triangles, any number of points passes.
  if (!mesh->triangles) {
    if (mesh->triangle_count == 0 || int64_t{mesh->triangle_count} * 3 == mesh->point_count) return true;
    LOG_ERROR_AT(func, "The mesh's %d triangles have no indices", mesh->triangle_count);
    return false;
  }
  const int64_t indices = int64_t{mesh->triangle_count} * 3;
  for (int64_t i = 0; i < indices; ++i) {
    // Indices run from 0 to point_count - 1, so one equal to the count already fails, and with no
    // points every index does. The cast cannot wrap, as negative counts were turned away above.
    if (mesh->triangles[i] >= static_cast<uint32_t>(mesh->point_count)) {
      LOG_ERROR_AT(func, "Triangle %lld names point %u of %d", static_cast<long long>(i / 3), mesh->triangles[i],
                   mesh->point_count);
      return false;
    }
  }
  return true;
}

TriangleMesh* meshClone(const TriangleMesh* mesh) {
  if (!mesh) return nullptr;
  auto* copy = new TriangleMesh;
  bool ok = true;
  copy->point_count = mesh->point_count;
  copy->triangle_count = mesh->triangle_count;
  // No validation runs here, so the counts must describe the source's arrays: the copy reads that
  // many elements from each array present.
  copy->positions = copied_array(mesh->positions, int64_t{mesh->point_count} * 3, ok);
  copy->triangles = copied_array(mesh->triangles, int64_t{mesh->triangle_count} * 3, ok);
  copy->normals = copied_array(mesh->normals, int64_t{mesh->point_count} * 3, ok);
  if (!ok) {
    LOG_ERROR("Out of memory for a copy of a mesh of %d points", mesh->point_count);
    meshDestroy(copy);
    return nullptr;
  }
  return copy;
}

void meshGetBounds(const TriangleMesh* mesh, float out[6]) {
  if (!mesh || mesh->point_count <= 0 || !mesh->positions) return;
  float bounds[6];
  // Both corners start at the first point rather than at zero, which would pull the origin into
  // the box: points at x = 2 and x = 5 give 2 to 5, not 0 to 5.
  for (int k = 0; k < 3; ++k) bounds[k] = bounds[3 + k] = mesh->positions[k];
  for (int64_t i = 1; i < mesh->point_count; ++i) {
    const float* p = mesh->positions + 3 * i;
    for (int k = 0; k < 3; ++k) {
      if (p[k] < bounds[k]) bounds[k] = p[k];
      if (p[k] > bounds[3 + k]) bounds[3 + k] = p[k];
    }
  }
  std::memcpy(out, bounds, sizeof(bounds));
}

// Scales about the origin, in place. Existing normals are not touched, so after an uneven scale
// meshComputeNormals must run again for them to fit the new shape.
void meshScale(TriangleMesh* mesh, float sx, float sy, float sz) {
  if (!mesh || !mesh->positions) return;
  for (int64_t i = 0; i < mesh->point_count; ++i) {
    float* p = mesh->positions + 3 * i;
    p[0] *= sx, p[1] *= sy, p[2] *= sz;
  }
}

bool meshComputeNormals(TriangleMesh* mesh) {
  // Comes before any change, so an invalid mesh keeps the normals it had.
  if (!meshValidate(mesh, __func__)) return false;
  const int64_t floats = int64_t{mesh->point_count} * 3;
  if (!mesh->normals) {
    bool ok = true;
    mesh->normals = zeroed_array<float>(floats, ok);
    // A mesh without points gets a null array with ok still true and goes on to succeed.
    // Validation ensures that it has no triangles, so nothing is written through the null.
    if (!ok) {
      LOG_ERROR("Out of memory for the normals of %d points", mesh->point_count);
      return false;
    }
  } else if (floats > 0) {
    // The loop below adds to what is there, so without this a second call would mix the old
    // normals into the new sums.
    std::memset(mesh->normals, 0, static_cast<size_t>(floats) * sizeof(float));
  }
  const float* positions = mesh->positions;
  for (int64_t t = 0; t < mesh->triangle_count; ++t) {
    const uint32_t i[3] = {corner(*mesh, t, 0), corner(*mesh, t, 1), corner(*mesh, t, 2)};
    // Corner c gets (p[c+1] - p[c]) x (p[c+2] - p[c]): unnormalised, so larger
    // triangles weigh more.
    for (int c = 0; c < 3; ++c) {
      // Each corner yields the same vector apart from rounding, as long as twice the triangle's
      // area. Points (0, 0, 0), (1, 0, 0), (0, 1, 0) add (0, 0, 1) at all three; swapping two
      // corners flips the sign, and a triangle with no area adds nothing.
      const float* p0 = positions + 3 * uint64_t{i[c]};
      const float* p1 = positions + 3 * uint64_t{i[(c + 1) % 3]};
      const float* p2 = positions + 3 * uint64_t{i[(c + 2) % 3]};
      const float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      const float b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
      float* n = mesh->normals + 3 * uint64_t{i[c]};
      n[0] += a[1] * b[2] - a[2] * b[1];
      n[1] += a[2] * b[0] - a[0] * b[2];
      n[2] += a[0] * b[1] - a[1] * b[0];
    }
  }
  // Must wait until all triangles are summed, since normalising earlier would lose the area
  // weights.
  for (int64_t p = 0; p < mesh->point_count; ++p) vecNormalize3InPlace(mesh->normals + 3 * p);
  return true;
}

GeometryInformation* geomFromTriangleMesh(const AttributeList& attributes, const TriangleMesh* mesh) {
  if (!meshValidate(mesh, __func__)) return nullptr;
  AttributeList kept;
  // Filters by id, not by name.
  for (const VertexAttribute& attribute : attributes)
    if (attribute.builtin_id != VTX_UV0) kept.push_back(attribute);
  GeometryInformation* geometry = geomCreate(static_cast<uint32_t>(mesh->point_count), 1, 1024, 1, kept);
  if (!geometry) return nullptr;

  uint32_t stride = 0;
  // The column steps by stride floats while the mesh steps by 3; 12 is the bytes of three floats.
  // stride is only set when a column is returned, so it is used only inside the if.
  if (float* coords = float3_column(geometry, VTX_COORDS, stride))
    for (int64_t p = 0; p < mesh->point_count; ++p) std::memcpy(coords + p * stride, mesh->positions + 3 * p, 12);
  if (mesh->normals)
    if (float* normals = float3_column(geometry, VTX_NORMALS, stride))
      for (int64_t p = 0; p < mesh->point_count; ++p) std::memcpy(normals + p * stride, mesh->normals + 3 * p, 12);
  if (float* albedo = float3_column(geometry, VTX_ALBEDO, stride))
    for (int64_t p = 0; p < mesh->point_count; ++p) std::fill_n(albedo + p * stride, 3, 1.0f);

  Surface* surface = geometry->surfaces[0];
  for (int64_t t = 0; t < mesh->triangle_count; ++t)
    surface->AddTriangle(corner(*mesh, t, 0), corner(*mesh, t, 1), corner(*mesh, t, 2));
  // The loop does not check each AddTriangle call; comparing the totals afterwards catches a
  // surface that took fewer, and the whole geometry is then dropped rather than returned
  // incomplete.
  if (surface->triangle_count != static_cast<uint32_t>(mesh->triangle_count)) {
    LOG_ERROR("The surface cannot hold the mesh's %d triangles", mesh->triangle_count);
    geomDestroy(geometry);
    return nullptr;
  }
  // Has to follow the loop above, as the normals are derived from the surface's triangles.
  if (!mesh->normals) geomRebuildNormals(geometry);
  return geometry;
}
