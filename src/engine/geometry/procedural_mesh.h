#pragma once
// The built-in meshes, generated on the CPU: torus, cubes (split faces, welded, welded
// with its own Z subdivision, bevelled), planes, the infinite ground plane and the
// triangle cloud.
// - Each returns a new geometry with one surface (two for a double-sided plane), the
//   attributes it was given (the ground plane and the cloud use fixed lists), card count
//   1, creation value 1024, its CPU copies filled and every buffer flagged modified. They
//   do not upload: the caller calls geomUpload when it needs the mesh on the GPU, and
//   destroys it with geomDestroy.
// - "VTXCoords" is always written, "VTXAlbedo" as (1, 1, 1), "VTXUV0" and "VTXNormals"
//   as each generator says, each only when the list has it; any other attribute keeps
//   its zeros. Unless a generator says otherwise (b - a) x (c - a) of every triangle
//   points out of the solid.
// - Counts are computed in 64 bits. A count argument below 1, a vertex or triangle
//   count past 32 bits, a buffer of 4 GiB or more, or storage that cannot be had logs
//   one error and gives an empty geometry: no vertices, surfaces without triangles, the
//   same attribute list; never a wrapped count. (The primitive renderer clamps its
//   counts to at least 1, and the torus's to at least 3, before calling.)
// - A caller that names itself in that line (which component, which values asked) passes
//   a MeshRefusal: the generator then fills it in place of logging, and the caller logs.
// - Main thread only: the triangle cloud keeps its generator words in globals (reseeded
//   by every call), and geomRebuildNormals keeps a scratch array.
#include <cstdint>
#include <string>

#include "engine/geometry/geometry.h"

// Why a generator left its mesh empty, for a caller that reports it in its own words.
struct MeshRefusal {
  bool refused = false;
  // The counts were past what a mesh can hold; otherwise a count was below 1 or the
  // storage could not be had.
  bool out_of_range = false;
  // Lower case, without the consequence:
  // "4611686014132420609 vertices and 9223372028264841218 triangles cannot be held".
  std::string reason;
};

// True when any attribute of the geometry carries that builtin id (a custom attribute
// carries VTX_CUSTOM_ATTRIBUTE). False for null.
bool geomHasAttribute(const GeometryInformation* geometry, int32_t builtin_id);

// N x M vertices (ring i, tube step j at i M + j) and 2 N M triangles. The seam is not
// duplicated; normals point from the tube's centre circle, UVs are (j / M, i / N).
GeometryInformation* geomCreateTorus(const AttributeList& attributes, float radius1, float radius2,
                                     int32_t ring_segments, int32_t tube_segments, MeshRefusal* refusal = nullptr);
// Six faces of (n + 1)^2 vertices each that share none, 12 n^2 triangles; UVs are the
// rotated (x, y) in world units; flat normals (rebuilt).
GeometryInformation* geomCreateCubeSplitFaces(const AttributeList& attributes, float size, int32_t subdivisions,
                                              MeshRefusal* refusal = nullptr);
// The welded cube: one vertex per surface point of the integer lattice 0..n (6 n^2 + 2),
// 12 n^2 triangles; UVs the XY projection in 0..1; rounded normals (rebuilt).
GeometryInformation* geomCreateCube(const AttributeList& attributes, float size, int32_t subdivisions,
                                    MeshRefusal* refusal = nullptr);
// As the welded cube with nz steps along Z: 2 n^2 + 4 n nz + 2 vertices, 4 n^2 + 8 n nz
// triangles.
GeometryInformation* geomCreateCubeZSeparate(const AttributeList& attributes, float size, int32_t subdivisions,
                                             int32_t z_subdivisions, MeshRefusal* refusal = nullptr);
// Six faces shrunk by the bevel (clamped to 0..1) and joined by twelve edge strips and
// eight corner triangles: 6 (n + 1)^2 vertices, 12 n^2 + 24 n + 8 triangles. The face
// normals are rebuilt before the strips are added, so the strips blend them.
GeometryInformation* geomCreateBeveledCube(const AttributeList& attributes, float size, float bevel,
                                           int32_t subdivisions, MeshRefusal* refusal = nullptr);
// (n + 1)^2 vertices and 2 n^2 triangles per surface; xz 0 the XY plane (normal -z), 1
// the XZ plane (normal +y). A double-sided plane has a second surface with the same
// vertices wound the other way.
GeometryInformation* geomCreatePlane(const AttributeList& attributes, float size, int32_t subdivisions,
                                     bool double_sided, int32_t xz, MeshRefusal* refusal = nullptr);
// A square ring between half-sizes 1 and x at y = 0 ("VTXCoords", "VTXNormals",
// "VTXAlbedo"; 8 vertices, 8 triangles). For x above 1 the triangles turn clockwise seen
// from +y, against the stored normals; the renderer's material draws it accordingly.
GeometryInformation* geomCreateInfiniteGroundPlane(float x, MeshRefusal* refusal = nullptr);
// count triangles of side triangle_size, turned at random and placed within radius of
// the origin ("VTXCoords", "VTXNormals"; 3 count vertices). The generator is reseeded
// on every call, so equal arguments give the same cloud. Normals are not normalised
// (length size^2) and the triangles wind clockwise against them.
GeometryInformation* geomCreateTriangleCloud(float radius, float triangle_size, int32_t count,
                                             MeshRefusal* refusal = nullptr);
