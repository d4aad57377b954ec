// Primitive renderers drawing lit on lavapipe with validation on, at a small 16:9 size:
// project graphs (scene player on its camera component, one shadow-casting spot light,
// primitives as the player's children, an output buffer) loaded through the graph
// loader. Goldens hold the final images; pixel probes check the switches, and the
// pipeline cache shows how the ground plane was drawn.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "components/framework/renderer_draw_blocks.h"
#include "components/image/image_components.h"
#include "components/scene/primitive.h"
#include "components/scene/scene_components.h"
#include "components/scene/sceneplayer.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/frame_items.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/golden.h"
#include "support/golden_readback.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"
#include "system/app_state.h"

namespace {

using namespace graphicstest;

constexpr int kWidth = 160;
constexpr int kHeight = 90;

// One primitive of a test scene: its name, the JSON of its own variables and of its
// slot 0's variables (both without the enclosing brackets; may be empty).
struct PrimitiveRow {
  std::string name;
  std::string variables;
  std::string slot0;
};

// The camera's placement and the light's, as JSON vectors.
struct View {
  std::string camera_position = R"({"x": 0, "y": 2.5, "z": -7})";
  std::string camera_rotation = R"({"x": 15, "y": 0, "z": 0})";
  std::string far_plane;  // empty: the camera's default
  bool raytracer = false;  // a ray tracer in the project
  std::string light_position = R"({"x": -1, "y": 4, "z": 0})";
  std::string light_rotation = R"({"x": 90, "y": 0, "z": 0})";  // looking down
};

// The player on the camera component, the light and every primitive its children, the
// output buffer finishing the player's image. Output ids: player 21.., camera 12/14,
// light 13/15, primitive k: obj 100 + 2k, entity 101 + 2k.
std::string scene_graph(const View& view, const std::vector<PrimitiveRow>& primitives) {
  std::string children = "14, 15";
  std::string components;
  for (size_t k = 0; k < primitives.size(); ++k) {
    const PrimitiveRow& p = primitives[k];
    const std::string obj = std::to_string(100 + 2 * k);
    const std::string entity = std::to_string(101 + 2 * k);
    children += ", " + entity;
    std::string slot;
    if (!p.slot0.empty())
      slot = R"(, "children": [{"branch_name": "materials", "variables": [], "children": [
        {"branch_name": "Material 0", "variables": [)" +
             p.slot0 + "]}]}]";
    components += R"(,
  {"type": "Primitive", "name": ")" + p.name + R"(", "id": )" + std::to_string(10 + k) +
                  R"(, "uuid": )" + std::to_string(110 + k) + R"(, "outputs": [{"id": )" + obj +
                  R"(}, {"id": )" + entity + R"(}],
   "variables": {"branch_name": ")" + p.name + R"(", "variables": [)" + p.variables + "]" + slot + "}}";
  }
  std::string camera_variables = R"({"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": )" + view.camera_position + R"(},
     {"name": "Rotation", "type": 5, "value": )" + view.camera_rotation + "}";
  if (!view.far_plane.empty())
    camera_variables += R"(, {"name": "Far", "type": 0, "value": {"v": )" + view.far_plane + "}}";
  return R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [)" +
         children + R"(]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [)" +
         camera_variables + R"(]}},
  {"type": "Light", "name": "lamp", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "lamp", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "shadowcasting", "type": 9, "value": {"v": 1}},
     {"name": "shadowmap resolution", "type": 6, "value": {"v": 0}},
     {"name": "position", "type": 5, "value": )" + view.light_position + R"(},
     {"name": "rotation", "type": 5, "value": )" + view.light_rotation + R"(},
     {"name": "intensity", "type": 0, "value": {"v": 12}},
     {"name": "range", "type": 0, "value": {"v": 50}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}]})" +
         std::string(view.raytracer ? R"(,
  {"type": "Raytracer", "name": "rt", "id": 8, "uuid": 108})"
                                    : "") +
         components + "]}";
}

std::string choice(const char* name, int value) {
  return std::string(R"({"name": ")") + name + R"(", "type": 6, "value": {"v": )" + std::to_string(value) + "}}";
}
std::string number(const char* name, float value, int type = 0) {
  return std::string(R"({"name": ")") + name + R"(", "type": )" + std::to_string(type) + R"(, "value": {"v": )" +
         std::to_string(value) + "}}";
}
std::string vec3(const char* name, float x, float y, float z) {
  return std::string(R"({"name": ")") + name + R"(", "type": 5, "value": {"x": )" + std::to_string(x) +
         R"(, "y": )" + std::to_string(y) + R"(, "z": )" + std::to_string(z) + "}}";
}

// The torus and the cube over a floor plane: the scene of most tests.
std::vector<PrimitiveRow> torus_cube_floor() {
  return {
      {"torus",
       choice("type", PRIMITIVE_TORUS) + ", " + number("radius 1", 0.75f) + ", " + number("radius 2", 0.3f) + ", " +
           number("subdivisions 1", 24, 1) + ", " + number("subdivisions 2", 12, 1) + ", " +
           vec3("position", -1.3f, 0.4f, 0.5f) + ", " + vec3("rotation", -50, 0, 0),
       ""},
      {"cube",
       choice("type", PRIMITIVE_CUBE) + ", " + number("radius 1", 0.5f) + ", " + number("subdivisions 1", 2, 1) +
           ", " + vec3("position", 1.2f, 0.05f, 0.3f) + ", " + vec3("rotation", 0, 30, 0),
       ""},
      {"floor",
       choice("type", PRIMITIVE_PLANE_XZ) + ", " + number("radius 1", 3.0f) + ", " + number("subdivisions 1", 1, 1) +
           ", " + vec3("position", 0, -0.45f, 1.0f),
       ""},
  };
}

class PrimitiveGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "primitives");
    scene_components_init();
    image_components_init();
  }
  void TearDown() override {
    Idle();
    SceneLayerPasses::TearDown();
  }

  // Loads the scene; the primitives by name afterwards through Find.
  void Load(const View& view, const std::vector<PrimitiveRow>& primitives) {
    const std::string graph = scene_graph(view, primitives);
    GraphManagerLoadState state;
    state.Init();
    ComponentGroup* loaded = DeserializeComponents(&state, graph.c_str(), "graph.json");
    ASSERT_NE(loaded, nullptr) << Log();
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    state.Clear();
  }
  primitivefx* Find(const std::string& name) {
    for (EngineComponent* c : CurrentRoot->components)
      if (auto* p = dynamic_cast<primitivefx*>(c); p && p->name == name) return p;
    ADD_FAILURE() << "no primitive " << name;
    return nullptr;
  }

  // Project frames up to and including `last`, drained.
  void FramesTo(int last) {
    for (; frame_ <= last; ++frame_) {
      FrameNumber = frame_;
      render_project_frame(Timestep{frame_ / 60.0f, 1.0f / 60.0f, false});
      Idle();
    }
  }
  testsupport::RgbaImage Final() { return testsupport::read_golden_image(layer_->Current(RT_FINAL_COMPOSITE0)->id); }
  static float Luma(const testsupport::RgbaImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.at(x, y);
    return (p[0] + p[1] + p[2]) / 255.0f;
  }

  int frame_ = 1;
  testsupport::SceneHooksScope scene_hooks_;  // the active scene and its ray-traced scene, as start-up fills them
};

TEST_F(PrimitiveGpu, TorusAndCubeLitWithShadowsOnAPlane) {
  Load(View{}, torus_cube_floor());
  FramesTo(10);
  EXPECT_GOLDEN(Final(), "torus_cube_floor");
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A coarse sphere with a thin ring tilted around it, lit from high on one side: the
// ring's shadow falls across the sphere where the light meets it at a slant, and the
// sphere shadows its own far side. The shadow edges on the sphere stay smooth ramps,
// neither torn into the map's texel steps nor streaked by the surface shadowing itself.
TEST_F(PrimitiveGpu, ShadowEdgesOnACurvedSurfaceLitAtAGrazingAngle) {
  View view;
  view.camera_position = R"({"x": 0, "y": 0.55, "z": -0.9})";
  view.camera_rotation = R"({"x": 5, "y": 0, "z": 0})";
  view.light_position = R"({"x": -5, "y": 4, "z": -1})";
  view.light_rotation = R"({"x": 35, "y": 72, "z": 0})";
  Load(view, {
                 {"sphere",
                  choice("type", PRIMITIVE_ICOSPHERE) + ", " + number("radius 1", 0.3f) + ", " +
                      number("subdivisions 1", 2, 1) + ", " + vec3("position", 0, 0.3f, 0.6f),
                  ""},
                 {"ring",
                  choice("type", PRIMITIVE_TORUS) + ", " + number("radius 1", 0.85f) + ", " +
                      number("radius 2", 0.06f) + ", " + number("subdivisions 1", 32, 1) + ", " +
                      number("subdivisions 2", 8, 1) + ", " + vec3("position", 0, 0.55f, 0.6f) + ", " +
                      vec3("rotation", 20, 0, 0),
                  ""},
                 {"floor",
                  choice("type", PRIMITIVE_PLANE_XZ) + ", " + number("radius 1", 3.0f) + ", " +
                      number("subdivisions 1", 1, 1) + ", " + vec3("position", 0, -0.3f, 1.0f),
                  ""},
             });
  FramesTo(10);
  EXPECT_GOLDEN(Final(), "grazing_curved_shadow");
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(PrimitiveGpu, WireframeDrawsLines) {
  Load(View{}, torus_cube_floor());
  for (const char* name : {"torus", "cube"}) Find(name)->wireframe.value[0] = 1.0f;
  FramesTo(10);
  EXPECT_GOLDEN(Final(), "wireframe");
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Pixels whose brightness differs by more than 0.3 between two images.
int changed_pixels(const testsupport::RgbaImage& a, const testsupport::RgbaImage& b) {
  int changed = 0;
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = 0; x < a.width; ++x) {
      const uint8_t* p = a.at(x, y);
      const uint8_t* q = b.at(x, y);
      const int d = (p[0] + p[1] + p[2]) - (q[0] + q[1] + q[2]);
      if (d > 77 || d < -77) ++changed;
    }
  return changed;
}

// "hidden" takes the cube out of the deferred frame, not out of the shadow map: its
// shadow stays on the floor until "shadow cast" goes off too.
TEST_F(PrimitiveGpu, HiddenDropsTheDeferredDrawAndKeepsTheShadow) {
  Load(View{}, torus_cube_floor());
  primitivefx* cube = Find("cube");
  FramesTo(8);
  const testsupport::RgbaImage shown = Final();
  cube->hidden.value[0] = 1.0f;
  FramesTo(frame_ + 2);
  const testsupport::RgbaImage hidden = Final();
  cube->shadow_cast.value[0] = 0.0f;
  FramesTo(frame_ + 2);
  const testsupport::RgbaImage gone = Final();
  EXPECT_GT(changed_pixels(shown, hidden), 40) << "the cube is no longer drawn";
  EXPECT_GT(changed_pixels(hidden, gone), 20) << "its shadow stayed while hidden";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A one-sided plane seen from behind is culled; with its slot's "doublesided" on it is
// drawn, without culling, in both passes.
TEST_F(PrimitiveGpu, TwoSidedMaterialOnAOneSidedPlaneSeenFromBehind) {
  View behind;
  behind.camera_position = R"({"x": 0, "y": 0.5, "z": 6})";
  behind.camera_rotation = R"({"x": 0, "y": 180, "z": 0})";
  std::vector<PrimitiveRow> scene = {
      {"wall",
       choice("type", PRIMITIVE_PLANE_XY) + ", " + number("radius 1", 1.2f) + ", " + number("subdivisions 1", 1, 1) +
           ", " + vec3("position", 0, 0.6f, 1.0f),
       number("doublesided", 1, 9)},
      {"floor",
       choice("type", PRIMITIVE_PLANE_XZ) + ", " + number("radius 1", 3.0f) + ", " + number("subdivisions 1", 1, 1) +
           ", " + vec3("position", 0, -0.45f, 1.0f),
       ""},
  };
  Load(behind, scene);
  FramesTo(10);
  const testsupport::RgbaImage two_sided = Final();
  EXPECT_GOLDEN(two_sided, "two_sided_from_behind");
  primitivefx* wall = Find("wall");
  wall->slots[0].doublesided.value[0] = 0.0f;
  FramesTo(frame_ + 2);
  EXPECT_GT(changed_pixels(two_sided, Final()), 200) << "one-sided, the wall's back is culled";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The infinite ground plane reaches past the camera's far plane; drawn with depth
// clamping, it runs on to the horizon. The pipeline that drew it has the clamp.
TEST_F(PrimitiveGpu, GroundPlaneSeenFromAboveWithDepthClamp) {
  View above;
  above.camera_position = R"({"x": 0, "y": 6, "z": -20})";
  above.camera_rotation = R"({"x": 25, "y": 0, "z": 0})";
  above.far_plane = "40";
  std::vector<PrimitiveRow> scene = {
      {"ground",
       choice("type", PRIMITIVE_INFINITE_GROUND_PLANE) + ", " + number("radius 1", 100.0f) + ", " +
           number("flip faces", 1, 9) + ", " + vec3("position", 0, -0.45f, 0),
       ""},
      {"cube",
       choice("type", PRIMITIVE_CUBE) + ", " + number("radius 1", 1.0f) + ", " + number("subdivisions 1", 2, 1) +
           ", " + vec3("position", 0, 0.6f, 0),
       ""},
  };
  Load(above, scene);
  FramesTo(10);
  EXPECT_GOLDEN(Final(), "ground_plane_from_above");
  EXPECT_EQ(ErrorLines(), 0) << Log();

  // One more Deferred draw of the plane under a known pass state and target: its
  // pipeline is the clamped state's, and the unclamped one was never made.
  primitivefx* ground = Find("ground");
  Material* material = ground->slots[0].material;
  ASSERT_NE(material, nullptr);
  ShaderProgram* program = material->GetProgram(Renderer::Deferred);
  ASSERT_NE(program, nullptr);
  GFXAPI::RenderState state;
  state.cull_mode = GFXAPI::CullMode::Front;
  state.depth_compare = GFXAPI::CompareOp::Always;
  GFXAPI::Framebuffer* target = layer_->Framebuffer(RT_FB_DEEP);
  {
    FrameNumber = frame_;
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    frame_materials_begin_frame();
    FrameRenderLists lists;
    ground->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    Camera* camera = CurrentScenePlayer ? CurrentScenePlayer->scene->active_camera : nullptr;
    ASSERT_NE(camera, nullptr);
    lists.items[0].callback(camera, lists.items[0].transform, Renderer::Geometry, Timestep{});
    fbPush();
    fbBind(target);
    GFXAPI::PushRenderState(state);
    lists.items[0].callback(camera, lists.items[0].transform, Renderer::Deferred, Timestep{});
    GFXAPI::PopRenderState();
    fbPop();
    frame.EndRender();
  }
  Idle();
  GFXAPI::RenderState clamped = state;
  clamped.depth_clamp = true;
  const PipelineCacheEntry* drawn = pipelineCacheFind(pipelineHash(*program, &clamped, target));
  ASSERT_NE(drawn, nullptr);
  EXPECT_NE(drawn->graphics_pipelines[0], VK_NULL_HANDLE);
  EXPECT_EQ(pipelineCacheFind(pipelineHash(*program, &state, target)), nullptr);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Without a ray tracer the Geometry pass still makes the frame item, and it clears the
// sub-item ids that an earlier frame may have left.
TEST_F(PrimitiveGpu, GeometryPassClearsTheSubItemsWithoutARaytracer) {
  Load(View{}, torus_cube_floor());
  primitivefx* torus = Find("torus");
  FramesTo(2);
  std::fill(std::begin(torus->sub_item_ids), std::end(torus->sub_item_ids), 7);
  FrameItemList.clear();
  FramesTo(3);
  EXPECT_TRUE(torus->GetSubItems().empty());
  int named = 0;
  for (const FrameItem& item : FrameItemList)
    if (item.component == torus->instance_id && item.index == -1) {
      ++named;
      EXPECT_EQ(item.name, "torus");
      EXPECT_EQ(std::memcmp(item.bounds, torus->l0_object->bounds, sizeof(item.bounds)), 0);
      // Its own placement, and the world matrix the scene hierarchy made of it.
      const SceneHierarchyNode* node = scene_hierarchy_find_node(torus);
      ASSERT_NE(node, nullptr);
      const Matrix local = torus->BuildTransform();
      EXPECT_EQ(std::memcmp(item.local.m, local.m, sizeof(local.m)), 0);
      EXPECT_EQ(std::memcmp(item.world.m, node->world.m, sizeof(local.m)), 0);
      EXPECT_NE(std::memcmp(item.local.m, matIdentity().m, sizeof(local.m)), 0) << "a placed torus";
    }
  EXPECT_EQ(named, 1);
}

// With a ray tracer, reflecting primitives submit their surfaces to the partitioning,
// named "{component} SRF:{surface}": from the level-1 mesh while "simplified for
// reflections" is on. The infinite ground plane is never submitted.
TEST_F(PrimitiveGpu, RaytracerGetsTheLevelOneSurfacesAndNeverTheGroundPlane) {
  View view;
  view.raytracer = true;
  const std::string reflect = number("reflect", 1, 9);
  std::vector<PrimitiveRow> scene = {
      {"torus", choice("type", PRIMITIVE_TORUS) + ", " + number("radius 1", 0.55f) + ", " + reflect, ""},
      {"wall", choice("type", PRIMITIVE_DOUBLESIDED_PLANE_XY) + ", " + number("radius 1", 1.0f) + ", " + reflect, ""},
      {"ground", choice("type", PRIMITIVE_INFINITE_GROUND_PLANE) + ", " + reflect, ""},
  };
  Load(view, scene);
  primitivefx* torus = Find("torus");
  primitivefx* wall = Find("wall");
  primitivefx* ground = Find("ground");
  ASSERT_TRUE(torus->l1_object->geometry->HasDirtyBuffers()) << "the level-1 mesh is uploaded only for the partitioning";
  FramesTo(3);
  RaytraceScene* rt = SharedRaytraceScene;
  ASSERT_NE(rt, nullptr) << Log();
  ASSERT_EQ(rt->entry_count, 3u);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < rt->entry_count; ++i) names.push_back(rt->entries[i].name);
  EXPECT_EQ(names, (std::vector<std::string>{"torus SRF:0", "wall SRF:0", "wall SRF:1"}));
  EXPECT_EQ(torus->GetSubItems(), std::vector<int32_t>{0});
  EXPECT_EQ(wall->GetSubItems(), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(ground->GetSubItems().empty());
  EXPECT_FALSE(torus->l1_object->geometry->HasDirtyBuffers()) << "the level-1 mesh went to the partitioning";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
