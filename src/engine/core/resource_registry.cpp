/*
 * Fills typed resource records and files them by name in a registry's map, then finds, lists and
 * removes them there. The add functions allocate a record and hand it to insert_into, which
 * accepts a null registry; the init functions fill storage supplied by the caller, and the object
 * and camera adders reuse them. Functions without a registry argument go through the global
 * CurrentRegistry, so the project they touch depends on what is current at the call. Inserting and
 * removing send no notices; the two Notify methods are separate calls for the code that makes the
 * change.
 */
#include "engine/core/resource_registry.h"

#include "engine/core/project_context.h"
#include "system/log.h"

bool ResourceRegistry::Insert(const std::string& name, Resource* resource) {
  // emplace leaves an existing entry as it is and reports false: with "a" already mapped to one
  // record, inserting another under "a" returns false and the map still holds the first.
  return resources.emplace(name, resource).second;
}

void ResourceRegistry::NotifyModified(Resource* resource) {
  // A copy, so a listener that adds or removes listeners cannot invalidate the walk.
  const std::vector<ResourceModifiedListener*> listeners = modified_listeners;
  // A listener that an earlier one takes off the list is still called in this round, so it must
  // stay alive until the walk ends.
  for (ResourceModifiedListener* listener : listeners) listener->ResourceModified(resource);
}

void ResourceRegistry::NotifyReplaced(Resource* old_resource, Resource* new_resource) {
  // Walks a snapshot as NotifyModified does. The map is not touched, so exchanging the entry
  // itself is up to the caller.
  const std::vector<ResourceReplacedListener*> listeners = replaced_listeners;
  for (ResourceReplacedListener* listener : listeners)
    listener->ResourceReplaced(old_resource, new_resource);
}

namespace {

void insert_into(ResourceRegistry* registry, const std::string& name, Resource* resource) {
  // The result of Insert is dropped here, so an adder's caller who must know whether the name was
  // taken has to compare the returned record with the map's entry.
  if (registry) registry->Insert(name, resource);
}

}  // namespace

Resource* add_texture_resource(ResourceRegistry* registry, const std::string& name,
                               GFXAPI::Texture* texture) {
  auto* resource = new TextureResource();
  resource->type = resource_type::kTexture;
  resource->name = name;
  resource->texture = texture;
  insert_into(registry, name, resource);
  return resource;
}

Resource* add_envmap_resource(ResourceRegistry* registry, const std::string& name,
                              GFXAPI::Texture* cube, GFXAPI::Texture* thumbnail) {
  auto* resource = new EnvmapResource();
  resource->type = resource_type::kEnvmap;
  resource->name = name;
  resource->cube = cube;
  resource->thumbnail = thumbnail;
  insert_into(registry, name, resource);
  return resource;
}

Resource* add_object_resource(ResourceRegistry* registry, const std::string& name,
                              std::vector<Object*>& objects) {
  auto* resource = new ObjectListResource();
  // The list moves into the record before the insertion is tried, so the caller's vector is
  // emptied even when the name turns out to be taken.
  init_object_resource(resource, name, objects);
  insert_into(registry, name, resource);
  return resource;
}

Resource* add_scene_uri_resource(ResourceRegistry* registry, const std::string& name,
                                 const std::string& path) {
  auto* resource = new SceneUriResource();
  resource->type = resource_type::kSceneUri;
  resource->name = name;
  resource->path = path;
  insert_into(registry, name, resource);
  return resource;
}

Resource* add_gradient_resource(const std::string& name, GradientData* gradient) {
  auto* resource = new GradientResource();
  resource->type = resource_type::kGradient;
  resource->name = name;
  resource->gradient = gradient;
  insert_into(CurrentRegistry, name, resource);
  return resource;
}

Resource* register_object_resource(const std::string& name, std::vector<Object*>& objects) {
  return add_object_resource(CurrentRegistry, name, objects);
}

CameraImageResource* add_camera_resource(const std::string& name) {
  auto* resource = new CameraImageResource();
  init_camera_resource(resource, name, nullptr);
  insert_into(CurrentRegistry, name, resource);
  return resource;
}

void register_resource(const std::string& name, Resource* resource) {
  // A null entry would make get_by_name return null without its warning, so null is stopped here.
  if (resource) insert_into(CurrentRegistry, name, resource);
}

Resource* init_object_resource(ObjectListResource* place, const std::string& name,
                               std::vector<Object*>& objects) {
  place->type = resource_type::kObjectList;
  place->name = name;
  // Emptied before the swap, which hands the record's old contents to the caller: a reused record
  // would otherwise give back its former objects.
  place->objects.clear();
  place->objects.swap(objects);
  place->path.clear();
  return place;
}

Resource* init_camera_resource(CameraImageResource* place, const std::string& name,
                               const Camera* source) {
  place->type = resource_type::kCameraImage;
  place->name = name;
  place->output_image = nullptr;
  place->second_target = nullptr;
  place->intermediate = false;
  // Reset before source is read, so source must not be this record's own embedded camera.
  place->embedded_camera = Camera();
  place->camera = nullptr;
  if (source) {
    place->embedded_camera = *source;
    // Points into the record itself, so later changes to source have no effect here, and a plain
    // copy of the record would still point at this one's camera.
    place->camera = &place->embedded_camera;
  }
  return place;
}

void resource_destroy(Resource* resource) {
  // Swapping with a temporary gives up the string's storage, which clear() may keep. The record is
  // not deleted, and a map key made from the name is a separate string.
  if (resource) std::string().swap(resource->name);
}

Resource* get_by_name(const std::string& name) {
  if (CurrentRegistry) {
    auto it = CurrentRegistry->resources.find(name);
    if (it != CurrentRegistry->resources.end()) return it->second;
  }
  // Also reached when no registry is current.
  LOG_WARNING_AT("get_by_name", "Resource <%s> not found", name.c_str());
  return nullptr;
}

Resource* get_by_name_type(const std::string& name, int32_t type) {
  if (!CurrentRegistry) return nullptr;
  auto it = CurrentRegistry->resources.find(name);
  // An entry holding null counts as absent, so the type is read only from a real record.
  if (it == CurrentRegistry->resources.end() || !it->second) return nullptr;
  Resource* resource = it->second;
  if (resource->type != type) {
    LOG_WARNING_AT("get_by_name_type",
                   "Resource <%s> found but with different type. Found: %d, requested: %d",
                   name.c_str(), resource->type, type);
    return nullptr;
  }
  return resource;
}

std::vector<Resource*> get_all_by_type(ResourceRegistry* registry, int32_t type) {
  std::vector<Resource*> found;
  if (!registry) return found;
  for (const auto& [name, resource] : registry->resources) {
    // A record registered under two names is listed twice.
    if (resource && resource->type == type) found.push_back(resource);
  }
  return found;
}

CameraImageResource* camera_image_source(ResourceRegistry* registry) {
  CameraImageResource* source = nullptr;
  for (Resource* resource : get_all_by_type(registry, resource_type::kCameraImage)) {
    // The type is just a number in the record; the cast checks the actual class before
    // intermediate is read.
    auto* camera = dynamic_cast<CameraImageResource*>(resource);
    // Each match replaces the one before: with "a" and "b" finished and "c" intermediate, "b" is
    // returned.
    if (camera && !camera->intermediate) source = camera;
  }
  return source;
}

bool remove_resource(Resource* resource) {
  if (!resource || !CurrentRegistry) return false;
  auto& resources = CurrentRegistry->resources;
  // Compares pointers rather than looking up resource->name, because a record can be registered
  // under a key that differs from its name.
  for (auto it = resources.begin(); it != resources.end(); ++it) {
    if (it->second == resource) {
      // Erasing invalidates the iterator, so the loop must end here.
      resources.erase(it);
      return true;
    }
  }
  return false;
}
