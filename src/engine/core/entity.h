#pragma once
// Everything placed in a scene: cameras, lights and objects that hold geometry.
// - The components that create entities own them; scene lists only refer to them.
// - The world matrix is built by entSetupTransformation; cameras and lights also get
//   their projection there, and their view in the scene update
//   (entUpdateSceneTransformations), which stamps them with the scene update counter.
//   Their matrices are valid from the current frame's scene update on.
// - A shadow-casting point light without ray tracing owns six face lights (spot
//   lights, one per cube face) for its whole life; its destructor frees them.
// Matrices and angles follow engine/core/math.h. Main thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/render_state.h"
#include "engine/core/math.h"
#include "engine/core/non_assignable.h"
#include "engine/geometry/vertex_attribute.h"

class ComponentGroup;
class EngineComponent;
struct GeometryInformation;
struct GradientData;
struct SceneHierarchyNode;
struct SkinnedMesh;
namespace GFXAPI {
struct Texture;
}

enum EntityKind : int32_t {
  kEntityObject = 0,
  kEntityCamera = 1,
  kEntityLight = 3,
};

enum LightType : int32_t {
  kLightDirectional = 0,
  kLightSpot = 1,
  kLightPoint = 2,
};

struct Entity {
  Entity() = default;
  Entity(const Entity&) = default;
  Entity& operator=(const Entity&) = default;
  virtual ~Entity() = default;

  int32_t kind = kEntityObject;
  bool excluded = false;      // the shadow passes skip a light with it set
  bool selected = false;      // set by the editor while the owning component is selected
  int32_t owns_geometry = 0;  // objects: 1 when the object made its geometry itself
  float rotation[3] = {0.0f, 0.0f, 0.0f};  // Euler angles in degrees
  float position[3] = {0.0f, 0.0f, 0.0f};
  float scale[3] = {1.0f, 1.0f, 1.0f};
  Matrix world{};           // all zero until the first transformation setup
  float bounds[6] = {};     // min x, y, z, then max x, y, z
  int32_t frame_stamp = 0;  // scene update counter at the last scene update
  std::string name;
};

struct Camera : Entity {
  Camera() { kind = kEntityCamera; }
  Camera(const Camera&) = default;
  Camera& operator=(const Camera&) = default;

  float fov = 90.0f;  // vertical, degrees; 0 or less selects an orthographic projection
  float near_plane = 0.1f;
  float far_plane = 10000.0f;
  float aspect = 0.0f;         // width / height
  float split_weight = 0.75f;  // blend of logarithmic and uniform cascade splits
  Matrix projection{};
  Matrix view{};  // the rigid inverse of world
  // The component that made the entity (a camera or light component), or null; the
  // camera controller follows a camera owner's scene transform.
  EngineComponent* owner = nullptr;
};

struct Light : Camera {
  Light() { kind = kEntityLight; }
  Light(const Light&) = delete;
  Light& operator=(const Light&) = delete;
  ~Light() override;

  int32_t light_type = kLightDirectional;
  // One per shadow view; view 0 is the light's projection, a directional light with
  // several views holds each cascade's cropped projection.
  Matrix shadow_projections[4] = {};
  GFXAPI::Texture* shadow_maps[4] = {};
  GFXAPI::Texture* second_maps[4] = {};
  GFXAPI::Texture* raytraced_shadow_buffer = nullptr;
  GFXAPI::Texture* projector = nullptr;
  bool direct = false;         // enters the frame's light list even without shadow views
  bool shadowcasting = false;  // has shadow views
  bool volumetric = false;
  bool area = false;
  bool raytraced = false;
  float directional_extents[2] = {};  // width and height of a directional light's volume
  uint32_t shadow_map_width = 0;
  uint32_t shadow_map_height = 0;
  float roughness_modifier = 1.0f;
  float projected_image_intensity = 1.0f;
  float falloff_power = 1.0f;
  GradientData* falloff_gradient = nullptr;
  uint32_t shadow_view_count = 0;  // 1 from the creation functions, up to 4 cascades
  float cascade_far[4] = {};
  GFXAPI::CullMode culling_mode = GFXAPI::CullMode::Back;  // of the shadow pass
  float dimensions[2] = {};
  float intensity = 0.0f;
  std::string shadow_exclusion_tags;    // one tag per line
  std::string lighting_exclusion_tags;  // one tag per line
  float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  Light* faces[6] = {};           // cube faces of a shadowed point light
  std::vector<Light*> face_list;  // the same faces
};

struct Object : Entity, NonAssignable {
  Object() { kind = kEntityObject; }

  // Not freed by the object; owns_geometry tells whether it made it.
  GeometryInformation* geometry = nullptr;
  SkinnedMesh* skinned_mesh = nullptr;  // set by the glTF import
  int32_t reserved_value = 7;
  void* reserved_pointer = nullptr;
};

// A scene player's cameras (its own camera first), lights and active camera.
struct SceneEntityLists {
  // The shadow views of every shadow-casting light for the frame seen through camera:
  // a directional light with several views gets each cascade's cropped projection and
  // far distance (entGetCascadeFrustumCorners, at most 4 views); any other light its
  // own projection as view 0. Needs this frame's scene update.
  void UpdateLightCascades(const Camera* camera);

  std::vector<Camera*> cameras;
  std::vector<Light*> lights;
  Camera* active_camera = nullptr;
  float tint[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

// The scene update counter: starts at 1, incremented by every scene update.
extern int32_t EntSceneUpdateCounter;

// Retires an entity that lists of the frame being built may still refer to (a light
// replaced by its component's rebuild): it is freed by the next entReleaseRetired, which
// the frame driver calls at the start of every frame; until then it stays intact. Takes
// ownership; null is ignored. An object with owns_geometry set frees its geometry with
// it (geomDestroy, whose GPU side goes frames later still).
void entReleaseAfterFrame(Entity* entity);
// Frees every retired entity. Only where no list of a frame in progress remains.
void entReleaseRetired();
// The number of entities retired and not freed yet.
size_t entRetiredCount();

// Releases what the entity's own destructor would (its name) without freeing the
// storage: for entities embedded in other records.
void entDestroy(Entity* entity);
// Zero-fills raw storage before a camera is constructed in it. Only for storage that
// holds no live camera.
void entClearCamera(void* storage);

Camera* entCreateCamera(float fov);
Light* entCreateLightSpot(float fov, bool shadowcasting, uint32_t shadow_map_width,
                          uint32_t shadow_map_height);
Light* entCreateLightDirectional(float extent_x, float extent_y, bool shadowcasting,
                                 uint32_t shadow_map_width, uint32_t shadow_map_height);
// A point light whose shadowcasting flag takes the raytraced argument. Without
// shadowcasting it is direct; with shadowcasting and without raytraced it gets six
// face lights (90 degree spot lights, not direct) that carry its shadow maps.
Light* entCreateLightPoint(float range, bool shadowcasting, bool raytraced,
                           uint32_t shadow_map_width, uint32_t shadow_map_height);
// An object referring to the geometry, with the geometry's bounds.
Object* entCreateObject(GeometryInformation* geometry);
// An object owning a new geometry; null when the geometry cannot be made.
Object* entCreateObjectWithGeometry(uint32_t vertex_count, uint32_t surface_count,
                                    const AttributeList& attributes);
// An object without geometry.
Object* entCreateEmptyObject();

// Builds world from rotation, scale and position; for cameras and lights also the
// projection.
void entSetupTransformation(Entity* entity);
// The scene update: world and projection of every light and camera, their frame
// stamps, then their views.
void entUpdateSceneTransformations(SceneEntityLists* scene);
// The cropped shadow projection of cascade index of count for a directional light
// and the camera whose frustum is split; out_far receives the cascade's far distance.
void entGetCascadeFrustumCorners(const Light* light, const Camera* camera, int index, int count,
                                 Matrix& out_projection, float& out_far);

// A copy of the scene hierarchy node of the component with that instance id (an
// empty node is made for a component that has none; an empty node is answered and
// nothing is made when no such component exists).
SceneHierarchyNode get_component_transform(ComponentGroup* root, int instance_id);
