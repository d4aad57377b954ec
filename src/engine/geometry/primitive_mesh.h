#pragma once
// The primitive renderer's meshes as a geometry function over plain values: the twelve
// primitive types with their generators and arguments, the reduced level 1, the two
// process-wide caches of the costly meshes and the common post-processing.
// - geomBuildPrimitiveMesh always returns a new CPU geometry owned by the caller (an
//   empty one when its generator refused the counts); it does not upload.
// - PrimitiveCubeCache and PrimitiveIcoSphereCache hold one geometry per key from its
//   first use to the end of the process: never pruned, never destroyed, never drawn.
//   Every use takes a clone and scales it.
// - Main thread only (the caches are not locked).
#include <cstdint>
#include <unordered_map>

#include "engine/geometry/geometry.h"
#include "engine/geometry/procedural_mesh.h"

enum PrimitiveType : int32_t {
  PRIMITIVE_TORUS = 0,
  PRIMITIVE_CUBE = 1,
  PRIMITIVE_CUBE_SPLIT_FACES = 2,
  PRIMITIVE_SPHERE = 3,
  PRIMITIVE_PLANE_XY = 4,
  PRIMITIVE_DOUBLESIDED_PLANE_XY = 5,
  PRIMITIVE_PLANE_XZ = 6,
  PRIMITIVE_DOUBLESIDED_PLANE_XZ = 7,
  PRIMITIVE_TRIANGLE_CLOUD = 8,
  PRIMITIVE_ICOSPHERE = 9,
  PRIMITIVE_INFINITE_GROUND_PLANE = 10,
  PRIMITIVE_CUBE_Z_SEPARATE = 11,
};
inline constexpr int32_t kPrimitiveTypeCount = 12;
// The choice texts of the primitive renderer's "type", in type order.
extern const char* const PrimitiveTypeNames[kPrimitiveTypeCount];

// What a build reads: the primitive renderer's variables as plain values (the switches
// are on when the variable is above 0.5). Defaults are the renderer's.
struct PrimitiveMeshSettings {
  int32_t type = PRIMITIVE_TORUS;  // any value outside 0..11 builds as PRIMITIVE_SPHERE
  float subdivisions1 = 10.0f;     // "subdivisions 1": clamped, then truncated
  float subdivisions2 = 10.0f;     // "subdivisions 2"
  float radius1 = 10.0f;           // "radius 1"
  float radius2 = 10.0f;           // "radius 2"
  float bevel = 0.01f;             // "bevel size"
  float translation[3] = {0.0f, 0.0f, 0.0f};
  float dimensions[3] = {1.0f, 1.0f, 1.0f};
  bool flip_faces = false;
  bool output_albedo = true;
  bool output_uv0 = true;
  bool output_normal = true;
  bool output_custom0 = false;
};

// The range a type holds "subdivisions 1" (which 1) or "subdivisions 2" (which 2) to
// before truncating it; `used` is false where the type does not read the variable, and
// high is INT32_MAX where the type sets no upper bound (what its generator cannot hold
// it refuses). A type outside 0..11 has the bounds of PRIMITIVE_SPHERE.
struct PrimitiveCountBounds {
  bool used = false;
  int32_t low = 1;
  int32_t high = INT32_MAX;
};
PrimitiveCountBounds primitiveSubdivisionBounds(int32_t type, int32_t which);

// "VTXCoords", then "VTXAlbedo", "VTXUV0", "VTXNormals", "VTXCustom0" as switched on.
AttributeList primitiveAttributeList(const PrimitiveMeshSettings& settings);
// OR of 1 << builtin id over the list.
uint64_t primitiveAttributeMask(const AttributeList& attributes);

// Which generator a build calls and with what: the type table after the clamps,
// truncations and the level-1 reduction.
enum class PrimitiveGenerator : int32_t {
  Torus,           // count1 ring segments, count2 tube segments, radius1, radius2
  CachedCube,      // PrimitiveCubeCache entry of count1 subdivisions, scaled by size
  BeveledCube,     // size, bevel, count1
  CubeSplitFaces,  // size, count1
  Plane,           // size, count1, double_sided, xz
  TriangleCloud,   // size (the cloud's extent), radius2 (the triangle size), count1
  CachedIcoSphere, // PrimitiveIcoSphereCache entry of level count1, scaled by size
  GroundPlane,     // size (the outer half-size)
  CubeZSeparate,   // size, count1, count2 (Z subdivisions)
};
struct PrimitiveRecipe {
  PrimitiveGenerator generator = PrimitiveGenerator::CubeSplitFaces;
  int32_t count1 = 1;
  int32_t count2 = 1;
  float size = 0.0f;  // 2 x radius1, or max(radius1, 0) for the ground plane
  float radius1 = 0.0f;
  float radius2 = 0.0f;
  float bevel = 0.0f;
  bool double_sided = false;
  int32_t xz = 0;
};
PrimitiveRecipe primitiveRecipe(const PrimitiveMeshSettings& settings, int32_t level);

// The mesh of level 0 (full) or 1 (reduced; any level other than 0 counts as 1): the type's generator, then every position
// p becomes (p + translation) x dimensions, with the winding of every triangle reversed
// in between when flip_faces is set. Normals, UVs and colours are left as generated.
// With `refusal`, a generator that leaves the mesh empty says why there instead of in
// the log.
GeometryInformation* geomBuildPrimitiveMesh(const PrimitiveMeshSettings& settings, int32_t level,
                                            MeshRefusal* refusal = nullptr);

// Welded cubes of edge 1, keyed by (attribute mask << 20) | subdivisions.
struct PrimitiveCubeCache {
  static uint64_t Key(uint64_t attribute_mask, int32_t subdivisions);
  // The cached cube (made on the first use of its key); null when it cannot be made, in
  // which case nothing is kept and a later use tries again.
  static const GeometryInformation* Get(const AttributeList& attributes, int32_t subdivisions,
                                        MeshRefusal* refusal = nullptr);
  static const std::unordered_map<uint64_t, GeometryInformation*>& Entries();
};

// Unit icospheres, keyed by the low 32 bits of (attribute mask << 20) | level. Their
// geometries carry no "VTXUV0" (the sphere cannot fill it), while the key keeps the mask
// that was asked for.
struct PrimitiveIcoSphereCache {
  static uint32_t Key(uint64_t attribute_mask, int32_t level);
  static const GeometryInformation* Get(const AttributeList& attributes, int32_t level);
  static const std::unordered_map<uint32_t, GeometryInformation*>& Entries();
};
