#pragma once
// TriangleMesh: the small intermediate mesh that the icosphere (and the particle
// renderer's default tetrahedron) is built in, its plain operations, and its conversion
// into a GeometryInformation.
// - Every array belongs to the record and comes from the C allocator; meshDestroy frees
//   them and the record. Users destroy a mesh as soon as its geometry is made.
// - A mesh is unwelded when point count = 3 x triangle count and point 3t + c is corner
//   c of triangle t; its triangle array may then be null, which reads as (3t, 3t + 1,
//   3t + 2).
// - Nothing is shared between calls: any one thread at a time per mesh.
#include <cstdint>

#include "engine/geometry/vertex_attribute.h"

struct GeometryInformation;

struct TriangleMesh {
  float* positions = nullptr;  // 3 floats per point
  int32_t point_count = 0;
  uint32_t* triangles = nullptr;  // 3 point indices per triangle; may be null while unwelded
  int32_t triangle_count = 0;
  float* normals = nullptr;  // 3 floats per point, or null
};

// A mesh with zeroed positions and (for triangle_count > 0) zeroed triangles, no
// normals. Null (logged) for negative counts or when memory runs out.
TriangleMesh* meshCreate(int32_t point_count, int32_t triangle_count);
// Frees the arrays and the record; null is ignored.
void meshDestroy(TriangleMesh* mesh);
// True when the counts are not negative, the arrays their counts need are there and every
// triangle names an existing point; otherwise logs why under func and returns false.
bool meshValidate(const TriangleMesh* mesh, const char* func);
// A copy of positions, triangles and normals (those present); null when memory runs out.
TriangleMesh* meshClone(const TriangleMesh* mesh);
// min x, y, z, max x, y, z of the points; out is left as it is for a mesh without points.
void meshGetBounds(const TriangleMesh* mesh, float out[6]);
void meshScale(TriangleMesh* mesh, float sx, float sy, float sz);
// Per point the sum of the (unnormalised, so area-weighted) normals of the triangles
// that use it, normalised at the end (left as it is when its length is 0). Makes the
// normal array when the mesh has none. False (logged) for an invalid mesh or when
// memory runs out.
bool meshComputeNormals(TriangleMesh* mesh);

// A CPU geometry of the mesh's points and triangles (one surface) with the attributes of
// the list except "VTXUV0", which the mesh cannot fill: positions into "VTXCoords",
// normals into "VTXNormals" (rebuilt from the triangles when the mesh has none), (1, 1,
// 1) into "VTXAlbedo", each where the list has it. Not uploaded; the mesh stays the
// caller's. Null (logged) for an invalid mesh or when geomCreate fails.
GeometryInformation* geomFromTriangleMesh(const AttributeList& attributes, const TriangleMesh* mesh);
