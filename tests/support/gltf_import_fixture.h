#pragma once
// Scene files imported into a fresh current project: writes a test writer's file under
// "assets/models/", loads it with cgltf_load_file and frees every resource the project
// registered at tear-down (the registry owns nothing). The base class brings the
// scratch folder and log (testsupport::ScratchTest) or a device as well.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/core/entity.h"
#include "engine/core/import/gltf_import.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/import/gltf_image.h"
#include "engine/geometry/vertex_attribute.h"
#include "support/gltf_writer.h"
#include "system/data_file.h"

namespace testsupport {

class GltfImportState {
 public:
  void Begin() {
    project_contexts_reset_for_tests();
    dataUsedFilesResetForTests();
    gltf_image_cache_reset_for_tests();
    project_ = ProjectContext::Create("p");
    ProjectContext::MakeCurrent(project_);
  }
  void End() {
    for (ProjectContext* project : made_projects_) FreeResources(project);
    FreeResources(project_);
    project_contexts_reset_for_tests();
    gltf_image_cache_reset_for_tests();
    dataUsedFilesResetForTests();
  }
  static void FreeResources(ProjectContext* project) {
    if (!project || !project->registry) return;
    for (auto& [name, resource] : project->registry->resources) {
      if (auto* list = dynamic_cast<ObjectListResource*>(resource)) {
        for (Object* object : list->objects) {
          geomDestroy(object->geometry);
          delete object;
        }
      }
      delete resource;
    }
    project->registry->resources.clear();
  }

  // Writes the file as "assets/models/<name>" (".glb" or ".gltf" with "<name>.bin")
  // under dir and loads "models/<name>".
  bool Load(const std::filesystem::path& dir, const GltfWriter& writer, const std::string& name) {
    const std::filesystem::path file = dir / "assets" / "models" / name;
    std::filesystem::create_directories(file.parent_path());
    if (name.size() > 4 && name.substr(name.size() - 4) == ".glb") writer.write_glb(file);
    else writer.write_gltf(file, name + ".bin");
    return cgltf_load_file("models/" + name);
  }

  static Resource* Find(const std::string& name) {
    auto it = CurrentRegistry->resources.find(name);
    return it == CurrentRegistry->resources.end() ? nullptr : it->second;
  }
  static ObjectListResource* Mesh(const std::string& name) { return dynamic_cast<ObjectListResource*>(Find(name)); }
  static TextureResource* Texture(const std::string& name) { return dynamic_cast<TextureResource*>(Find(name)); }

  ProjectContext* project_ = nullptr;
  std::vector<ProjectContext*> made_projects_;  // further projects a test made current
};

// A surface's index triples as a flat list.
inline std::vector<uint32_t> surface_indices(const Surface* surface) {
  std::vector<uint32_t> out(size_t{surface->triangle_count} * 3);
  if (!out.empty()) std::memcpy(out.data(), surface->index_buffer->cpu_data.get(), out.size() * 4);
  return out;
}

// The first `count` elements of an attribute's CPU copy.
template <typename T>
std::vector<T> attribute_values(const GeometryInformation* geometry, const std::string& name, size_t count) {
  const T* data = static_cast<const T*>(geometry_find_attribute_data(geometry, name));
  if (!data) return {};
  return std::vector<T>(data, data + count);
}

}  // namespace testsupport
