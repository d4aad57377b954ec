// The "Renderer" window over a rendered project on lavapipe (validation on), 160 x 90: a
// scene player looking through a camera at a cube, and an output buffer whose image the
// window shows. The window draws, the frame input it hands back is applied as the main
// loop applies it, the project renders, and a Ctrl + click then selects what the player's
// picking found under the mouse: the way from the window to the player is the frame input
// alone.
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "components/image/image_components.h"
#include "components/scene/primitive.h"
#include "components/scene/scene_components.h"
#include "components/scene/sceneplayer.h"
#include "components/scene/viewport_input.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "editor/shell/ui.h"
#include "editor/viewport/renderer_window.h"
#include "engine/core/component_group.h"
#include "engine/core/frame_items.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/scene_driver.h"
#include "support/scene_hooks.h"
#include "support/scene_layer_fixture.h"
#include "support/shader_scratch.h"
#include "support/ui_harness.h"
#include "system/cmdline.h"
#include "timeline/sequencer.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 90;

// The player looks through "lens" along +z at a cube filling the middle of the image;
// the corners show the background, where no component is drawn.
std::string scene_graph() {
  return R"({"group_is_enabled": true, "group_name": "Root", "group_uuid": 1, "groups": [],
 "components": [
  {"type": "Sceneplayer", "name": "sp", "id": 1, "uuid": 101,
   "outputs": [{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}],
   "inputs": [{"name": "cmr", "outputs": [12]}, {"name": "child", "outputs": [14, 51]}],
   "variables": {"branch_name": "sp", "variables": [{"name": "camera_idx", "type": 0, "value": {"v": 1}}],
     "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}]}},
  {"type": "Camera", "name": "lens", "id": 3, "uuid": 103, "outputs": [{"id": 12}, {"id": 14}],
   "variables": {"branch_name": "lens", "variables": [
     {"name": "Position", "type": 5, "value": {"x": 0, "y": 0, "z": -4}}]}},
  {"type": "Primitive", "name": "cube", "id": 11, "uuid": 111, "outputs": [{"id": 50}, {"id": 51}],
   "variables": {"branch_name": "cube", "variables": [
     {"name": "type", "type": 6, "value": {"v": )" + std::to_string(PRIMITIVE_CUBE) + R"(}},
     {"name": "radius 1", "type": 0, "value": {"v": 1}}]}},
  {"type": "OutputBuffer", "name": "out", "id": 7, "uuid": 107, "outputs": [{"id": 31}],
   "inputs": [{"name": "img", "outputs": [21]}]}]})";
}

class RendererWindowGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "viewport");
    // Editor mode: the shell's objects (the node editor whose selection a pick sets).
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
    // The timeline presents the project: the window tells its player where the mouse is.
    ProjectList.push_back(CurrentProject);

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
      if (auto* p = dynamic_cast<primitivefx*>(c)) cube_ = p;
    }
    ASSERT_NE(player_, nullptr);
    ASSERT_NE(cube_, nullptr);

    // The shell's objects; its state file is missing here, which it reports as an error.
    uiSetup();
    errors_at_setup_ = ErrorLines();
    ASSERT_NE(ui_node_editor(), nullptr);
    ui_node_editor()->selected_ids.clear();
    ui_ = std::make_unique<testsupport::UiHarness>();
    ui_->SetUi([this] {
      ImGui::SetWindowPos("Renderer", ImVec2(0, 0), ImGuiCond_Always);
      ImGui::SetWindowSize("Renderer", ImVec2(800, 600), ImGuiCond_Always);
      // What the main loop does after every editor frame.
      const ViewportFrameInput input = ui_draw_renderer_window(&state_);
      image_ = input.image;
      viewport_input_apply(input);
    });
    ui_->Frames(2);
  }
  void TearDown() override {
    Idle();
    ui_.reset();
    FrameItemList.clear();
    sequencer_reset_for_tests();
    SceneLayerPasses::TearDown();
  }

  // Project frames, drained: the picking result of a frame is read back in the next.
  void Frames(int count) {
    for (int i = 0; i < count; ++i, ++frame_) {
      FrameNumber = frame_;
      render_project_frame(Timestep{frame_ / 60.0f, 1.0f / 60.0f, false});
      Idle();
    }
  }
  // The screen point over render-target pixel (x, y) of the image the window drew.
  ImVec2 Over(float x, float y) const {
    return ImVec2(image_.x + x * image_.width / kWidth, image_.y + y * image_.height / kHeight);
  }
  void CtrlClick(ImVec2 at) {
    ImGui::GetIO().KeyCtrl = true;
    ui_->Click(at);
    ImGui::GetIO().KeyCtrl = false;
    ui_->Frame();
  }

  sceneplayerfx* player_ = nullptr;
  primitivefx* cube_ = nullptr;
  RendererWindowState state_;
  std::unique_ptr<testsupport::UiHarness> ui_;
  ViewportRect image_;  // where the window drew the image in its last frame
  testsupport::SceneHooksScope scene_hooks_;  // the active scene, as start-up fills it
  int frame_ = 1;
  int errors_at_setup_ = 0;
};

TEST_F(RendererWindowGpu, APickPositionInTheFrameInputSelectsTheComponentUnderTheMouse) {
  Frames(2);
  // The image exists now: the window lays it out at its native size.
  ui_->Frames(2);
  ASSERT_EQ(image_.width, static_cast<float>(kWidth)) << Log();
  ASSERT_EQ(image_.height, static_cast<float>(kHeight));
  UI::NodeEditor& editor = *ui_node_editor();

  struct Row {
    const char* what;
    float x, y;     // render-target pixel under the mouse
    bool picked;    // the player's picking finds the cube there
    bool selected;  // the cube's node is selected after the Ctrl + click
  } rows[] = {
      {"the background in the top-left corner: nothing picked, nothing selected", 2, 2, false, false},
      {"the middle of the image: the cube", kWidth / 2.0f, kHeight / 2.0f, true, true},
      {"the bottom-right corner: nothing picked, the selection stays", kWidth - 3.0f, kHeight - 3.0f, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ui_->MoveTo(Over(row.x, row.y));
    EXPECT_EQ(player_->pick_x, static_cast<int32_t>(row.x));
    EXPECT_EQ(player_->pick_y, static_cast<int32_t>(row.y));
    Frames(2);
    EXPECT_EQ(player_->picked_component, row.picked ? cube_ : nullptr);
    CtrlClick(Over(row.x, row.y));
    EXPECT_EQ(editor.selected_ids, row.selected ? std::unordered_set<int32_t>{cube_->instance_id}
                                                : std::unordered_set<int32_t>{});
  }
  EXPECT_EQ(ErrorLines(), errors_at_setup_) << Log();
}

}  // namespace
