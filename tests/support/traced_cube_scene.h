#pragma once
// A ray-traced scene made by the ray tracer itself, for tests of what reads the scene's
// transformed data: a project of a scene player, its camera, one mesh renderer drawing a
// cube of half size 0.5 (partitioned for reflections) moved to (0, 0.25, 1), and a ray
// tracer, loaded from graph.json text over the deferred renderer's layer. The scene
// player answers the framework's ray-traced-scene hook while the test runs. After the
// test renders a frame (render_project_frame), tracer()->scene holds the cube's world
// triangles and cube()->GetSubItems() its entries. Needs a device; main thread only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "components/image/image_components.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/raytracer.h"
#include "components/scene/scene_components.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/triangle_mesh.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"

namespace testsupport {

inline const char* const kTracedCubeGraph =
    R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "cmr", "outputs": [12]}, {"name": "child", "outputs": [14, 41]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 2.5, "z": -5}},
     {"name": "Rotation", "type": 5, "value": {"x": 20, "y": 0, "z": 0}}]}},
  {"type": "Meshrenderer", "name": "cube", "id": 5, "uuid": 105, "outputs": [{"id": 41}],
   "variables": {"branch_name": "cube", "variables": [
     {"name": "object", "type": 10, "value": {"resource_name": "test/cube", "resource_type": 5}},
     {"name": "reflect", "type": 9, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": 0.25, "z": 1}}]}},
  {"type": "Raytracer", "name": "rt", "id": 8, "uuid": 108}]})";

// A cube of half size 0.5 around the origin, which its renderer moves to (0, 0.25, 1).
inline GeometryInformation* traced_cube_geometry() {
  std::vector<float> corners;
  for (int i = 0; i < 8; ++i) {
    corners.push_back(i & 1 ? 0.5f : -0.5f);
    corners.push_back(i & 2 ? 0.5f : -0.5f);
    corners.push_back(i & 4 ? 0.5f : -0.5f);
  }
  const std::vector<uint32_t> triangles = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                           2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  const AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1]};
  TriangleMesh* mesh = meshCreate(8, 12);
  std::memcpy(mesh->positions, corners.data(), corners.size() * sizeof(float));
  std::memcpy(mesh->triangles, triangles.data(), triangles.size() * sizeof(uint32_t));
  GeometryInformation* geometry = geomFromTriangleMesh(attributes, mesh);
  meshDestroy(mesh);
  return geometry;
}

class TracedCubeScene : public SceneLayerPasses {
 protected:
  // The cube in the world.
  static constexpr float kCubeCentre[3] = {0.0f, 0.25f, 1.0f};
  static constexpr float kCubeHalf = 0.5f;

  void SetUp() override {
    GraphicsPasses::SetUp();
    LoadCubeProject(64, 36, "traced-cube", kTracedCubeGraph);
    if (HasFatalFailure()) return;
    for (EngineComponent* c : CurrentRoot->components) {
      if (auto* r = dynamic_cast<meshrendererfx*>(c)) cube_ = r;
      if (auto* t = dynamic_cast<raytracerfx*>(c)) tracer_ = t;
    }
    ASSERT_NE(cube_, nullptr);
    ASSERT_NE(tracer_, nullptr);
  }
  void AfterProjectReset() override { raytracer_release_shared(); }

  // The layer opened and a project loaded from graph text in which the resource
  // "test/cube" is the cube; the scene and image components are registered first, with
  // `more_components` for a test's own families.
  void LoadCubeProject(uint32_t width, uint32_t height, const char* label, const char* graph,
                       void (*more_components)() = nullptr) {
    OpenSceneLayer(width, height, label);
    scene_components_init();
    image_components_init();
    if (more_components) more_components();
    GeometryInformation* geometry = traced_cube_geometry();
    ASSERT_NE(geometry, nullptr);
    std::vector<Object*> objects{entCreateObject(geometry)};
    geomGetBounds(geometry, objects[0]->bounds);
    register_object_resource("test/cube", objects);
    GraphManagerLoadState state;
    state.Init();
    ComponentGroup* loaded = DeserializeComponents(&state, graph, "graph.json");
    ASSERT_NE(loaded, nullptr) << Log();
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    state.Clear();
  }

  meshrendererfx* cube_ = nullptr;
  raytracerfx* tracer_ = nullptr;
  SceneHooksScope scene_hooks_;
};

}  // namespace testsupport
