/*
 * Makes a unit sphere by splitting the flat faces of an icosahedron. The mesh passes through two
 * forms: indexed, and unwelded, where the triangle array is null and every three points in a row
 * are a triangle. meshCreateIcoSphere unwelds once, subdivides repeatedly, normalises the points,
 * puts back a trivial index array and lets meshWeld merge the duplicates before normals are
 * computed. Both conversions build their new arrays completely before freeing the old ones, so a
 * failure leaves the mesh as it was.
 */
#include "engine/geometry/icosphere.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/mesh_weld.h"
#include "engine/geometry/triangle_mesh.h"
#include "system/log.h"

namespace {

// Kept at three decimals, as the sphere has always been built from them.
constexpr float kIcosahedronPoints[12][3] = {
    {0.0f, 0.0f, 1.0f},         {0.894f, 0.0f, 0.447f},      {0.276f, 0.851f, 0.447f},   {-0.724f, 0.526f, 0.447f},
    {-0.724f, -0.526f, 0.447f}, {0.276f, -0.851f, 0.447f},   {0.724f, 0.526f, -0.447f},  {-0.276f, 0.851f, -0.447f},
    {-0.894f, 0.0f, -0.447f},   {-0.276f, -0.851f, -0.447f}, {0.724f, -0.526f, -0.447f}, {0.0f, 0.0f, -1.0f},
};
// Counter-clockwise seen from outside.
constexpr uint32_t kIcosahedronTriangles[20][3] = {
    {0, 1, 2},  {0, 2, 3},   {0, 3, 4},   {0, 4, 5}, {0, 5, 1},  {7, 6, 11}, {8, 7, 11},
    {9, 8, 11}, {10, 9, 11}, {6, 10, 11}, {6, 2, 1}, {7, 3, 2},  {8, 4, 3},  {9, 5, 4},
    {10, 1, 5}, {6, 7, 2},   {7, 8, 3},   {8, 9, 4}, {9, 10, 5}, {10, 6, 1},
};

// The weld's epsilon in grid units: a 3100th of the sphere's diameter, far below the
// distance of any two distinct points of eight subdivisions.
constexpr float kIcoSphereWeldEpsilon = 0.01f;

void midpoint(float out[3], const float* a, const float* b) {
  // Swapping a and b gives the same bits, which matters because neighbouring triangles run along
  // their shared edge in opposite directions.
  for (int k = 0; k < 3; ++k) out[k] = 0.5f * a[k] + 0.5f * b[k];
}

}  // namespace

TriangleMesh* meshCreateIcosahedron() {
  TriangleMesh* mesh = meshCreate(12, 20);
  if (!mesh) return nullptr;
  // The rounded coordinates are not exactly of unit length: (0.894, 0, 0.447) measures about
  // 0.9995. meshCreateIcoSphere normalises them later.
  std::memcpy(mesh->positions, kIcosahedronPoints, sizeof(kIcosahedronPoints));
  std::memcpy(mesh->triangles, kIcosahedronTriangles, sizeof(kIcosahedronTriangles));
  return mesh;
}

bool meshUnweld(TriangleMesh* mesh) {
  if (!meshValidate(mesh, __func__)) return false;
  if (!mesh->triangles) return true;
  // The point count is a signed 32-bit number, so 715,827,882 triangles are the most that fit.
  if (int64_t{mesh->triangle_count} * 3 > INT32_MAX) {
    LOG_ERROR("%d triangles have more corners than a mesh can count", mesh->triangle_count);
    return false;
  }
  const size_t corners = static_cast<size_t>(mesh->triangle_count) * 3;
  auto* positions = static_cast<float*>(std::malloc(corners * 3 * sizeof(float)));
  auto* normals = mesh->normals ? static_cast<float*>(std::malloc(corners * 3 * sizeof(float))) : nullptr;
  // malloc may return null for zero bytes, so null counts as a failure only when there are corners
  // to store.
  if ((corners > 0 && !positions) || (corners > 0 && mesh->normals && !normals)) {
    LOG_ERROR("Out of memory for the %zu corners of a mesh", corners);
    std::free(positions);
    std::free(normals);
    return false;
  }
  for (size_t c = 0; c < corners; ++c) {
    // Copies one point of 12 bytes per corner: triangle 1 of the icosahedron, (0, 2, 3), puts
    // points 0, 2 and 3 at corners 3, 4 and 5.
    std::memcpy(positions + 3 * c, mesh->positions + 3 * size_t{mesh->triangles[c]}, 12);
    if (normals) std::memcpy(normals + 3 * c, mesh->normals + 3 * size_t{mesh->triangles[c]}, 12);
  }
  std::free(mesh->positions);
  std::free(mesh->normals);
  std::free(mesh->triangles);
  mesh->positions = positions;
  mesh->normals = normals;
  mesh->triangles = nullptr;
  mesh->point_count = static_cast<int32_t>(corners);
  return true;
}

bool meshSubdivide(TriangleMesh* mesh) {
  if (!meshValidate(mesh, __func__)) return false;
  // The counts alone decide whether the mesh passes as unwelded; from here on its points are read
  // in order and a triangle array is not consulted.
  if (int64_t{mesh->triangle_count} * 3 != mesh->point_count) {
    LOG_ERROR("Only an unwelded mesh can be subdivided (%d points, %d triangles)", mesh->point_count,
              mesh->triangle_count);
    return false;
  }
  const int64_t triangles = int64_t{mesh->triangle_count} * 4;
  if (triangles * 3 > INT32_MAX) {
    LOG_ERROR("%lld triangles have more corners than a mesh can count", static_cast<long long>(triangles));
    return false;
  }
  // Nine floats per new triangle: three corners of three coordinates.
  auto* positions = static_cast<float*>(std::malloc(static_cast<size_t>(triangles) * 9 * sizeof(float)));
  if (triangles > 0 && !positions) {
    LOG_ERROR("Out of memory for %lld subdivided triangles", static_cast<long long>(triangles));
    return false;
  }
  float* out = positions;
  for (int64_t t = 0; t < mesh->triangle_count; ++t) {
    const float* a = mesh->positions + 9 * t;
    const float* b = a + 3;
    const float* c = a + 6;
    float ab[3], bc[3], ac[3];
    midpoint(ab, a, b);
    midpoint(bc, b, c);
    midpoint(ac, a, c);
    // The middle triangle comes first, then the ones at a, b and c. Each lists its corners in the
    // same turning sense as (a, b, c), so the winding survives any number of subdivisions.
    const float* corners[12] = {ab, bc, ac, a, ab, ac, ab, b, bc, ac, bc, c};
    for (const float* corner : corners) {
      std::memcpy(out, corner, 12);
      out += 3;
    }
  }
  // a, b and c pointed into the old positions, so these can go only after the loop.
  std::free(mesh->positions);
  std::free(mesh->triangles);
  std::free(mesh->normals);
  mesh->positions = positions;
  mesh->triangles = nullptr;
  mesh->normals = nullptr;
  mesh->triangle_count = static_cast<int32_t>(triangles);
  mesh->point_count = static_cast<int32_t>(triangles * 3);
  return true;
}

TriangleMesh* meshCreateIcoSphere(int32_t subdivisions) {
  TriangleMesh* mesh = meshCreateIcosahedron();
  if (!mesh || !meshUnweld(mesh)) {
    meshDestroy(mesh);
    return nullptr;
  }
  // Starting from 20 triangles and 60 points, two rounds give 320 triangles and 960 points.
  for (int32_t i = 0; i < subdivisions; ++i) {
    if (!meshSubdivide(mesh)) {
      meshDestroy(mesh);
      return nullptr;
    }
  }
  // Points are pushed out only after the last split, so all splitting happens on flat faces.
  // Coincident points have identical coordinates and therefore stay identical here.
  for (int64_t p = 0; p < mesh->point_count; ++p) vecNormalize3InPlace(mesh->positions + 3 * p);
  const size_t indices = static_cast<size_t>(mesh->triangle_count) * 3;
  mesh->triangles = static_cast<uint32_t*>(std::malloc(indices * sizeof(uint32_t)));
  if (!mesh->triangles) {
    LOG_ERROR("Out of memory for the %d triangles of an icosphere", mesh->triangle_count);
    meshDestroy(mesh);
    return nullptr;
  }
  // Triangle t becomes (3t, 3t + 1, 3t + 2), turning the unwelded mesh back into an indexed one
  // for the weld.
  std::iota(mesh->triangles, mesh->triangles + indices, 0u);
  TriangleMesh* welded = meshWeld(mesh, kIcoSphereWeldEpsilon);
  meshDestroy(mesh);
  // Normals come after the weld, when the triangles around a point share it; on the unwelded mesh
  // no two triangles have a point in common.
  if (!welded || !meshComputeNormals(welded)) {
    meshDestroy(welded);
    return nullptr;
  }
  return welded;
}
