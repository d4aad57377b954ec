#pragma once
// A project's resources: an ordered map from name to Resource (byte-wise name order,
// exact and case-sensitive lookups) and two lists of listeners.
// - The first entry under a name stays: registering a taken name changes nothing
//   and calls no listener.
// - The registry neither owns nor frees resources; removing one leaves it alive.
// - Whoever changes a registered resource in place calls NotifyModified; whoever
//   swaps one for a replacement calls NotifyReplaced with the old and the new one.
// - Operations without a registry argument work on the current project's registry
//   (CurrentRegistry, set by ProjectContext::MakeCurrent). Main thread only.
#include <map>
#include <string>
#include <vector>

#include "engine/core/resource.h"

class ResourceModifiedListener {
 public:
  virtual void ResourceModified(Resource* resource) = 0;
  virtual ~ResourceModifiedListener() = default;
};

class ResourceReplacedListener {
 public:
  virtual void ResourceReplaced(Resource* old_resource, Resource* new_resource) = 0;
  virtual ~ResourceReplacedListener() = default;
};

class ResourceRegistry {
 public:
  // Inserts under name unless the name is taken; true when inserted.
  bool Insert(const std::string& name, Resource* resource);
  // Calls every modified listener, in list order.
  void NotifyModified(Resource* resource);
  // Calls every replaced listener, in list order.
  void NotifyReplaced(Resource* old_resource, Resource* new_resource);

  std::vector<ResourceModifiedListener*> modified_listeners;
  std::vector<ResourceReplacedListener*> replaced_listeners;
  std::map<std::string, Resource*> resources;
};

// New resources inserted under name; each is returned even when the name was taken
// and it was therefore not registered. An unregistered record is then the caller's
// alone: it keeps it or frees it (with the payload it made for it).
Resource* add_texture_resource(ResourceRegistry* registry, const std::string& name,
                               GFXAPI::Texture* texture);
Resource* add_envmap_resource(ResourceRegistry* registry, const std::string& name,
                              GFXAPI::Texture* cube, GFXAPI::Texture* thumbnail);
// Takes the object list over: the caller's vector is left empty.
Resource* add_object_resource(ResourceRegistry* registry, const std::string& name,
                              std::vector<Object*>& objects);
Resource* add_scene_uri_resource(ResourceRegistry* registry, const std::string& name,
                                 const std::string& path);
Resource* add_gradient_resource(const std::string& name, GradientData* gradient);
Resource* register_object_resource(const std::string& name, std::vector<Object*>& objects);
// A camera image with a default camera embedded (not pointed at), no images and the
// intermediate flag clear, inserted into the current registry.
CameraImageResource* add_camera_resource(const std::string& name);
// Inserts an existing resource (null is ignored).
void register_resource(const std::string& name, Resource* resource);

// Fill a resource record the caller keeps (not inserted anywhere). The object list
// is taken over. The camera-image resource's embedded camera gets the camera
// defaults, then a copy of source when there is one (and camera points at it).
Resource* init_object_resource(ObjectListResource* place, const std::string& name,
                               std::vector<Object*>& objects);
Resource* init_camera_resource(CameraImageResource* place, const std::string& name,
                               const Camera* source);
// Releases a resource head's name.
void resource_destroy(Resource* resource);

// Lookups in the current registry. get_by_name warns when the name is absent;
// get_by_name_type is silent then but warns when the type differs.
Resource* get_by_name(const std::string& name);
Resource* get_by_name_type(const std::string& name, int32_t type);
// Every resource of that type, in name order.
std::vector<Resource*> get_all_by_type(ResourceRegistry* registry, int32_t type);
// The project's finished image: the last camera-image resource (name order) that is not
// intermediate, or null. What player mode presents, what the frame driver publishes as
// the project's layer and what the editor's viewport shows; its image may be absent.
CameraImageResource* camera_image_source(ResourceRegistry* registry);
// Erases the first entry (in name order) that holds resource from the current
// registry; the resource itself stays alive and no listener is called.
bool remove_resource(Resource* resource);
