// The viewport's wireframe overlay on lavapipe with validation on, at 160 x 90: a loaded
// project (scene player on its camera, a second camera, a spot and a point light, a floor
// and a cube drawn by primitives, a sphere drawn by a mesh renderer) with the editor's
// overlay installed as start-up installs it. A golden holds the overlay composed over the
// lit scene; the wireframe target, read back, shows what each switch leaves in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "components/image/image_components.h"
#include "components/scene/hooks.h"
#include "components/scene/meshrenderer.h"
#include "components/scene/primitive.h"
#include "components/scene/scene_components.h"
#include "components/scene/sceneplayer.h"
#include "editor/ui_state.h"
#include "editor/wireframe_overlay.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/geometry/icosphere.h"
#include "engine/geometry/triangle_mesh.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/golden.h"
#include "support/golden_readback.h"
#include "support/gpu_readback.h"
#include "support/hook_scope.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"
#include "support/shader_scratch.h"
#include "system/cmdline.h"
#include "timeline/keyframes.h"
#include "timeline/sequencer.h"

namespace {

// Each test loads one fixed graph in SetUp, renders frames with FramesTo and sorts the pixels of
// the wireframe target by alpha with Census, so a switch is judged by the counts before and after
// it. A changed switch or selection shows in the target only after more frames are rendered, so
// every change is followed by FramesTo before the next census. The frame counter runs on through a
// test: later calls continue the same run. The root group, frame items, sequencer and box mode are
// global, so the fixture sets them up and clears or restores them around each test.
constexpr int kWidth = 160;
constexpr int kHeight = 90;

// The player on "lens"; "side camera", both lights, the primitives and the mesh
// renderer are its children.
std::string scene_graph() {
  // Components are wired by output id. The player's "cmr" input takes 12 (the lens) and "fx" takes
  // 13 and 17 (the two lights), while "child" takes a separate output of each. The side camera's
  // 19 is linked nowhere, so it is a child through 16 but not the player's camera. The primitive
  // types are spliced in from the enum, so the text follows it if the values change.
  return R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "fx", "outputs": [13, 17]}, {"name": "cmr", "outputs": [12]},
              {"name": "child", "outputs": [14, 15, 16, 18, 41, 51, 53]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "FOV", "type": 0, "value": {"v": 60}},
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 2.5, "z": -7}},
     {"name": "Rotation", "type": 5, "value": {"x": 15, "y": 0, "z": 0}}]}},
  {"type": "Camera", "name": "side camera", "id": 8, "uuid": 108, "outputs": [{"id": 19}, {"id": 16}],
   "variables": {"branch_name": "side camera", "variables": [
     {"name": "Position", "type": 5, "value": {"x": -2.5, "y": 1.2, "z": 2.5}},
     {"name": "Rotation", "type": 5, "value": {"x": 10, "y": 60, "z": 0}}]}},
  {"type": "Light", "name": "spot", "id": 4, "uuid": 104, "outputs": [{"id": 13}, {"id": 15}],
   "variables": {"branch_name": "spot", "variables": [
     {"name": "type", "type": 6, "value": {"v": 1}},
     {"name": "shadowcasting", "type": 9, "value": {"v": 1}},
     {"name": "shadowmap resolution", "type": 6, "value": {"v": 0}},
     {"name": "position", "type": 5, "value": {"x": 0.3, "y": 2.4, "z": 0.6}},
     {"name": "rotation", "type": 5, "value": {"x": 90, "y": 0, "z": 0}},
     {"name": "fov", "type": 0, "value": {"v": 50}},
     {"name": "intensity", "type": 0, "value": {"v": 20}},
     {"name": "range", "type": 0, "value": {"v": 4}}]}},
  {"type": "Light", "name": "bulb", "id": 6, "uuid": 106, "outputs": [{"id": 17}, {"id": 18}],
   "variables": {"branch_name": "bulb", "variables": [
     {"name": "type", "type": 6, "value": {"v": 0}},
     {"name": "position", "type": 5, "value": {"x": 1.8, "y": 1.2, "z": 1.5}},
     {"name": "intensity", "type": 0, "value": {"v": 4}},
     {"name": "range", "type": 0, "value": {"v": 1.2}}]}},
  {"type": "Primitive", "name": "floor", "id": 10, "uuid": 110, "outputs": [{"id": 50}, {"id": 51}],
   "variables": {"branch_name": "floor", "variables": [
     {"name": "type", "type": 6, "value": {"v": )" + std::to_string(PRIMITIVE_PLANE_XZ) + R"(}},
     {"name": "radius 1", "type": 0, "value": {"v": 3}},
     {"name": "subdivisions 1", "type": 1, "value": {"v": 1}},
     {"name": "position", "type": 5, "value": {"x": 0, "y": -0.45, "z": 1}}]}},
  {"type": "Primitive", "name": "cube", "id": 11, "uuid": 111, "outputs": [{"id": 52}, {"id": 53}],
   "variables": {"branch_name": "cube", "variables": [
     {"name": "type", "type": 6, "value": {"v": )" + std::to_string(PRIMITIVE_CUBE) + R"(}},
     {"name": "radius 1", "type": 0, "value": {"v": 0.5}},
     {"name": "subdivisions 1", "type": 1, "value": {"v": 2}},
     {"name": "position", "type": 5, "value": {"x": 1.2, "y": 0.05, "z": 0.3}},
     {"name": "rotation", "type": 5, "value": {"x": 0, "y": 30, "z": 0}}]}},
  {"type": "Meshrenderer", "name": "sphere", "id": 5, "uuid": 105, "outputs": [{"id": 41}],
   "variables": {"branch_name": "sphere", "variables": [
     {"name": "object", "type": 10, "value": {"resource_name": "test/sphere", "resource_type": 5}},
     {"name": "position", "type": 5, "value": {"x": -1.2, "y": 0.3, "z": 0.5}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}]}]})";
}

// What the wireframe target holds: pixels by their alpha.
struct TargetCensus {
  // Equals opaque + dim_path + other, as Census puts each covered pixel in exactly one of the
  // three; dim_grey is a subset of dim_path and adds nothing here.
  int covered = 0;      // alpha above 0
  int opaque = 0;    // alpha 1: a highlighted shape or path
  int dim_path = 0;  // alpha 0.4: an unselected item's path (and its axes)
  int dim_grey = 0;  // of those, the path's own grey, 0.8 x 0.7
  int other = 0;     // any other covered pixel (cameras and lights not highlighted: 0.25)
};

// Holds the loaded scene and the pointers the tests switch on and off. The pointers refer to
// components of CurrentRoot, and SetUp asserts that each was found, so a test body can use them
// without checks.
class WireframeOverlayGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "overlay");
    // Editor mode: the composite lays the overlay over the image.
    std::vector<std::string> args{"solvane", "-ui"};
    if (const std::string shared = testsupport::shared_test_shader_cache(); !shared.empty()) {
      args.push_back("-shader_tmp");
      args.push_back(shared);
    }
    cmdline_store(args);
    scene_components_init();
    image_components_init();
    sequencer_reset_for_tests();
    FrameItemList.clear();
    // Both hooks are set before the graph is loaded, and so before the player exists; the check on
    // wireframe_material below relies on the overlay's resources having been made.
    scene_.set(&SceneHookTable::create_wireframe_overlay_meshes, wireframe_overlay_create_meshes);
    scene_.set(&SceneHookTable::draw_wireframe_overlay, wireframe_overlay_draw);
    // The mode outlives the test, so it is kept for TearDown. The tests use 0 for "None", 1 for
    // "All" and 2 for "Selected".
    saved_bbox_ = EditorUiState.BBoxMode;
    EditorUiState.BBoxMode = 2;

    TriangleMesh* mesh = meshCreateIcoSphere(2);
    const AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1]};
    GeometryInformation* geometry = geomFromTriangleMesh(attributes, mesh);
    // The geometry is already built from the mesh, and freeing the mesh before the assertion means
    // a failed build does not leak it.
    meshDestroy(mesh);
    ASSERT_NE(geometry, nullptr);
    std::vector<Object*> objects{entCreateObject(geometry)};
    geomGetBounds(geometry, objects[0]->bounds);
    // Has to come before the graph is loaded, because the mesh renderer names its object as
    // "test/sphere".
    register_object_resource("test/sphere", objects);

    GraphManagerLoadState state;
    state.Init();
    const std::string graph = scene_graph();
    ComponentGroup* loaded = DeserializeComponents(&state, graph.c_str(), "graph.json");
    ASSERT_NE(loaded, nullptr) << Log();
    // The components join the current root first, since graph_post_load then works on that root
    // with the same load state; the state is cleared only after both steps.
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    state.Clear();
    for (EngineComponent* c : CurrentRoot->components) {
      if (auto* p = dynamic_cast<sceneplayerfx*>(c)) player_ = p;
      if (auto* r = dynamic_cast<meshrendererfx*>(c)) sphere_ = r;
      // The floor is a primitive too, so the type alone would not single out the cube.
      if (auto* p = dynamic_cast<primitivefx*>(c); p && p->name == "cube") cube_ = p;
    }
    ASSERT_NE(player_, nullptr);
    ASSERT_NE(sphere_, nullptr);
    ASSERT_NE(cube_, nullptr);
    ASSERT_NE(player_->wireframe_material, nullptr);
    player_->gizmo_overlay = true;

    // Paths: the sphere moves up to the left, the cube rises while it turns.
    Key(sphere_, sphere_->position, 0, -1.2f, 0.3f, 0.5f);
    Key(sphere_, sphere_->position, 500, -2.6f, 1.4f, 0.5f);
    Key(cube_, cube_->position, 0, 1.2f, 0.05f, 0.3f);
    Key(cube_, cube_->position, 400, 1.2f, 1.6f, 0.3f);
    Key(cube_, cube_->rotation, 0, 0, 30, 0);
    Key(cube_, cube_->rotation, 400, 0, 120, 0);
    // The cube starts selected and the sphere does not, so one frame holds both a highlighted path
    // and a dim one.
    cube_->selected = true;
  }
  void TearDown() override {
    // The GPU must be done with the last frame before the scene and its resources are torn down.
    Idle();
    FrameItemList.clear();
    sequencer_reset_for_tests();
    SceneLayerPasses::TearDown();
    EditorUiState.BBoxMode = saved_bbox_;
  }

  static void Key(EngineComponent* owner, Cvar& variable, int frame, float x, float y, float z) {
    // A keyframe value has four components; a position or rotation uses three, and the last stays
    // 0.
    const float value[4] = {x, y, z, 0.0f};
    Sequencer::SetKeyframe(owner, &variable, frame, value);
  }

  // Project frames up to and including `last`, drained.
  void FramesTo(int last) {
    // frame_ is the next frame to render, so it ends at last + 1. After FramesTo(4) it is 5, and
    // FramesTo(frame_ + 1) renders frames 5 and 6. A last below frame_ renders nothing.
    for (; frame_ <= last; ++frame_) {
      FrameNumber = frame_;
      // Time comes from the same counter as FrameNumber, at 60 frames a second: frame 6 is at 0.1
      // s.
      render_project_frame(Timestep{frame_ / 60.0f, 1.0f / 60.0f, false});
      Idle();
    }
  }
  testsupport::RgbaImage Final() { return testsupport::read_golden_image(layer_->Current(RT_FINAL_COMPOSITE0)->id); }

  TargetCensus Census() {
    Idle();
    const std::vector<uint8_t> texels = testsupport::read_texture(DeferredShared.wireframe_color->id);
    TargetCensus census;
    for (size_t i = 0; i + 3 < texels.size(); i += 4) {
      const uint8_t* p = &texels[i];
      if (p[3] == 0) {
        // Colour left behind under alpha 0 would escape every count below, so it is checked here.
        EXPECT_EQ(p[0] | p[1] | p[2], 0) << "an uncovered pixel is (0, 0, 0, 0), pixel " << i / 4;
        continue;
      }
      ++census.covered;
      if (p[3] == 255) {
        ++census.opaque;
      } else if (std::abs(p[3] - 102) <= 1) {
        ++census.dim_path;
        // Adds 1 when the comparison holds. 0.8 x 0.7 x 255 is 142.8, stored as 143, so the colour
        // is not multiplied by alpha. The equal channels keep coloured axes out of the count.
        census.dim_grey += std::abs(p[0] - 143) <= 1 && p[0] == p[1] && p[1] == p[2];
      } else {
        ++census.other;
      }
    }
    return census;
  }
  // Every depth texel of the target is 1 (cleared, nothing drawn).
  bool DepthCleared() {
    Idle();
    const std::vector<uint8_t> texels = testsupport::read_texture(DeferredShared.wireframe_depth->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT);
    for (size_t i = 0; i + 3 < texels.size(); i += 4) {
      float depth;
      std::memcpy(&depth, &texels[i], sizeof(depth));
      // The exact comparison works because 1.0 has an exact float form; a single nearer texel
      // means something was drawn.
      if (depth != 1.0f) return false;
    }
    // An empty readback must not pass as a cleared target.
    return !texels.empty();
  }
  // The lights and cameras into a group with its gizmo switch off, leaving the renderers.
  void HideLightsAndCameras() {
    ComponentGroup* hidden = CurrentRoot->AddGroup("lights and cameras");
    hidden->gizmo = false;
    auto& list = CurrentRoot->components;
    for (auto it = list.begin(); it != list.end();) {
      const int32_t type = (*it)->type_index;
      if (type == 6 || type == 8) {
        // The pointer is copied to the hidden group before the erase invalidates the iterator;
        // erase then gives the next element. Each component stays in the tree, in one list only.
        hidden->components.push_back(*it);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }

  testsupport::HookScope<SceneHookTable> scene_{SceneHooks()};
  testsupport::SceneHooksScope scene_hooks_;
  sceneplayerfx* player_ = nullptr;
  meshrendererfx* sphere_ = nullptr;
  primitivefx* cube_ = nullptr;
  int saved_bbox_ = 2;
  int frame_ = 1;
};

TEST_F(WireframeOverlayGpu, CamerasLightsSelectedBoxAndPathsOverTheLitScene) {
  FramesTo(8);
  EXPECT_GOLDEN(Final(), "overlay_over_lit_scene");
  const TargetCensus census = Census();
  // The counts are loose lower bounds that show each kind of shape is present; the golden holds
  // the exact picture.
  EXPECT_GT(census.opaque, 50) << "the selected cube's box and its path";
  EXPECT_GT(census.other, 50) << "cameras and lights";
  EXPECT_GT(census.dim_path, 10) << "the sphere's path";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(WireframeOverlayGpu, BBoxNoneAndGizmosOffLeaveTheTargetCleared) {
  FramesTo(4);
  // Shows that the overlay does draw, without which the zero counts below would prove nothing.
  ASSERT_GT(Census().covered, 0);
  EditorUiState.BBoxMode = 0;
  FramesTo(frame_ + 1);
  // Zero also shows that the target is cleared when nothing is drawn, as the earlier frames had
  // left pixels in it.
  EXPECT_EQ(Census().covered, 0) << "\"BBox\" \"None\"";
  EXPECT_TRUE(DepthCleared()) << "\"BBox\" \"None\"";

  EditorUiState.BBoxMode = 1;  // "All": the same set as "Selected"
  FramesTo(frame_ + 1);
  const TargetCensus all = Census();
  EditorUiState.BBoxMode = 2;
  FramesTo(frame_ + 1);
  const TargetCensus selected = Census();
  // The censuses follow frames 8 and 10, so equal counts also need the overlay's shapes to stay
  // the same between them.
  EXPECT_EQ(all.covered, selected.covered);
  EXPECT_EQ(all.opaque, selected.opaque);

  // The box mode is back at 2 here, so only this switch can empty the target.
  player_->gizmo_overlay = false;
  FramesTo(frame_ + 1);
  EXPECT_EQ(Census().covered, 0) << "\"Gizmos\" off";
  EXPECT_TRUE(DepthCleared()) << "\"Gizmos\" off";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(WireframeOverlayGpu, UnselectedMeshRendererDrawsOnlyItsPathInDimGrey) {
  // Camera and light shapes would land in the other count, which has to be 0 below.
  HideLightsAndCameras();
  cube_->selected = false;
  // Without its position keys the cube has no path of movement, so the dim grey pixels can be put
  // down to the sphere. Its rotation keys stay.
  Sequencer::GetTrack(&cube_->position).keyframes.clear();
  FramesTo(4);
  const TargetCensus unselected = Census();
  EXPECT_GT(unselected.dim_grey, 10) << "the sphere's path";
  EXPECT_EQ(unselected.opaque, 0) << "no box";
  EXPECT_EQ(unselected.other, 0);

  // Selected, its box and a bright path appear.
  sphere_->selected = true;
  FramesTo(frame_ + 1);
  const TargetCensus selected = Census();
  EXPECT_GT(selected.opaque, 50);
  // The sphere's path has changed from dim to bright; a dim copy drawn along with the bright one
  // would fail here.
  EXPECT_EQ(selected.dim_path, 0);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
