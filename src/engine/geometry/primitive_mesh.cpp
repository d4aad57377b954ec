/*
 * Builds the mesh of a primitive type from plain settings. primitiveRecipe turns the settings and
 * level into a generator choice with clamped counts, generate runs that generator, and
 * post_process then translates, flips and scales the result. The cached cube and icosphere types
 * take a detour: a process-wide map supplies a shared mesh, and only a clone of it is scaled and
 * handed on. A generator that yields nothing is replaced by an empty mesh, so later steps test the
 * vertex count before touching positions.
 */
#include "engine/geometry/primitive_mesh.h"

#include <algorithm>
#include <utility>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/icosphere.h"
#include "engine/geometry/triangle_mesh.h"

// Indexed by PrimitiveType, so the order must follow the enum. An extra text does not compile, but
// a missing one would leave a null pointer at the end.
const char* const PrimitiveTypeNames[kPrimitiveTypeCount] = {
    "Torus",
    "Cube",
    "Cube with Split Faces",
    "Sphere",
    "Plane XY",
    "Doublesided Plane XY",
    "Plane XZ",
    "Doublesided Plane XZ",
    "Triangle Cloud",
    "IcoSphere",
    "Infinite Ground Plane",
    "Cube (Z-Axis Separate Subdivision)",
};

namespace {

// Must stay below 2^20, because PrimitiveCubeCache::Key keeps the subdivisions in the 20 bits
// under the attribute mask.
constexpr int32_t kMaxCubeSubdivisions = 5000;
constexpr int32_t kMaxIcoSphereLevel = 8;

// The clamps come before truncation, and a NaN variable takes the lower bound.
float at_least(float value, float low) { return value > low ? value : low; }
float clamped(float value, float low, float high) { return value > low ? (value < high ? value : high) : low; }

// Truncation toward zero into 32 bits; values beyond the range saturate (NaN gives 0).
int32_t truncated(float value) {
  // Only NaN differs from itself. It has to be caught here, as converting a NaN or an out-of-range
  // float to an integer is undefined.
  if (!(value == value)) return 0;
  // INT32_MAX has no exact float and rounds up to 2^31, so a variable clamped to an INT32_MAX
  // bound arrives as exactly 2147483648 and is brought back here.
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::unordered_map<uint64_t, GeometryInformation*>& cube_entries() {
  // Never destroyed: the cached geometries live as long as the process.
  static auto* entries = new std::unordered_map<uint64_t, GeometryInformation*>();
  return *entries;
}

std::unordered_map<uint32_t, GeometryInformation*>& icosphere_entries() {
  static auto* entries = new std::unordered_map<uint32_t, GeometryInformation*>();
  return *entries;
}

// A geometry worth keeping: made, and not left empty by a refused count.
GeometryInformation* keepable(GeometryInformation* geometry) {
  // Takes over the geometry: it is either returned or destroyed, so the caller must use only the
  // returned pointer.
  if (geometry && geometry->vertex_count > 0) return geometry;
  geomDestroy(geometry);
  return nullptr;
}

GeometryInformation* empty_mesh(const AttributeList& attributes) { return geomCreate(0, 1, 1024, 1, attributes); }

// A clone of a cached unit mesh with every position times `scale`.
GeometryInformation* scaled_clone(const GeometryInformation* cached, const AttributeList& attributes, float scale) {
  // The cached mesh is shared by later builds, so the scale must go to the clone. With radius1 =
  // 10 the cube of edge 1 is scaled by 20.
  GeometryInformation* clone = cached ? geomClone(cached) : nullptr;
  if (!clone) return empty_mesh(attributes);
  const float factors[3] = {scale, scale, scale};
  geomScalePositions(clone, factors);
  return clone;
}

// The triangle cloud and the ground plane choose their own attributes, so the output switches do
// not reach them.
GeometryInformation* generate(const PrimitiveRecipe& r, const AttributeList& attributes, MeshRefusal* refusal) {
  switch (r.generator) {
    case PrimitiveGenerator::Torus:
      return geomCreateTorus(attributes, r.radius1, r.radius2, r.count1, r.count2, refusal);
    case PrimitiveGenerator::CachedCube:
      return scaled_clone(PrimitiveCubeCache::Get(attributes, r.count1, refusal), attributes, r.size);
    case PrimitiveGenerator::BeveledCube:
      return geomCreateBeveledCube(attributes, r.size, r.bevel, r.count1, refusal);
    case PrimitiveGenerator::CubeSplitFaces:
      return geomCreateCubeSplitFaces(attributes, r.size, r.count1, refusal);
    case PrimitiveGenerator::Plane:
      return geomCreatePlane(attributes, r.size, r.count1, r.double_sided, r.xz, refusal);
    case PrimitiveGenerator::TriangleCloud:
      return geomCreateTriangleCloud(r.size, r.radius2, r.count1, refusal);
    case PrimitiveGenerator::CachedIcoSphere:
      // This cache takes no refusal, so a sphere that cannot be made leaves the caller's refusal
      // untouched.
      return scaled_clone(PrimitiveIcoSphereCache::Get(attributes, r.count1), attributes, r.size);
    case PrimitiveGenerator::GroundPlane:
      return geomCreateInfiniteGroundPlane(r.size, refusal);
    case PrimitiveGenerator::CubeZSeparate:
      return geomCreateCubeZSeparate(attributes, r.size, r.count1, r.count2, refusal);
  }
  return nullptr;
}

// (p + translation), the windings flipped when asked, then times dimensions.
void post_process(GeometryInformation* geometry, const PrimitiveMeshSettings& s) {
  // Translation comes before scaling: p = 1 with translation 2 and dimension 3 gives 9, not 5.
  if (geometry->vertex_count > 0) {
    auto* positions = static_cast<float*>(geomGetAttributeData(geometry, VTX_COORDS, 0));
    if (positions) {
      for (uint64_t v = 0; v < geometry->vertex_count; ++v)
        for (int k = 0; k < 3; ++k) positions[3 * v + k] += s.translation[k];
      // The positions were written straight through the CPU pointer, so the buffer has to be
      // flagged as modified by hand.
      geometry->attribute_buffers[geometry->builtin_slots[VTX_COORDS]]->dirty = true;
    }
  }
  if (s.flip_faces) {
    // Both surfaces of a double-sided plane are flipped, so they still face opposite ways.
    for (Surface* surface : geometry->surfaces) {
      GpuBuffer* indices = surface->index_buffer;
      if (surface->triangle_count == 0 || !indices || !indices->cpu_data) continue;
      auto* words = reinterpret_cast<uint32_t*>(indices->cpu_data.get());
      // A triangle is three 32-bit indices, 12 bytes. The buffer may have room for more triangles
      // than the surface uses, and the smaller count keeps the swaps inside both.
      const uint64_t count = std::min<uint64_t>(surface->triangle_count, indices->size / 12);
      // Swapping the outer indices turns (a, b, c) into (c, b, a), which reverses the winding.
      for (uint64_t t = 0; t < count; ++t) std::swap(words[3 * t], words[3 * t + 2]);
      indices->dirty = true;
    }
  }
  if (geometry->vertex_count > 0) geomScalePositions(geometry, s.dimensions);
}

}  // namespace

AttributeList primitiveAttributeList(const PrimitiveMeshSettings& settings) {
  // Positions are not optional, since post_process moves and scales them.
  AttributeList attributes = {BuiltinVertexAttributes[VTX_COORDS]};
  if (settings.output_albedo) attributes.push_back(BuiltinVertexAttributes[VTX_ALBEDO]);
  if (settings.output_uv0) attributes.push_back(BuiltinVertexAttributes[VTX_UV0]);
  if (settings.output_normal) attributes.push_back(BuiltinVertexAttributes[VTX_NORMALS]);
  if (settings.output_custom0) attributes.push_back(BuiltinVertexAttributes[VTX_CUSTOM0]);
  return attributes;
}

uint64_t primitiveAttributeMask(const AttributeList& attributes) {
  uint64_t mask = 0;
  // Ids outside 0 to 63 are skipped, because a shift by a negative amount or by 64 and more is
  // undefined. Lists that differ only in such attributes get the same mask. Ids 0 and 3 give 9.
  for (const VertexAttribute& attribute : attributes)
    if (attribute.builtin_id >= 0 && attribute.builtin_id < 64) mask |= uint64_t{1} << attribute.builtin_id;
  return mask;
}

PrimitiveCountBounds primitiveSubdivisionBounds(int32_t type, int32_t which) {
  if (type < 0 || type >= kPrimitiveTypeCount) type = PRIMITIVE_SPHERE;
  PrimitiveCountBounds b;
  switch (type) {
    case PRIMITIVE_TORUS:
      // Three is the fewest segments that close a ring with an area; the reduced level in
      // primitiveRecipe keeps the same floor.
      b = {true, 3, INT32_MAX};
      break;
    case PRIMITIVE_CUBE:
    case PRIMITIVE_CUBE_SPLIT_FACES:
      b = {which == 1, 1, kMaxCubeSubdivisions};
      break;
    case PRIMITIVE_ICOSPHERE:
      b = {which == 1, 0, kMaxIcoSphereLevel};
      break;
    case PRIMITIVE_INFINITE_GROUND_PLANE:
      // The ground plane reads neither variable, so these bounds are only placeholders.
      b = {false, 1, INT32_MAX};
      break;
    case PRIMITIVE_CUBE_Z_SEPARATE:
      b = {true, 1, INT32_MAX};
      break;
    default:  // the planes, the triangle cloud and "Sphere"
      b = {which == 1, 1, INT32_MAX};
      break;
  }
  return b;
}

PrimitiveRecipe primitiveRecipe(const PrimitiveMeshSettings& s, int32_t level) {
  const bool reduced = level != 0;
  const int32_t type = s.type >= 0 && s.type < kPrimitiveTypeCount ? s.type : PRIMITIVE_SPHERE;
  // Integer division with a floor of one cell: 10 becomes 2, and 3 becomes 1 rather than 0.
  const auto quarter = [reduced](int32_t n) { return reduced ? std::max(n / 4, 1) : n; };
  // A subdivision variable clamped to the type's bounds, then truncated.
  const auto held = [type](float value, int32_t which) {
    // Only low and high matter here; the used flag does not stop a value from being read. For a
    // torus 7.9 gives 7 and 0.5 gives 3.
    const PrimitiveCountBounds b = primitiveSubdivisionBounds(type, which);
    return truncated(clamped(value, static_cast<float>(b.low), static_cast<float>(b.high)));
  };
  PrimitiveRecipe r;
  // Types built from an edge length get the full width, twice the radius; the ground plane
  // overrides this below.
  r.size = 2.0f * s.radius1;
  r.radius1 = s.radius1;
  r.radius2 = s.radius2;
  r.bevel = s.bevel;
  switch (type) {
    case PRIMITIVE_TORUS:
      r.generator = PrimitiveGenerator::Torus;
      r.count1 = held(s.subdivisions1, 1);
      r.count2 = held(s.subdivisions2, 2);
      // The comma puts both halvings under the one condition: 10 becomes 5, while 5 would become 2
      // and is held at 3.
      if (reduced) r.count1 = std::max(r.count1 / 2, 3), r.count2 = std::max(r.count2 / 2, 3);
      break;
    case PRIMITIVE_CUBE:
      // The count is reduced first because the bevel test below reads the reduced value: 40
      // subdivisions give 10 and keep the bevel, 39 give 9 and fall back to the cached cube. A NaN
      // bevel also takes the cached cube.
      r.count1 = quarter(held(s.subdivisions1, 1));
      // The reduced mesh keeps the bevel only while it still has cells to bevel with.
      r.generator = s.bevel > 0.0f && (!reduced || r.count1 >= 10) ? PrimitiveGenerator::BeveledCube
                                                                    : PrimitiveGenerator::CachedCube;
      break;
    case PRIMITIVE_CUBE_SPLIT_FACES:
      r.generator = PrimitiveGenerator::CubeSplitFaces;
      r.count1 = quarter(held(s.subdivisions1, 1));
      break;
    case PRIMITIVE_PLANE_XY:
    case PRIMITIVE_DOUBLESIDED_PLANE_XY:
    case PRIMITIVE_PLANE_XZ:
    case PRIMITIVE_DOUBLESIDED_PLANE_XZ:
      r.generator = PrimitiveGenerator::Plane;
      r.count1 = quarter(held(s.subdivisions1, 1));
      r.double_sided = type == PRIMITIVE_DOUBLESIDED_PLANE_XY || type == PRIMITIVE_DOUBLESIDED_PLANE_XZ;
      r.xz = type == PRIMITIVE_PLANE_XZ || type == PRIMITIVE_DOUBLESIDED_PLANE_XZ ? 1 : 0;
      break;
    case PRIMITIVE_TRIANGLE_CLOUD:
      r.generator = PrimitiveGenerator::TriangleCloud;  // the same at both levels
      r.count1 = held(s.subdivisions1, 1);
      break;
    case PRIMITIVE_ICOSPHERE:
      r.generator = PrimitiveGenerator::CachedIcoSphere;
      r.count1 = held(s.subdivisions1, 1);
      // The reduction drops two levels instead of dividing: 5 becomes 3, and 1 becomes 0.
      if (reduced) r.count1 = std::max(r.count1 - 2, 0);
      break;
    case PRIMITIVE_INFINITE_GROUND_PLANE:
      r.generator = PrimitiveGenerator::GroundPlane;
      // Not doubled, as the generator places its outer corners at plus and minus this value.
      // Negative and NaN radii become 0.
      r.size = at_least(s.radius1, 0.0f);
      break;
    case PRIMITIVE_CUBE_Z_SEPARATE:
      r.generator = PrimitiveGenerator::CubeZSeparate;
      r.count1 = quarter(held(s.subdivisions1, 1));
      r.count2 = quarter(held(s.subdivisions2, 2));
      break;
    default:
      // "Sphere": the six-face grid, not projected onto a sphere, with no upper clamp.
      r.generator = PrimitiveGenerator::CubeSplitFaces;
      r.count1 = quarter(held(s.subdivisions1, 1));
      break;
  }
  return r;
}

GeometryInformation* geomBuildPrimitiveMesh(const PrimitiveMeshSettings& settings, int32_t level,
                                            MeshRefusal* refusal) {
  const AttributeList attributes = primitiveAttributeList(settings);
  GeometryInformation* geometry = generate(primitiveRecipe(settings, level), attributes, refusal);
  // Most refusals already come back as an empty geometry; this covers a null result, such as a
  // failed icosphere conversion. The next test covers the empty mesh itself not being made.
  if (!geometry) geometry = empty_mesh(attributes);
  if (geometry) post_process(geometry, settings);
  return geometry;
}

uint64_t PrimitiveCubeCache::Key(uint64_t attribute_mask, int32_t subdivisions) {
  // Mask 5 with 10 subdivisions gives 5 x 2^20 + 10 = 5242890. The cast to unsigned stops a
  // negative count from being sign-extended over the mask bits.
  return (attribute_mask << 20) | static_cast<uint32_t>(subdivisions);
}

const GeometryInformation* PrimitiveCubeCache::Get(const AttributeList& attributes, int32_t subdivisions,
                                                   MeshRefusal* refusal) {
  auto& entries = cube_entries();
  const uint64_t key = Key(primitiveAttributeMask(attributes), subdivisions);
  const auto found = entries.find(key);
  // The map stores pointers, so a returned geometry stays where it is when later inserts rehash
  // the table. It belongs to the cache and callers must not destroy it.
  if (found != entries.end()) return found->second;
  // The refusal is passed only when a cube is actually built; a cache hit leaves it as it was.
  GeometryInformation* cube = keepable(geomCreateCube(attributes, 1.0f, subdivisions, refusal));
  if (cube) entries.emplace(key, cube);
  return cube;
}

const std::unordered_map<uint64_t, GeometryInformation*>& PrimitiveCubeCache::Entries() { return cube_entries(); }

uint32_t PrimitiveIcoSphereCache::Key(uint64_t attribute_mask, int32_t level) {
  // Mask 3 with level 2 gives 3 x 2^20 + 2 = 3145730.
  return static_cast<uint32_t>(attribute_mask << 20) | static_cast<uint32_t>(level);
}

const GeometryInformation* PrimitiveIcoSphereCache::Get(const AttributeList& attributes, int32_t level) {
  auto& entries = icosphere_entries();
  const uint32_t key = Key(primitiveAttributeMask(attributes), level);
  const auto found = entries.find(key);
  if (found != entries.end()) return found->second;
  TriangleMesh* mesh = meshCreateIcoSphere(level);
  if (!mesh) return nullptr;  // logged by the sphere
  GeometryInformation* sphere = keepable(geomFromTriangleMesh(attributes, mesh));
  // The triangle mesh is only a step on the way and is released whether or not the conversion gave
  // a geometry worth keeping.
  meshDestroy(mesh);
  if (sphere) entries.emplace(key, sphere);
  return sphere;
}

const std::unordered_map<uint32_t, GeometryInformation*>& PrimitiveIcoSphereCache::Entries() {
  return icosphere_entries();
}
