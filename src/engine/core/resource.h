#pragma once
// A resource is a named value that components, the renderer, the frame driver and
// the editor share through a project's registry: its head (type and name) and a
// payload laid out by its kind. The kinds of the application core are below; other
// subsystems derive their own kinds from Resource the same way.
// - A resource does not own its payload objects (textures, objects, gradients):
//   whoever made them releases them. The registry does not own resources either.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/entity.h"

struct GradientData;
struct MaterialSlot;
namespace GFXAPI {
struct Texture;
}

// The payload kinds of the application core, by pin type number.
namespace resource_type {
constexpr int32_t kEnvmap = 2;
constexpr int32_t kObjectList = 5;
constexpr int32_t kLight = 6;
constexpr int32_t kCamera = 7;
constexpr int32_t kCameraImage = 14;
constexpr int32_t kTexture = 15;
constexpr int32_t kMaterial = 17;
constexpr int32_t kSceneUri = 18;
constexpr int32_t kGradient = 19;
}  // namespace resource_type

struct Resource {
  Resource() = default;
  Resource(int32_t type, std::string name) : type(type), name(std::move(name)) {}
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;
  virtual ~Resource() = default;

  int32_t type = 0;  // a pin type number: tells the payload kind
  std::string name;  // the registry key
};

struct EnvmapResource : Resource {
  GFXAPI::Texture* cube = nullptr;
  GFXAPI::Texture* thumbnail = nullptr;
  std::string path;
};

struct ObjectListResource : Resource {
  std::vector<Object*> objects;
  std::string path;
};

// What a light component's output publishes: its light entity, which the component
// owns. A scene player takes the light into its scene lists.
struct LightResource : Resource {
  Light* light = nullptr;
};

// What a camera component's output publishes: its camera entity, which the component
// owns. A scene player takes the camera into its scene lists.
struct CameraResource : Resource {
  Camera* camera = nullptr;
};

struct CameraImageResource : Resource {
  // The colour image (filled by the frame driver and the scene player) and the
  // second target (the depth image).
  GFXAPI::Texture* output_image = nullptr;
  GFXAPI::Texture* second_target = nullptr;
  Camera embedded_camera;
  Camera* camera = nullptr;  // the embedded camera, or null
  // Not a finished image of the project: a layer record of the frame driver, or a scene
  // image an output buffer has yet to finish. Presentation and layer publishing skip it.
  bool intermediate = false;
};

struct TextureResource : Resource {
  GFXAPI::Texture* texture = nullptr;  // may be null
  std::string path;
};

struct SceneUriResource : Resource {
  std::string path;
  bool load_on_startup = false;
};

struct GradientResource : Resource {
  GradientData* gradient = nullptr;
};

// A material component's published material: its slot (the effect framework's
// MaterialSlot), and which groups of fields a slot that names it takes from it, copies
// of the component's switches.
struct MaterialResource : Resource {
  MaterialSlot* slot = nullptr;  // null: the resource overrides nothing
  bool override_color = false;
  bool override_properties = false;
  bool override_textures = false;
  bool override_texture_mapping = false;
  bool override_shader = false;
};
