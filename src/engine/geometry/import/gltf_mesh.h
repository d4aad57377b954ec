#pragma once
// The geometry of one mesh of a parsed glTF file, in this system's conventions.
// - One surface per distinct material of the mesh's primitives, in first-use order (a
//   primitive without material counts as one more material; a mesh without primitives
//   gets one surface), named after the material or "<unnamed>", colour (1, 1, 1).
// - Attributes: "VTXNormals", "VTXCoords", then "VTXAlbedo" and "VTXUV0" when a
//   primitive has colours or texture coordinates, then for a skinned mesh (joints)
//   "VTXBonesWeights" and the bind-pose copies "VTXCoordsCopy" and "VTXNormalsCopy"
//   that skinning reads; the copies are custom attributes (id 8), found by name.
// - Primitives follow one another in the vertex range. Triangle lists are read as they
//   are, strips and fans become lists, a primitive without indices takes its vertices in
//   order; points and lines are skipped with a warning.
// - The Y axis is mirrored. For a file without animations the winding is reversed and
//   normals are mirrored to (nx, -ny, nz), so they agree with the new winding; a file
//   with animations keeps the file's winding and normals (its skins mirror instead).
//   Normals are rebuilt from the triangles when no primitive has any.
// - A mesh of 64 or more surfaces is refused with an error: the geometry header holds
//   64 surface counts.
// The file must come from gltfp::parse_file (validated). Main thread only.
#include <cstddef>

#include "engine/geometry/geometry.h"

namespace gltfp {
struct Document;
}

struct GltfMeshGeometry {
  GeometryInformation* geometry = nullptr;  // the caller's; null when refused (logged)
  bool skinned = false;                     // the mesh has joints: the copies are filled
};

// Whether gltf_build_mesh_geometry would make a geometry of mesh `index` (by the same
// rule: fewer than kGeometryMaxSurfaces surfaces, a vertex total in 32 bits), without
// building or logging anything: the scene loader names renderers after what the
// importer would make.
bool gltf_mesh_importable(const gltfp::Document& file, size_t index);
// Builds and uploads mesh `index` of the file.
GltfMeshGeometry gltf_build_mesh_geometry(const gltfp::Document& file, size_t index);
