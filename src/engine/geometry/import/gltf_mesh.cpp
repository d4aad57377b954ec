/*
 * Turns one mesh of a parsed file into a GeometryInformation in two passes over its primitives.
 * first_pass sums the vertices, assigns materials to surfaces and notes which attributes occur;
 * the geometry is created from that layout, and write_attributes and append_triangles then fill it
 * primitive by primitive. After that the whole geometry is mirrored in Y, winding and normals are
 * settled, the bind-pose copies are taken and the result is uploaded, in that order because each
 * step reads what the one before left. gltf_mesh_importable runs the first pass alone, so both
 * functions apply the same limits. Accessor and material indices are used untested, relying on the
 * checks of parse_file.
 */
#include "engine/geometry/import/gltf_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/import/gltf_names.h"
#include "engine/geometry/import/gltf_parser.h"
#include "engine/geometry/vertex_attribute.h"
#include "system/log.h"

namespace {

// Serves as the key of primitives without material in surface_of, so they share one surface like
// those of a real material. Material indices start at 0, so it cannot collide with one.
constexpr int32_t kNoMaterial = -1;
constexpr const char* kMeshLoader = "cgltf_load_objects";

// glTF primitive modes.
enum Mode : int32_t { kPoints = 0, kLines = 1, kLineLoop = 2, kLineStrip = 3, kTriangles = 4, kStrip = 5, kFan = 6 };

// Both passes skip primitives by this one test. If they disagreed, the second pass would write
// vertices the first had not counted, or look up a material that has no surface.
bool draws_triangles(int32_t mode) { return mode == kTriangles || mode == kStrip || mode == kFan; }

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Three components match the positions and normals that gpubufferCopy later puts into these
// attributes. The builtin id marks them as custom, so they are told apart by name alone.
VertexAttribute copy_attribute(const char* name) {
  VertexAttribute attribute;
  attribute.builtin_id = VTX_CUSTOM_ATTRIBUTE;
  attribute.component_type = 0;
  attribute.component_count = 3;
  attribute.name = name;
  return attribute;
}

// Null when the geometry has no such attribute; the callers test for it and skip the write. T must
// match the component type the attribute was created with, as nothing here checks the cast.
template <typename T>
T* data_of(GeometryInformation* geometry, const char* name) {
  return static_cast<T*>(geometry_find_attribute_data(geometry, name));
}

void mark_dirty(GeometryInformation* geometry, const char* name) {
  if (GpuBuffer* buffer = geometry_find_attribute(geometry, name)) buffer->dirty = true;
}

// What the first pass learns of a mesh.
struct MeshLayout {
  // Kept in 64 bits so that the sum over many primitives can pass the 32-bit limit and be
  // recognised by too_many_vertices instead of wrapping round.
  uint64_t vertex_total = 0;
  std::map<int32_t, uint32_t> surface_of;  // material -> surface
  std::vector<int32_t> surface_materials;  // surface -> material
  bool normals = false, colours = false, texcoords = false, joints = false;
};

// With warn clear nothing is logged (the scene loader only asks what would be made).
MeshLayout first_pass(const gltfp::Document& file, const gltfp::Mesh& mesh, const std::string& mesh_name,
                      bool warn) {
  MeshLayout layout;
  for (size_t p = 0; p < mesh.primitives.size(); ++p) {
    const gltfp::Primitive& primitive = mesh.primitives[p];
    if (!draws_triangles(primitive.mode)) {
      if (warn)
        LOG_WARNING_AT(kMeshLoader, "Primitive %zu of mesh %s draws points or lines (mode %d): skipped", p,
                     mesh_name.c_str(), primitive.mode);
      continue;
    }
    // The first attribute's count is the one the others are compared with. A primitive without
    // attributes counts 0 vertices and does not touch the accessor list.
    uint64_t n = primitive.attributes.empty() ? 0 : file.accessors[primitive.attributes[0].accessor].count;
    for (const gltfp::Attribute& attribute : primitive.attributes) {
      if (attribute.name == "NORMAL") layout.normals = true;
      if (starts_with(attribute.name, "COLOR_")) layout.colours = true;
      if (starts_with(attribute.name, "TEXCOORD_")) layout.texcoords = true;
      if (starts_with(attribute.name, "JOINTS_")) layout.joints = true;
      const uint64_t count = file.accessors[attribute.accessor].count;
      if (count != n) {
        if (warn)
          LOG_WARNING_AT(kMeshLoader, " Accessor %s has different amount of data: %d vs %d", attribute.name.c_str(),
                       static_cast<int>(count), static_cast<int>(n));
        // The largest count wins, so the total is at least the POSITION count of the primitive,
        // which is what the second pass advances by. With counts 24 and 30 the primitive reserves
        // 30 vertices.
        n = std::max(n, count);
      }
    }
    layout.vertex_total += n;
    // The size before the push is the new surface's number, and emplace leaves a known material
    // alone. Primitives with materials 2, 0, 2 give surface_materials {2, 0} and surface_of {2: 0,
    // 0: 1}; the two containers stay inverse to each other.
    if (layout.surface_of.emplace(primitive.material, static_cast<uint32_t>(layout.surface_materials.size())).second)
      layout.surface_materials.push_back(primitive.material);
  }
  // Reached when the mesh has no primitives or just points and lines: the geometry is still
  // created with one surface, which stays without triangles from this mesh.
  if (layout.surface_materials.empty()) {
    layout.surface_of.emplace(kNoMaterial, 0);
    layout.surface_materials.push_back(kNoMaterial);
  }
  return layout;
}

// The importer's rule: the geometry header holds kGeometryMaxSurfaces surface counts,
// one less than that is the most a mesh may have; vertices are counted in 32 bits.
bool too_many_surfaces(const MeshLayout& layout) { return layout.surface_materials.size() >= kGeometryMaxSurfaces; }
bool too_many_vertices(const MeshLayout& layout) { return layout.vertex_total > 0xFFFFFFFFull; }

// What is left out here is also skipped on writing, because data_of finds no data under that name.
// The two copies go with the joints flag, the same flag that later decides whether they are
// filled.
AttributeList attribute_list(const MeshLayout& layout) {
  AttributeList attributes;
  attributes.push_back(BuiltinVertexAttributes[VTX_NORMALS]);
  attributes.push_back(BuiltinVertexAttributes[VTX_COORDS]);
  if (layout.colours) attributes.push_back(BuiltinVertexAttributes[VTX_ALBEDO]);
  if (layout.texcoords) attributes.push_back(BuiltinVertexAttributes[VTX_UV0]);
  if (layout.joints) {
    attributes.push_back(BuiltinVertexAttributes[VTX_BONES_WEIGHTS]);
    attributes.push_back(copy_attribute("VTXCoordsCopy"));
    attributes.push_back(copy_attribute("VTXNormalsCopy"));
  }
  return attributes;
}

// The n-th vertex of a primitive's own numbering: its index, or n itself without indices.
struct VertexSource {
  const gltfp::Document& file;
  int32_t indices;
  uint32_t operator()(uint64_t n) const {
    return indices >= 0 ? file.read_index(indices, n) : static_cast<uint32_t>(n);
  }
};

// The primitive's triangles, offset by its first vertex, appended to the surface.
void append_triangles(const gltfp::Document& file, const gltfp::Primitive& primitive, uint32_t first,
                      uint64_t vertex_count, Surface* surface) {
  const VertexSource vertex{file, primitive.indices};
  // Without indices the primitive's own vertices are numbered 0, 1, 2 and so on, so the vertex
  // count takes the place of the index count.
  const uint64_t count = primitive.indices >= 0 ? file.accessors[primitive.indices].count : vertex_count;
  uint64_t triangles = 0;
  // Left-over indices of a list are dropped: 8 indices make 2 triangles. A strip or fan makes one
  // triangle for each vertex after the second, so 5 make 3; the test on 3 keeps the unsigned
  // subtraction from wrapping.
  if (primitive.mode == kTriangles) triangles = count / 3;
  else if (count >= 3) triangles = count - 2;  // strips and fans
  const uint64_t before = surface->triangle_count;
  // Three indices per triangle must still be countable in 32 bits, which also makes the cast in
  // the Resize call lossless.
  if (before + triangles > 0xFFFFFFFFull / 3) return;
  surface->Resize(static_cast<uint32_t>(before + triangles));
  if (surface->triangle_count != before + triangles || !surface->index_buffer || !surface->index_buffer->cpu_data)
    return;
  // Several primitives of one material share a surface, so writing starts behind the triangles
  // already there. The pointer is taken after Resize, which may have replaced the buffer's memory.
  auto* out = reinterpret_cast<uint32_t*>(surface->index_buffer->cpu_data.get()) + before * 3;
  for (uint64_t k = 0; k < triangles; ++k, out += 3) {
    uint32_t a, b, c;
    if (primitive.mode == kTriangles) {
      a = vertex(3 * k), b = vertex(3 * k + 1), c = vertex(3 * k + 2);
    } else if (primitive.mode == kStrip) {
      // Every other triangle of a strip turns the other way round: swap to keep the winding.
      a = vertex(k);
      // Triangle 0 reads vertices 0, 1, 2 and triangle 1 reads 1, 3, 2, where plain counting would
      // give 1, 2, 3 and face the other way.
      b = vertex(k + 1 + k % 2);
      c = vertex(k + 2 - k % 2);
    } else {
      // The shared vertex 0 comes last: the first triangle is 1, 2, 0 and the second 2, 3, 0.
      a = vertex(k + 1), b = vertex(k + 2), c = vertex(0);
    }
    // Indices in the file count from the primitive's own first vertex, so they are shifted to its
    // place in the common range. The parser has checked them against the POSITION count, so the
    // sum stays below the geometry's vertex total.
    out[0] = first + a, out[1] = first + b, out[2] = first + c;
  }
  surface->index_buffer->dirty = true;
}

// Maps 0..1 to 0..65535, cutting off the fraction: 0.5 gives 32767. The ends are handled before
// the cast because converting a float outside the target's range is undefined.
uint16_t weight_to_unorm16(float weight) {
  const float scaled = weight * 65535.0f;
  if (!(scaled > 0.0f)) return 0;  // also NaN
  if (scaled >= 65535.0f) return 65535;
  return static_cast<uint16_t>(scaled);
}

// Writes one primitive's attributes from vertex `first`; the primitive's vertex count
// (its POSITION elements, 0 without).
uint64_t write_attributes(const gltfp::Document& file, const gltfp::Primitive& primitive, uint64_t first,
                          uint64_t total, GeometryInformation* geometry) {
  uint64_t vertex_count = 0;
  // first does not pass total, since first_pass reserved at least as many vertices as each
  // primitive has positions. The subtraction therefore cannot wrap, and clamping to room keeps the
  // writes below inside the attribute arrays.
  const uint64_t room = total - first;
  for (const gltfp::Attribute& attribute : primitive.attributes) {
    const int32_t a = attribute.accessor;
    const uint64_t count = std::min<uint64_t>(file.accessors[a].count, room);
    if (attribute.name == "POSITION") {
      // The factor is the component count that the parser demands of this semantic, 3 here and 2
      // for texture coordinates, so count * 3 floats are exactly count elements.
      if (auto* out = data_of<float>(geometry, "VTXCoords")) file.unpack_floats(a, out + first * 3, count * 3);
      vertex_count = file.accessors[a].count;
    } else if (attribute.name == "NORMAL") {
      if (auto* out = data_of<float>(geometry, "VTXNormals")) file.unpack_floats(a, out + first * 3, count * 3);
    } else if (attribute.name == "TEXCOORD_0") {
      if (auto* out = data_of<float>(geometry, "VTXUV0")) file.unpack_floats(a, out + first * 2, count * 2);
    } else if (attribute.name == "JOINTS_0") {
      if (auto* out = data_of<uint16_t>(geometry, "VTXBonesWeights")) {
        for (uint64_t k = 0; k < count; ++k) {
          uint32_t joints[4] = {0, 0, 0, 0};
          file.read_uint(a, k, joints, 4);
          // A vertex has eight 16-bit values, joint and weight in turn: joint j lies at 2 * j and
          // its weight right behind it. Vertex 1 has its first joint at 8 and that joint's weight
          // at 9, which the WEIGHTS_0 branch fills independently.
          for (int j = 0; j < 4; ++j) out[(first + k) * 8 + 2 * j] = static_cast<uint16_t>(joints[j]);
        }
      }
    } else if (attribute.name == "WEIGHTS_0") {
      if (auto* out = data_of<uint16_t>(geometry, "VTXBonesWeights")) {
        for (uint64_t k = 0; k < count; ++k) {
          float weights[4] = {0, 0, 0, 0};
          file.read_float(a, k, weights, 4);
          for (int j = 0; j < 4; ++j) out[(first + k) * 8 + 2 * j + 1] = weight_to_unorm16(weights[j]);
        }
      }
    } else if (attribute.name == "COLOR_0") {
      if (auto* out = data_of<float>(geometry, "VTXAlbedo")) {
        for (uint64_t k = 0; k < count; ++k) {
          // Colours may have three or four components. Reading into four floats suits both, as
          // read_float refuses a shorter target; only the first three are stored.
          float colour[4] = {0, 0, 0, 0};
          file.read_float(a, k, colour, 4);
          std::memcpy(out + (first + k) * 3, colour, 3 * sizeof(float));
        }
      }
    }
  }
  return vertex_count;
}

}  // namespace

GltfMeshGeometry gltf_build_mesh_geometry(const gltfp::Document& file, size_t index) {
  const gltfp::Mesh& mesh = file.meshes[index];
  const std::string mesh_name = mesh.name.empty() ? kGltfUnnamed : mesh.name;
  const MeshLayout layout = first_pass(file, mesh, mesh_name, true);
  const size_t surface_count = layout.surface_materials.size();
  if (too_many_surfaces(layout)) {
    LOG_ERROR_AT(kMeshLoader, "Too many surfaces (%d vs max of %d) in object %s\\n", static_cast<int>(surface_count),
                 static_cast<int>(kGeometryMaxSurfaces), mesh_name.c_str());
    return {};
  }
  if (too_many_vertices(layout)) {
    LOG_ERROR_AT(kMeshLoader, "Mesh %s has %llu vertices, more than a geometry holds", mesh_name.c_str(),
                 static_cast<unsigned long long>(layout.vertex_total));
    return {};
  }
  const uint32_t total = static_cast<uint32_t>(layout.vertex_total);
  GeometryInformation* geometry =
      geomCreate(total, 1, 1024, static_cast<uint32_t>(surface_count), attribute_list(layout));
  if (!geometry) return {};

  for (size_t s = 0; s < surface_count; ++s) {
    Surface* surface = geometry->surfaces[s];
    const int32_t material = layout.surface_materials[s];
    // Surfaces are named in order, so two materials of the same name, or several without one, are
    // told apart by geomMakeUniqueSurfaceName.
    surface->name.clear();  // not counted against itself by the unique naming
    surface->name = geomMakeUniqueSurfaceName(
        geometry, material >= 0 && !file.materials[material].name.empty() ? file.materials[material].name
                                                                          : kGltfUnnamed);
    surface->color[0] = surface->color[1] = surface->color[2] = 1.0f;
  }
  uint64_t first = 0;
  for (const gltfp::Primitive& primitive : mesh.primitives) {
    if (!draws_triangles(primitive.mode)) continue;
    const uint64_t vertex_count = write_attributes(file, primitive, first, total, geometry);
    Surface* surface = geometry->surfaces[layout.surface_of.at(primitive.material)];
    append_triangles(file, primitive, static_cast<uint32_t>(first), vertex_count, surface);
    // Advances by the POSITION count, matching the offset that append_triangles has just added to
    // the indices. A primitive without positions adds nothing and the next one starts at the same
    // vertex.
    first += vertex_count;
  }
  for (const char* name : {"VTXNormals", "VTXCoords", "VTXAlbedo", "VTXUV0", "VTXBonesWeights"})
    mark_dirty(geometry, name);

  const float mirror[3] = {1.0f, -1.0f, 1.0f};
  // Flipping one axis turns every triangle's facing round. The branch below undoes this for files
  // without animations by swapping the first and third index of each triangle.
  geomScalePositions(geometry, mirror);
  if (file.animations.empty()) {
    for (Surface* surface : geometry->surfaces) {
      if (!surface->index_buffer || !surface->index_buffer->cpu_data) continue;
      auto* indices = reinterpret_cast<uint32_t*>(surface->index_buffer->cpu_data.get());
      for (uint64_t t = 0; t < surface->triangle_count; ++t) std::swap(indices[3 * t], indices[3 * t + 2]);
      surface->index_buffer->dirty = true;
    }
    // A normal mirrors with its surface: only its Y changes sign.
    if (layout.normals) {
      if (auto* normals = data_of<float>(geometry, "VTXNormals")) {
        for (uint64_t v = 0; v < total; ++v) normals[3 * v + 1] = -normals[3 * v + 1];
        mark_dirty(geometry, "VTXNormals");
      }
    }
  }
  // Has to follow the mirroring and the index swap, because the normals are derived from the final
  // positions and winding.
  if (!layout.normals) geomRebuildNormals(geometry);
  if (layout.joints) {
    // Taken after mirroring and after the normals are final, so the copies agree with the vertices
    // they stand for; taken earlier, skinning would start from the unmirrored pose.
    gpubufferCopy(geometry_find_attribute(geometry, "VTXCoords"), geometry_find_attribute(geometry, "VTXCoordsCopy"));
    gpubufferCopy(geometry_find_attribute(geometry, "VTXNormals"),
                  geometry_find_attribute(geometry, "VTXNormalsCopy"));
  }
  geomUpload(geometry, 0, total);
  return {geometry, layout.joints};
}

bool gltf_mesh_importable(const gltfp::Document& file, size_t index) {
  if (index >= file.meshes.size()) return false;
  // The empty name is harmless, since the mesh name is used in warnings and these are switched
  // off.
  const MeshLayout layout = first_pass(file, file.meshes[index], std::string(), false);
  return !too_many_surfaces(layout) && !too_many_vertices(layout);
}
