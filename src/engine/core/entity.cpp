/*
 * Creates cameras, lights and objects, turns position, rotation and scale into matrices, fits
 * shadow projections to slices of the camera's view, and frees entities with a delay.
 * entUpdateSceneTransformations has to run before UpdateLightCascades, which reads the camera's
 * world matrix and the light's view and projection. Retired entities wait in one shared list,
 * filled by entReleaseAfterFrame and emptied by entReleaseRetired. The create functions return
 * plain pointers that the caller owns until it retires or deletes them.
 */
#include "engine/core/entity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/entity_links.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "system/log.h"

int32_t EntSceneUpdateCounter = 1;

namespace {

// Entities retired during a frame, freed at the start of the next one.
std::vector<std::unique_ptr<Entity>>& retired_entities() {
  static std::vector<std::unique_ptr<Entity>> retired;
  return retired;
}

}  // namespace

// Takes ownership, so pass an entity once and do not delete it afterwards; a second entry would
// free it twice. Null is ignored.
void entReleaseAfterFrame(Entity* entity) {
  if (entity) retired_entities().emplace_back(entity);
}

void entReleaseRetired() {
  // An object that made its geometry takes it along: a replaced generated mesh would
  // otherwise outlive every reference to it.
  for (std::unique_ptr<Entity>& entity : retired_entities()) {
    // The kind has to be tested before the cast to Object. Borrowed geometry is left alive for its
    // other users.
    if (entity->kind != kEntityObject || !entity->owns_geometry) continue;
    auto* object = static_cast<Object*>(entity.get());
    geomDestroy(object->geometry);
    object->geometry = nullptr;
  }
  retired_entities().clear();
}

size_t entRetiredCount() { return retired_entities().size(); }

// The faces array points at the same lights as face_list, so only the list is walked; deleting
// through both would free a face twice.
Light::~Light() {
  // The faces belong to the light for its whole life.
  for (Light* face : face_list) delete face;
}

// Releases the name's storage and nothing else: the entity itself stays allocated. Swapping with
// an empty temporary gives the buffer back, which clear() need not do.
void entDestroy(Entity* entity) {
  if (entity) std::string().swap(entity->name);
}

void entClearCamera(void* storage) { std::memset(storage, 0, sizeof(Camera)); }

// fov is in degrees; zero or less makes entSetupTransformation build an orthographic projection.
Camera* entCreateCamera(float fov) {
  auto* camera = new Camera();
  camera->fov = fov;
  camera->far_plane = 1000.0f;
  camera->name = "Camera::Default";
  return camera;
}

namespace {

Light* new_light(int32_t type, const char* name, float fov, bool shadowcasting, uint32_t width,
                 uint32_t height) {
  auto* light = new Light();
  light->light_type = type;
  light->name = name;
  light->fov = fov;
  // The height must not be 0. A 1024 by 512 map gives an aspect of 2.
  light->aspect = static_cast<float>(width) / static_cast<float>(height);
  light->far_plane = 1000.0f;
  light->direct = true;
  light->shadowcasting = shadowcasting;
  light->shadow_map_width = width;
  light->shadow_map_height = height;
  light->shadow_view_count = 1;
  return light;
}

}  // namespace

Light* entCreateLightSpot(float fov, bool shadowcasting, uint32_t shadow_map_width,
                          uint32_t shadow_map_height) {
  return new_light(kLightSpot, "LightSpot", fov, shadowcasting, shadow_map_width,
                   shadow_map_height);
}

Light* entCreateLightDirectional(float extent_x, float extent_y, bool shadowcasting,
                                 uint32_t shadow_map_width, uint32_t shadow_map_height) {
  // A fov of 0 selects the orthographic branch in entSetupTransformation, which takes the extents
  // set below as full width and height.
  Light* light = new_light(kLightDirectional, "Lightdirectional", 0.0f, shadowcasting,
                           shadow_map_width, shadow_map_height);
  light->directional_extents[0] = extent_x;
  light->directional_extents[1] = extent_y;
  return light;
}

Light* entCreateLightPoint(float range, bool shadowcasting, bool raytraced,
                           uint32_t shadow_map_width, uint32_t shadow_map_height) {
  // The light's own shadowcasting flag takes the raytraced argument: only a
  // ray-traced point light casts shadows itself; otherwise its faces do.
  Light* light =
      new_light(kLightPoint, "LightPoint", 90.0f, raytraced, shadow_map_width, shadow_map_height);
  light->far_plane = range;
  light->direct = false;
  // Without shadows the light is direct and has no faces. With ray-traced shadows it is not direct
  // and still has no faces. Otherwise six 90-degree spot lights are made, which meet edge to edge
  // when the shadow map is square.
  if (!shadowcasting) {
    light->direct = true;
    return light;
  }
  if (raytraced) return light;
  static const float kFaceRotations[6][3] = {
      {0.0f, -90.0f, 0.0f},   {0.0f, 90.0f, 0.0f},    {90.0f, 0.0f, 180.0f},
      {-90.0f, 0.0f, 180.0f}, {180.0f, 0.0f, 180.0f}, {0.0f, 0.0f, 0.0f},
  };
  for (int i = 0; i < 6; ++i) {
    Light* face = entCreateLightSpot(90.0f, true, shadow_map_width, shadow_map_height);
    face->direct = false;
    std::memcpy(face->rotation, kFaceRotations[i], sizeof(face->rotation));
    light->face_list.push_back(face);
    light->faces[i] = face;
  }
  return light;
}

// Sets no ownership flag, so the geometry stays the caller's to free. The bounds are read once; if
// the geometry changes later they have to be read again.
Object* entCreateObject(GeometryInformation* geometry) {
  auto* object = new Object();
  object->geometry = geometry;
  geomGetBounds(geometry, object->bounds);
  return object;
}

Object* entCreateObjectWithGeometry(uint32_t vertex_count, uint32_t surface_count,
                                    const AttributeList& attributes) {
  GeometryInformation* geometry = geomCreate(vertex_count, 1, 1024, surface_count, attributes);
  if (!geometry) return nullptr;
  auto* object = new Object();
  object->geometry = geometry;
  // Makes entReleaseRetired destroy the geometry along with the object.
  object->owns_geometry = 1;
  return object;
}

Object* entCreateEmptyObject() { return new Object(); }

// Builds world as translation times rotation times scale: a rotation column is multiplied by its
// own scale factor, so scaling acts along the entity's own axes. A scale of (2, 1, 1) doubles the
// first column only.
void entSetupTransformation(Entity* entity) {
  Matrix rotation;
  matFromEulerDegrees(rotation, entity->rotation[0], entity->rotation[1], entity->rotation[2]);
  Matrix& world = entity->world;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) world.at(r, c) = rotation.at(r, c) * entity->scale[c];
    world.at(r, 3) = entity->position[r];
  }
  world.at(3, 0) = 0.0f;
  world.at(3, 1) = 0.0f;
  world.at(3, 2) = 0.0f;
  world.at(3, 3) = 1.0f;

  if (entity->kind != kEntityCamera && entity->kind != kEntityLight) return;
  // Lights take this cast too, so it depends on Light deriving from Camera.
  auto* camera = static_cast<Camera*>(entity);
  Matrix& projection = camera->projection;
  projection = matIdentity();
  const float zn = camera->near_plane;
  // Planes that meet (variables can set both to one value) would divide by zero, and a
  // non-finite projection would stay in the temporal history: far goes just past near.
  const float zf = camera->far_plane == zn ? zn + std::max(std::fabs(zn) * 1e-5f, 1e-5f) : camera->far_plane;
  if (camera->fov > 0.0f) {
    if (camera->aspect == 0.0f)
      LOG_ERROR_AT("entSetupTransformation", "Camera aspect ratio invalid");
    // The factor is pi / 360, which turns degrees into half the angle in radians. A fov of 90 with
    // near 1 gives h = 1, so projection[5] becomes 1.
    const float h = static_cast<float>(zn * std::tan(camera->fov * 0.008726646));
    const float w = h * camera->aspect;
    projection = Matrix{};
    // Without a usable aspect the horizontal scale would be infinite; 0 keeps the
    // matrix finite so nothing undefined reaches the shaders.
    const float sx = zn / w;
    projection[0] = std::isfinite(sx) ? sx : 0.0f;
    projection[5] = zn / h;
    // After the divide by z, depth runs from 0 at near to 1 at far: with near 1 and far 101, z =
    // 101 gives (1.01 * 101 - 1.01) / 101 = 1.
    projection[10] = zf / (zf - zn);
    projection[11] = -(zn * zf) / (zf - zn);
    projection[14] = 1.0f;
  } else if (entity->kind == kEntityLight) {
    const auto* light = static_cast<Light*>(entity);
    const float ex = light->directional_extents[0], ey = light->directional_extents[1];
    matOrtho(projection, -ex / 2.0f, ex / 2.0f, -ey / 2.0f, ey / 2.0f, zn, zf);
  } else {
    // Cameras flip the vertical axis compared with lights.
    matOrtho(projection, -0.5f, 0.5f, 0.5f, -0.5f, zn, zf);
  }
}

void entUpdateSceneTransformations(SceneEntityLists* scene) {
  // Incremented before the stamping, so the first update stamps 2.
  ++EntSceneUpdateCounter;
  for (Light* light : scene->lights) entSetupTransformation(light);
  for (Camera* camera : scene->cameras) entSetupTransformation(camera);
  for (Camera* camera : scene->cameras) camera->frame_stamp = EntSceneUpdateCounter;
  for (Light* light : scene->lights) light->frame_stamp = EntSceneUpdateCounter;
  // The views are derived from world, so they have to follow the setup loops. Only lights and
  // cameras listed in the scene are updated; a light's face_list is not walked.
  for (Camera* camera : scene->cameras) matInverseRigid3x4(camera->world, camera->view);
  for (Light* light : scene->lights) matInverseRigid3x4(light->world, light->view);
}

void entGetCascadeFrustumCorners(const Light* light, const Camera* camera, int index, int count,
                                 Matrix& out_projection, float& out_far) {
  const float zn = camera->near_plane, zf = camera->far_plane, s = camera->split_weight;
  // Blends logarithmic and even spacing by split_weight. With near 1, far 100, two slices and
  // weight 0.5, the middle split is 0.5 * 10 + 0.5 * 50.5 = 30.25; the ends stay at 1 and 100.
  // Near must be above 0 because of the division.
  const auto split = [&](int k) {
    const float f = static_cast<float>(k) / static_cast<float>(count);
    return s * zn * std::pow(zf / zn, f) + (1.0f - s) * (zn + (zf - zn) * f);
  };
  const float d_near = split(index), d_far = split(index + 1);
  const double t = std::tan(camera->fov / 180.0 * (M_PI / 2.0));

  float corners[8][4];
  const float distances[2] = {d_far, d_near};
  for (int n = 0; n < 2; ++n) {
    const float d = distances[n];
    // t is the tangent of half the fov, so h is the full height of the slice: a fov of 90 at
    // distance 10 gives 20.
    const float h = static_cast<float>(d * 2.0 * t);
    const float w = h * camera->aspect;
    const float xy[4][2] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
    for (int c = 0; c < 4; ++c) {
      float* corner = corners[n * 4 + c];
      corner[0] = xy[c][0];
      corner[1] = xy[c][1];
      corner[2] = d;
      corner[3] = 1.0f;
    }
  }

  float min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
  // Takes the corners from camera space through world space into the light's clip space, in place,
  // so vecMulMatrix4 must allow its output to be its input.
  for (float* corner : corners) {
    vecMulMatrix4(corner, corner, camera->world);
    vecMulMatrix4(corner, corner, light->view);
    vecMulMatrix4(corner, corner, light->projection);
    const float x = corner[0] / corner[3], y = corner[1] / corner[3];
    min_x = std::fmin(min_x, x);
    max_x = std::fmax(max_x, x);
    min_y = std::fmin(min_y, y);
    max_y = std::fmax(max_y, y);
  }
  const float sx = 2.0f / (max_x - min_x), sy = 2.0f / (max_y - min_y);
  // Maps the bounding rectangle to -1..1. For x from 0.2 to 0.6, sx is 5 and the offset -2, so the
  // ends land on -1 and 1. Depth is left as the light's projection gives it.
  Matrix crop{};
  crop[0] = sx;
  crop[5] = sy;
  crop[10] = 1.0f;
  crop[15] = 1.0f;
  crop[3] = -(max_x + min_x) / 2.0f * sx;
  crop[7] = -(max_y + min_y) / 2.0f * sy;
  matMul4x4Safe(light->projection, crop, out_projection);
  out_far = d_far;
}

void SceneEntityLists::UpdateLightCascades(const Camera* camera) {
  for (Light* light : lights) {
    if (!light->shadowcasting) continue;
    // The clamped count also goes into the split, so a directional light asking for 6 views gets 4
    // slices and the last still ends at the camera's far plane.
    const uint32_t views = std::min<uint32_t>(light->shadow_view_count, 4);
    if (light->light_type != kLightDirectional || views <= 1) {
      // A single view uses the light's own projection in slot 0; cascade_far is not written on
      // this path.
      light->shadow_projections[0] = light->projection;
      continue;
    }
    for (uint32_t i = 0; i < views; ++i) {
      entGetCascadeFrustumCorners(light, camera, static_cast<int>(i), static_cast<int>(views),
                                  light->shadow_projections[i], light->cascade_far[i]);
    }
  }
}

SceneHierarchyNode get_component_transform(ComponentGroup* root, int instance_id) {
  EngineComponent* component = entity_find_component_by_id(root, instance_id);
  // An unknown id gives a value-initialised node, not an error.
  if (!component) return SceneHierarchyNode{};
  return scene_hierarchy_get_node(component);
}
