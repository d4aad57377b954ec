/*
 * Turns an imported scene into one engine geometry with a surface per mesh, all of them sharing
 * one set of vertex arrays. model_import_geometry has the file read, passes the scene and its
 * vertex total to build_geometry and then takes the bounds of what was built. Vertices are laid
 * end to end in mesh order, so each mesh's indices are shifted by the number of vertices before
 * it. If the read gives no scene, the result is returned without a geometry.
 */
#include "engine/geometry/import/model_import.h"

#include <assimp/material.h>
#include <assimp/scene.h>

#include <cstring>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/import/model_read.h"
#include "engine/geometry/vertex_attribute.h"

namespace {

// total must equal the sum of mNumVertices over the scene's meshes: it sizes the shared arrays,
// and the copies below do not check against it.
GeometryInformation* build_geometry(const aiScene* scene, uint32_t total) {
  bool colours = false, normals = false;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    colours = colours || scene->mMeshes[m]->mColors[0] != nullptr;
    normals = normals || scene->mMeshes[m]->mNormals != nullptr;
  }
  AttributeList attributes;
  attributes.push_back(BuiltinVertexAttributes[VTX_NORMALS]);
  attributes.push_back(BuiltinVertexAttributes[VTX_COORDS]);
  // One mesh with colours is enough to add the array for the whole geometry; without it, the copy
  // loop leaves colours out.
  if (colours) attributes.push_back(BuiltinVertexAttributes[VTX_ALBEDO]);
  GeometryInformation* geometry = geomCreate(total, 1, 1024, scene->mNumMeshes, attributes);
  if (!geometry) return nullptr;
  auto* coords = static_cast<float*>(geometry_find_attribute_data(geometry, "VTXCoords"));
  auto* normal_data = static_cast<float*>(geometry_find_attribute_data(geometry, "VTXNormals"));
  auto* albedo = static_cast<float*>(geometry_find_attribute_data(geometry, "VTXAlbedo"));

  // Every wanted name is made unique against those given before it, not against the
  // placeholders the geometry starts with.
  for (Surface* surface : geometry->surfaces) surface->name.clear();
  uint32_t first = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    Surface* surface = geometry->surfaces[m];
    const aiMaterial* material =
        scene->mMaterials && mesh->mMaterialIndex < scene->mNumMaterials ? scene->mMaterials[mesh->mMaterialIndex]
                                                                          : nullptr;
    // Opaque black stands in when the mesh has no valid material or the material has no diffuse
    // colour.
    aiColor4D diffuse(0, 0, 0, 1);
    aiString name;
    if (material) {
      if (aiGetMaterialColor(material, AI_MATKEY_COLOR_DIFFUSE, &diffuse) != aiReturn_SUCCESS)
        diffuse = aiColor4D(0, 0, 0, 1);
      if (aiGetMaterialString(material, AI_MATKEY_NAME, &name) != aiReturn_SUCCESS) name.Set("");
    }
    surface->color[0] = diffuse.r, surface->color[1] = diffuse.g, surface->color[2] = diffuse.b;
    surface->name = geomMakeUniqueSurfaceName(geometry, name.C_Str());

    for (unsigned j = 0; j < mesh->mNumVertices; ++j) {
      const uint64_t v = uint64_t{first} + j;
      std::memcpy(coords + 3 * v, &mesh->mVertices[j], 3 * sizeof(float));
      if (mesh->mNormals) std::memcpy(normal_data + 3 * v, &mesh->mNormals[j], 3 * sizeof(float));
      if (mesh->mColors[0] && albedo) {
        albedo[3 * v] = mesh->mColors[0][j].r;
        albedo[3 * v + 1] = mesh->mColors[0][j].g;
        albedo[3 * v + 2] = mesh->mColors[0][j].b;
      }
    }
    // Points and lines that survive triangulation have no triangle to give: skipped.
    uint32_t triangles = 0;
    // Counted first because the index buffer is sized before it is filled. The test must match the
    // one in the copy loop, or out would run past the end.
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) triangles += mesh->mFaces[f].mNumIndices >= 3 ? 1 : 0;
    surface->Resize(triangles);
    if (triangles > 0 && surface->index_buffer && surface->index_buffer->cpu_data) {
      auto* out = reinterpret_cast<uint32_t*>(surface->index_buffer->cpu_data.get());
      for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace& face = mesh->mFaces[f];
        if (face.mNumIndices < 3) continue;
        // With meshes of 4 and 3 vertices, first is 4 for the second mesh, so its face 0 1 2 is
        // stored as 4 5 6.
        for (int k = 0; k < 3; ++k) *out++ = first + face.mIndices[k];
      }
      surface->index_buffer->dirty = true;
    }
    first += mesh->mNumVertices;
  }
  for (const char* attribute : {"VTXNormals", "VTXCoords", "VTXAlbedo"}) {
    if (GpuBuffer* buffer = geometry_find_attribute(geometry, attribute)) buffer->dirty = true;
  }
  // Done only when no mesh brings normals, since it would otherwise replace those in the file, and
  // only after positions and indices are in place.
  if (!normals) geomRebuildNormals(geometry);
  geomUpload(geometry, 0, total);
  return geometry;
}

}  // namespace

ModelImport model_import_geometry(const std::string& path) {
  ModelImport result;
  ModelRead read = model_read_file(path);
  if (!read.scene) return result;
  result.geometry = build_geometry(read.scene, read.vertex_total);
  if (result.geometry) geomGetBounds(result.geometry, result.bounds);
  return result;
}
