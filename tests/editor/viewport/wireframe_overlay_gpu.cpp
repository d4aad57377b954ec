// The viewport's wireframe overlay on lavapipe with validation on, at 160 x 90: a loaded
// project (scene player on its camera, a second camera, a spot and a point light, a floor
// and a cube drawn by primitives, a sphere drawn by a mesh renderer) with the editor's
// overlay installed as start-up installs it. A golden holds the overlay composed over the
// lit scene; the wireframe target, read back, shows what each switch leaves in it, and,
// against lines projected on the CPU, that a pyramid reaching behind the viewer and
// frames recorded while earlier ones are still in flight draw exactly their own lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "editor/viewport/wireframe_overlay.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/camera_controller.h"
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

constexpr int kWidth = 160;
constexpr int kHeight = 90;

// Line pixels in a mask of kWidth x kHeight (row 0 at the top, as the target reads back):
// where a line may be drawn, and where it must be (the rasterizer leaves out the last
// pixel of a line, so the pixels within 1.5 of either end are only allowed).
constexpr uint8_t kAllowed = 1;
constexpr uint8_t kRequired = 2;

// Marks the pixels the world-space segment a-b covers seen through clip (projection x
// view), found without the program's own clipping: the part inside the view volume comes
// from dense samples along the segment in clip space, its ends refined by bisection; the
// projected part between them is walked in quarter pixels.
void mark_line(const Matrix& clip, const float a[3], const float b[3], std::vector<uint8_t>& mask) {
  auto at = [&](double t, double c[4]) {
    const double p[3] = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
    for (int r = 0; r < 4; ++r) c[r] = clip.at(r, 0) * p[0] + clip.at(r, 1) * p[1] + clip.at(r, 2) * p[2] + clip.at(r, 3);
  };
  auto inside = [&](double t) {
    double c[4];
    at(t, c);
    return c[3] > 0.0 && c[2] >= 0.0 && c[2] <= c[3] && std::fabs(c[0]) <= c[3] && std::fabs(c[1]) <= c[3];
  };
  constexpr int kSamples = 200000;
  int first = -1, last = -1;
  for (int i = 0; i <= kSamples; ++i) {
    if (!inside(static_cast<double>(i) / kSamples)) continue;
    if (first < 0) first = i;
    last = i;
  }
  if (first < 0) return;
  auto refine = [&](double in, double out) {
    for (int step = 0; step < 60; ++step) {
      const double mid = (in + out) / 2;
      (inside(mid) ? in : out) = mid;
    }
    return in;
  };
  const double t0 = first > 0 ? refine(static_cast<double>(first) / kSamples, (first - 1.0) / kSamples)
                              : 0.0;
  const double t1 = last < kSamples ? refine(static_cast<double>(last) / kSamples, (last + 1.0) / kSamples)
                                    : 1.0;
  double ends[2][2];
  for (int e = 0; e < 2; ++e) {
    double c[4];
    at(e == 0 ? t0 : t1, c);
    ends[e][0] = (c[0] / c[3] + 1.0) / 2.0 * kWidth;
    ends[e][1] = (1.0 - c[1] / c[3]) / 2.0 * kHeight;
  }
  const double length = std::hypot(ends[1][0] - ends[0][0], ends[1][1] - ends[0][1]);
  const int steps = static_cast<int>(std::ceil(length * 4.0)) + 1;
  for (int s = 0; s <= steps; ++s) {
    const double f = static_cast<double>(s) / steps;
    const int x = std::min(static_cast<int>(ends[0][0] + f * (ends[1][0] - ends[0][0])), kWidth - 1);
    const int y = std::min(static_cast<int>(ends[0][1] + f * (ends[1][1] - ends[0][1])), kHeight - 1);
    if (x < 0 || y < 0) continue;
    const bool end = std::min(f, 1.0 - f) * length < 1.5;
    uint8_t& pixel = mask[static_cast<size_t>(y) * kWidth + x];
    pixel = std::max(pixel, end ? kAllowed : kRequired);
  }
}

// The target (RGBA8) against the marked lines, one pixel of slack either way: a lit
// pixel (alpha above 0) with no line pixel among its neighbours is stray (a filled
// region, a line that does not belong), a required line pixel with no lit neighbour is
// missing.
struct LineMatch {
  int lit = 0;
  int expected = 0;
  int stray = 0;
  int missing = 0;
};
LineMatch match_lines(const std::vector<uint8_t>& texels, const std::vector<uint8_t>& mask) {
  auto lit = [&](int x, int y) { return texels[(static_cast<size_t>(y) * kWidth + x) * 4 + 3] != 0; };
  auto marked = [&](int x, int y) { return mask[static_cast<size_t>(y) * kWidth + x] != 0; };
  auto required = [&](int x, int y) { return mask[static_cast<size_t>(y) * kWidth + x] == kRequired; };
  auto near = [&](int x, int y, auto test) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if (nx >= 0 && ny >= 0 && nx < kWidth && ny < kHeight && test(nx, ny)) return true;
      }
    return false;
  };
  LineMatch m;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (lit(x, y)) {
        ++m.lit;
        m.stray += !near(x, y, marked);
      }
      m.expected += marked(x, y);
      if (required(x, y)) m.missing += !near(x, y, lit);
    }
  }
  return m;
}

// The player on "lens"; "side camera", both lights, the primitives and the mesh
// renderer are its children.
std::string scene_graph() {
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
  int covered = 0;      // alpha above 0
  int opaque = 0;    // alpha 1: a highlighted shape or path
  int dim_path = 0;  // alpha 0.4: an unselected item's path (and its axes)
  int dim_grey = 0;  // of those, the path's own grey, 0.8 x 0.7
  int other = 0;     // any other covered pixel (cameras and lights not highlighted: 0.25)
};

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
    scene_.set(&SceneHookTable::create_wireframe_overlay_meshes, wireframe_overlay_create_meshes);
    scene_.set(&SceneHookTable::draw_wireframe_overlay, wireframe_overlay_draw);
    saved_bbox_ = EditorUiState.BBoxMode;
    EditorUiState.BBoxMode = 2;

    TriangleMesh* mesh = meshCreateIcoSphere(2);
    const AttributeList attributes = {BuiltinVertexAttributes[0], BuiltinVertexAttributes[1]};
    GeometryInformation* geometry = geomFromTriangleMesh(attributes, mesh);
    meshDestroy(mesh);
    ASSERT_NE(geometry, nullptr);
    std::vector<Object*> objects{entCreateObject(geometry)};
    geomGetBounds(geometry, objects[0]->bounds);
    register_object_resource("test/sphere", objects);

    GraphManagerLoadState state;
    state.Init();
    const std::string graph = scene_graph();
    ComponentGroup* loaded = DeserializeComponents(&state, graph.c_str(), "graph.json");
    ASSERT_NE(loaded, nullptr) << Log();
    adopt_loaded_graph(CurrentRoot, loaded);
    graph_post_load(&state, CurrentRoot);
    state.Clear();
    for (EngineComponent* c : CurrentRoot->components) {
      if (auto* p = dynamic_cast<sceneplayerfx*>(c)) player_ = p;
      if (auto* r = dynamic_cast<meshrendererfx*>(c)) sphere_ = r;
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
    cube_->selected = true;
  }
  void TearDown() override {
    Idle();
    FrameItemList.clear();
    sequencer_reset_for_tests();
    SceneLayerPasses::TearDown();
    EditorUiState.BBoxMode = saved_bbox_;
  }

  static void Key(EngineComponent* owner, Cvar& variable, int frame, float x, float y, float z) {
    const float value[4] = {x, y, z, 0.0f};
    Sequencer::SetKeyframe(owner, &variable, frame, value);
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

  TargetCensus Census() {
    Idle();
    const std::vector<uint8_t> texels = testsupport::read_texture(DeferredShared.wireframe_color->id);
    TargetCensus census;
    for (size_t i = 0; i + 3 < texels.size(); i += 4) {
      const uint8_t* p = &texels[i];
      if (p[3] == 0) {
        EXPECT_EQ(p[0] | p[1] | p[2], 0) << "an uncovered pixel is (0, 0, 0, 0), pixel " << i / 4;
        continue;
      }
      ++census.covered;
      if (p[3] == 255) {
        ++census.opaque;
      } else if (std::abs(p[3] - 102) <= 1) {
        ++census.dim_path;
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
      if (depth != 1.0f) return false;
    }
    return !texels.empty();
  }
  // The lights and cameras into a group with its gizmo switch off, leaving the renderers
  // and the camera named shown.
  void HideLightsAndCameras(const std::string& shown = "") {
    ComponentGroup* hidden = CurrentRoot->AddGroup("lights and cameras");
    hidden->gizmo = false;
    auto& list = CurrentRoot->components;
    for (auto it = list.begin(); it != list.end();) {
      const int32_t type = (*it)->type_index;
      if ((type == 6 || type == 8) && (*it)->name != shown) {
        hidden->components.push_back(*it);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The camera the overlay draws through (the player's controller camera, as the player
  // does not render through a selected one here): projection x view.
  Matrix ViewerClip() {
    EXPECT_FALSE(player_->render_through_selected);
    const Camera& camera = *player_->controller->camera;
    Matrix clip{};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) clip.at(r, c) += camera.projection.at(r, k) * camera.view.at(k, c);
    return clip;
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
  EXPECT_GT(census.opaque, 50) << "the selected cube's box and its path";
  EXPECT_GT(census.other, 50) << "cameras and lights";
  EXPECT_GT(census.dim_path, 10) << "the sphere's path";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(WireframeOverlayGpu, BBoxNoneAndGizmosOffLeaveTheTargetCleared) {
  FramesTo(4);
  ASSERT_GT(Census().covered, 0);
  EditorUiState.BBoxMode = 0;
  FramesTo(frame_ + 1);
  EXPECT_EQ(Census().covered, 0) << "\"BBox\" \"None\"";
  EXPECT_TRUE(DepthCleared()) << "\"BBox\" \"None\"";

  EditorUiState.BBoxMode = 1;  // "All": the same set as "Selected"
  FramesTo(frame_ + 1);
  const TargetCensus all = Census();
  EditorUiState.BBoxMode = 2;
  FramesTo(frame_ + 1);
  const TargetCensus selected = Census();
  EXPECT_EQ(all.covered, selected.covered);
  EXPECT_EQ(all.opaque, selected.opaque);

  player_->gizmo_overlay = false;
  FramesTo(frame_ + 1);
  EXPECT_EQ(Census().covered, 0) << "\"Gizmos\" off";
  EXPECT_TRUE(DepthCleared()) << "\"Gizmos\" off";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(WireframeOverlayGpu, UnselectedMeshRendererDrawsOnlyItsPathInDimGrey) {
  HideLightsAndCameras();
  cube_->selected = false;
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
  EXPECT_EQ(selected.dim_path, 0);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The scene that once showed a filled wedge: "side camera" turned to face "lens", the
// camera the frame is seen through, so that the far corners of its pyramid (200 away,
// 100 either side) lie behind the viewer. Its edges from the apex must appear as lines
// cut at the view's border, and its base (wholly behind) not at all.
TEST_F(WireframeOverlayGpu, PyramidReachingBehindTheViewerDrawsOnlyItsEdges) {
  Sequencer::GetTrack(&sphere_->position).keyframes.clear();
  Sequencer::GetTrack(&cube_->position).keyframes.clear();
  Sequencer::GetTrack(&cube_->rotation).keyframes.clear();
  cube_->selected = false;
  HideLightsAndCameras("side camera");
  EngineComponent* side = nullptr;
  for (EngineComponent* c : CurrentRoot->components)
    if (c->name == "side camera") side = c;
  ASSERT_NE(side, nullptr);
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  ASSERT_TRUE(side->GetTransformVariables(&position, &rotation, &scale));
  rotation->value[0] = 0.0f;
  rotation->value[1] = 180.0f;
  rotation->value[2] = 0.0f;
  side->VariableChanged(rotation);
  FramesTo(4);

  // The pyramid as the side camera places it: apex at its position, base corners at
  // (+-100, +-100, 200) in its frame, turned 180 degrees about y.
  const float apex[3] = {-2.5f, 1.2f, 2.5f};
  float corners[4][3];
  const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int k = 0; k < 4; ++k) {
    corners[k][0] = apex[0] - 100.0f * signs[k][0];
    corners[k][1] = apex[1] + 100.0f * signs[k][1];
    corners[k][2] = apex[2] - 200.0f;
  }
  const Matrix clip = ViewerClip();
  std::vector<uint8_t> mask(kWidth * kHeight, 0);
  for (int k = 0; k < 4; ++k) {
    mark_line(clip, apex, corners[k], mask);
    mark_line(clip, corners[k], corners[(k + 1) % 4], mask);
  }
  const LineMatch m = match_lines(testsupport::read_texture(DeferredShared.wireframe_color->id), mask);
  ASSERT_GT(m.expected, 100) << "the edges cross the view";
  EXPECT_EQ(m.stray, 0) << m.lit << " pixels lit for " << m.expected << " line pixels";
  EXPECT_EQ(m.missing, 0) << m.lit << " pixels lit for " << m.expected << " line pixels";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Three frames, as many as may be in flight, recorded one after another into one command
// buffer, so that none has run when the last is written; each draws a path of its own
// (new keys every frame), and a copy of the target taken at its end must show that path
// and nothing else. Each path has 38,992 vertices, more than half the batch: frames that
// shared the batch's vertices across frames would find too little room, or overwrite
// what an earlier frame still reads.
TEST_F(WireframeOverlayGpu, FramesInFlightEachDrawTheirOwnLines) {
  HideLightsAndCameras();
  cube_->selected = false;
  Sequencer::GetTrack(&cube_->position).keyframes.clear();
  Sequencer::GetTrack(&cube_->rotation).keyframes.clear();
  Sequencer::GetTrack(&sphere_->position).keyframes.clear();
  FrameItemList.clear();
  FramesTo(frame_);  // one frame's items
  ASSERT_FALSE(FrameItemList.empty());

  struct Path {
    float a[3], b[3];
  };
  const Path paths[3] = {
      {{-3.0f, -0.2f, 0.5f}, {3.0f, 0.6f, 0.5f}},
      {{-3.0f, 1.6f, 0.5f}, {3.0f, -0.4f, 0.5f}},
      {{1.0f, -0.8f, 0.5f}, {-1.5f, 2.4f, 0.5f}},
  };
  constexpr int kFrames = 3;
  constexpr int kLastKey = 150000;  // frames 10 to 149,990: 14,999 segments and 1,499 axes
  std::vector<GFXAPI::Texture*> copies;
  for (int k = 0; k < kFrames; ++k) {
    copies.push_back(txtCreate("frame " + std::to_string(k), GFXAPI::TEXTURE_KIND_2D, kWidth, kHeight,
                               GFXAPI::IMG_RGBA8));
    ASSERT_NE(copies.back(), nullptr);
  }
  Camera* camera = player_->controller->camera;
  {
    GFXAPI::CommandContext frames;
    frames.BeginRender();
    for (int k = 0; k < kFrames; ++k) {
      KeyframeTrack& track = Sequencer::GetTrack(&sphere_->position);
      track.keyframes.clear();
      Key(sphere_, sphere_->position, 0, paths[k].a[0], paths[k].a[1], paths[k].a[2]);
      Key(sphere_, sphere_->position, kLastKey, paths[k].b[0], paths[k].b[1], paths[k].b[2]);
      wireframe_overlay_draw(player_, camera, Timestep{(frame_ + k) / 60.0f, 1.0f / 60.0f, false});
      txtCopy(frames, DeferredShared.wireframe_color->id, copies[k]->id);
      // The next frame's slot of every per-frame resource; after the last frame the
      // slot would come round to this command buffer's own.
      if (k + 1 < kFrames) GFXAPI::GetDeviceContext()->BeginFrame();
    }
    frames.EndRender();
  }
  Idle();
  EXPECT_EQ(wireframe_line_batch().start, 38992u) << "the last frame's path, whole";

  const Matrix clip = ViewerClip();
  for (int k = 0; k < kFrames; ++k) {
    std::vector<uint8_t> mask(kWidth * kHeight, 0);
    mark_line(clip, paths[k].a, paths[k].b, mask);
    const LineMatch m = match_lines(testsupport::read_texture(copies[k]->id), mask);
    ASSERT_GT(m.expected, 40) << "frame " << k << ": the path crosses the view";
    EXPECT_EQ(m.stray, 0) << "frame " << k << ": " << m.lit << " pixels lit for " << m.expected << " line pixels";
    EXPECT_EQ(m.missing, 0) << "frame " << k << ": " << m.lit << " pixels lit for " << m.expected << " line pixels";
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace
