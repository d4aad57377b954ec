// Mesh Proximity over a ray-traced scene made by the ray tracer itself, on lavapipe with
// validation on: a project of a scene player, its camera, one mesh renderer drawing a cube
// (partitioned for reflections) and a ray tracer renders a frame; a Mesh Proximity linked
// to the renderer's entity takes the renderer's entries, and the modifier probe, bound to
// the scene's transformed data, measures points at known distances from the moved cube.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "components/framework/modifier_injection.h"
#include "components/image/image_components.h"
#include "components/modifiers/frustum_normal_proximity_factors.h"
#include "components/modifiers/modifier_components.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/raytracer.h"
#include "components/scene/scene_components.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/render_lists.h"
#include "support/modifier_probe.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"

namespace mesh_proximity_scene {

const char* kGraph = R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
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
GeometryInformation* cube_geometry() {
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

class MeshProximityOverTheTracedScene : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(64, 36, "proximity");
    scene_components_init();
    image_components_init();
    modifier_components_init();
    GeometryInformation* geometry = cube_geometry();
    ASSERT_NE(geometry, nullptr);
    std::vector<Object*> objects{entCreateObject(geometry)};
    geomGetBounds(geometry, objects[0]->bounds);
    register_object_resource("test/cube", objects);
    GraphManagerLoadState state;
    state.Init();
    ComponentGroup* loaded = DeserializeComponents(&state, kGraph, "graph.json");
    ASSERT_NE(loaded, nullptr) << Log();
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    state.Clear();
    for (EngineComponent* c : CurrentRoot->components) {
      if (auto* r = dynamic_cast<meshrendererfx*>(c)) cube_ = r;
      if (auto* t = dynamic_cast<raytracerfx*>(c)) tracer_ = t;
    }
    ASSERT_NE(cube_, nullptr);
    ASSERT_NE(tracer_, nullptr);
    testsupport::write_modifier_probe_template(dir_ / "assets");
  }
  void AfterProjectReset() override { raytracer_release_shared(); }

  meshrendererfx* cube_ = nullptr;
  raytracerfx* tracer_ = nullptr;
  testsupport::SceneHooksScope scene_hooks_;
};

TEST_F(MeshProximityOverTheTracedScene, MeasuresToTheRenderersTransformedSurfaces) {
  FrameNumber = 1;
  render_project_frame(Timestep{1.0f / 60.0f, 1.0f / 60.0f, false});
  Idle();
  ASSERT_NE(tracer_->scene, nullptr);
  const std::vector<int32_t> entries = cube_->GetSubItems();
  ASSERT_FALSE(entries.empty()) << "the cube was partitioned";

  auto* proximity = static_cast<modifierfactormeshproximityfx*>(
      ComponentTypeRegistry[modifierfactormeshproximityfx::kTypeIndex].factory("near"));
  CurrentRoot->AddComponent(proximity);
  proximity->ApplyVariables();
  ASSERT_NE(cube_->entity_pin, nullptr);
  proximity->entity_input()->connections = {cube_->entity_pin->id};
  proximity->modifier_function.value[0] = 1.0f;  // Override
  FrameRenderLists lists;
  proximity->Process(&lists, Timestep{});
  const std::vector<uint32_t> block = testsupport::read_gpu_words(proximity->params_buffer());
  ASSERT_EQ(block.size(), 7u);
  EXPECT_EQ(static_cast<int32_t>(block[1]), entries.front());
  EXPECT_EQ(static_cast<int32_t>(block[2]), static_cast<int32_t>(entries.size()));

  ModifierCodeBlock code;
  collect_modifier_factor_code(testsupport::probe_links({proximity->output()}), 0, code);
  ASSERT_FALSE(code.error) << code.error_text;
  testsupport::ProbeExtras extras;
  buffer_bindings_add_raytrace_scene(extras.bindings, tracer_->scene);

  // The cube spans x -0.5..0.5, y -0.25..0.75, z 0.5..1.5 in the world.
  const struct {
    float p[3];
    float distance;
  } rows[] = {{{0.0f, 0.25f, 3.0f}, 1.5f},  {{0.0f, 1.75f, 1.0f}, 1.0f}, {{1.5f, 0.25f, 1.0f}, 1.0f},
              {{1.5f, 1.75f, 2.5f}, std::sqrt(3.0f)}, {{0.0f, -2.25f, 0.5f}, 2.0f}, {{0.25f, 0.75f, 1.0f}, 0.0f}};
  std::vector<testsupport::ProbeElement> elements;
  for (const auto& row : rows) {
    testsupport::ProbeElement e;
    std::memcpy(e.position, row.p, 12);
    e.factor = 0.5f;
    elements.push_back(e);
  }
  const std::vector<testsupport::ProbeResult> got = testsupport::run_modifier_probe(
      code, elements, matIdentity(), matIdentity(), testsupport::ProbeStage::Compute, extras);
  ASSERT_EQ(got.size(), elements.size()) << Log();
  for (size_t i = 0; i < elements.size(); ++i) EXPECT_NEAR(got[i].factor, rows[i].distance, 1e-4f) << "point " << i;
}

}  // namespace mesh_proximity_scene
