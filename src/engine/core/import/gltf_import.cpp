#include "engine/core/import/gltf_import.h"

#include <memory>
#include <utility>

#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/core/object_simplify.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/skinned_mesh.h"
#include "engine/geometry/import/gltf_image.h"
#include "engine/geometry/import/gltf_mesh.h"
#include "engine/geometry/import/gltf_names.h"
#include "engine/geometry/import/gltf_parser.h"
#include "system/log.h"
#include "system/quit_signal.h"

namespace {

// Levels of detail after level 0: each asks for half the indices of the one before,
// with a looser error, all made from level 0 itself.
constexpr int kDetailLevels = 4;
constexpr float kFirstRatio = 0.5f;
constexpr float kFirstError = 0.01f;
constexpr float kErrorGrowth = 1.5f;

// Every file's SkinnedMesh, kept for the run: skinning poses them as long as their
// objects are drawn, and a reload does not know which objects still point at them.
std::vector<std::unique_ptr<SkinnedMesh>>& skinned_meshes() {
  static std::vector<std::unique_ptr<SkinnedMesh>> kept;
  return kept;
}

Object* level_zero(Resource* resource) {
  auto* list = static_cast<ObjectListResource*>(resource);
  return list && !list->objects.empty() ? list->objects[0] : nullptr;
}

bool stopped(GltfImportQuit quit) { return quit == GltfImportQuit::Stop && quit_signal_received(); }

bool load_file(const std::string& path, GltfImportQuit quit) {
  gltfp::ParseResult parsed = gltfp::parse_file(path);
  if (!parsed.document) {
    LOG_ERROR_AT("cgltf_load_file", "Failed to load glTF file: %s", parsed.message.c_str());
    return false;
  }
  const gltfp::Document& file = *parsed.document;

  std::vector<Resource*> mesh_resources(file.meshes.size(), nullptr);
  std::vector<int32_t> to_load;
  for (size_t i = 0; i < file.meshes.size(); ++i) {
    Resource* existing =
        get_by_name_type(cgltf_mesh_resource_name(path, file.meshes[i], i), resource_type::kObjectList);
    if (existing) mesh_resources[i] = existing;
    else to_load.push_back(static_cast<int32_t>(i));
  }
  for (auto& [index, resource] : cgltf_load_objects(path, file, to_load, quit)) {
    register_resource(resource->name, resource);
    mesh_resources[index] = resource;
  }
  if (stopped(quit)) return false;
  cgltf_load_images(path, file, quit);
  if (stopped(quit)) return false;

  std::unique_ptr<SkinnedMesh> skinned = gltf_build_skinned_mesh(file);
  for (size_t n = 0; n < skinned->nodes.size(); ++n) {
    const int32_t mesh = file.nodes[n].mesh;
    if (mesh >= 0) skinned->nodes[n]->mesh = mesh_resources[mesh];
  }
  for (Resource* resource : mesh_resources)
    if (Object* object = level_zero(resource)) object->skinned_mesh = skinned.get();
  skinned_meshes().push_back(std::move(skinned));
  return true;
}

}  // namespace

std::map<int32_t, ObjectListResource*> cgltf_load_objects(const std::string& path, const gltfp::Document& file,
                                                          const std::vector<int32_t>& meshes, GltfImportQuit quit) {
  std::map<int32_t, ObjectListResource*> made;
  for (int32_t index : meshes) {
    // A large mesh takes a while to import and simplify.
    if (stopped(quit)) break;
    if (index < 0 || static_cast<size_t>(index) >= file.meshes.size()) continue;
    GltfMeshGeometry built = gltf_build_mesh_geometry(file, static_cast<size_t>(index));
    if (!built.geometry) continue;
    Object* object = entCreateObject(built.geometry);
    object->owns_geometry = 1;
    const gltfp::Mesh& mesh = file.meshes[index];
    object->name = mesh.name.empty() ? kGltfUnnamed : mesh.name;

    std::vector<Object*> levels{object};
    float ratio = kFirstRatio, error = kFirstError;
    for (int level = 0; level < kDetailLevels; ++level) {
      Object* simplified = entSimplifyObject(object, ratio, error);
      if (!simplified) break;
      simplified->owns_geometry = 1;  // the resource's objects all own their geometry
      levels.push_back(simplified);
      ratio *= 0.5f;
      error *= kErrorGrowth;
    }
    auto* resource = new ObjectListResource();
    init_object_resource(resource, cgltf_mesh_resource_name(path, mesh, static_cast<size_t>(index)), levels);
    made[index] = resource;
  }
  return made;
}

std::map<int32_t, Resource*> cgltf_load_images(const std::string& path, const gltfp::Document& file,
                                               GltfImportQuit quit) {
  std::map<int32_t, Resource*> textures;
  GltfViewTextures view_textures;  // each buffer view decoded and uploaded once
  for (size_t i = 0; i < file.images.size() && !stopped(quit); ++i) {
    const std::string name = cgltf_image_resource_name(path, file.images[i], i);
    if (Resource* existing = get_by_name_type(name, resource_type::kTexture)) {
      LOG_INFO_AT("cgltf_load_images", "Texture %s was already loaded. Skipping", name.c_str());
      textures[static_cast<int32_t>(i)] = existing;
      continue;
    }
    GFXAPI::Texture* texture = gltf_image_texture(file, path, i, name, view_textures);
    textures[static_cast<int32_t>(i)] = add_texture_resource(CurrentRegistry, name, texture);
  }
  return textures;
}

bool cgltf_load_file(const std::string& path) { return load_file(path, GltfImportQuit::Finish); }

bool cgltf_load_file_stopping_at_quit(const std::string& path) { return load_file(path, GltfImportQuit::Stop); }

bool cgltf_reload_objects(const std::string& path) {
  gltfp::ParseResult parsed = gltfp::parse_file(path);
  if (!parsed.document) return false;
  const gltfp::Document& file = *parsed.document;

  std::vector<int32_t> registered;
  for (size_t i = 0; i < file.meshes.size(); ++i) {
    if (get_by_name_type(cgltf_mesh_resource_name(path, file.meshes[i], i), resource_type::kObjectList))
      registered.push_back(static_cast<int32_t>(i));
  }
  for (auto& [index, fresh] : cgltf_load_objects(path, file, registered)) {
    Resource* old = get_by_name_type(fresh->name, resource_type::kObjectList);
    // The new object keeps posing with the file's animation: it takes over the old
    // object's SkinnedMesh, whose nodes now name the new resource.
    Object* old_object = level_zero(old);
    Object* new_object = level_zero(fresh);
    if (old_object && new_object && old_object->skinned_mesh) {
      SkinnedMesh* skinned = old_object->skinned_mesh;
      new_object->skinned_mesh = skinned;
      for (auto& node : skinned->nodes)
        if (node && node->mesh == old) node->mesh = fresh;
    }
    // The old resource leaves the registry but stays alive: components may still hold
    // its objects until the listeners have pointed them at the new one.
    remove_resource(old);
    register_resource(fresh->name, fresh);
    if (CurrentRegistry) CurrentRegistry->NotifyReplaced(old, fresh);
  }
  return true;
}
