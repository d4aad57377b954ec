// The editor viewport's frame input applied to the scene: which scene player and which
// camera controller it reaches, in which project, in which order, and what it leaves
// alone; and what the viewport is shown of a project's first scene player.
#include "components/scene/viewport_input.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "components/scene/sceneplayer.h"
#include "engine/core/camera_controller.h"
#include "engine/core/component_group.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/editor_links.h"
#include "scene_fixture.h"

namespace {

using ViewportInputTest = SceneTest;

float detached(sceneplayerfx* player) { return player->controller->Value(CameraController::kDetached)[0]; }

// A controller's starting pose: at the origin, looking along +z, up +y. (Controllers made
// in one branch share their stored variables, so a test sets the pose it starts from.)
void start_pose(CameraController& controller) {
  const float pose[3][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  const CameraController::Variable variables[3] = {CameraController::kPosition, CameraController::kDirection,
                                                   CameraController::kUp};
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i) controller.Value(variables[v])[i] = pose[v][i];
}

TEST_F(ViewportInputTest, TheScenePartReachesTheFirstPlayerOfTheNamedProjectsOwnListOnly) {
  // A player in a sub-group comes first in a walk of the graph, but only the root
  // group's own list counts.
  ComponentGroup* sub = CurrentRoot->AddGroup("sub");
  auto* nested = dynamic_cast<sceneplayerfx*>(ComponentTypeRegistry[sceneplayerfx::kTypeIndex].factory("nested"));
  ASSERT_NE(nested, nullptr);
  sub->components.push_back(nested);
  MakePublisher("not a player", PinTypeCamera);
  sceneplayerfx* first = MakePlayer("first");
  sceneplayerfx* second = MakePlayer("second");
  ProjectContext* other = ProjectContext::Create("other");  // no player at all

  auto reset = [&] {
    for (sceneplayerfx* player : {nested, first, second}) {
      player->pick_x = player->pick_y = -1;
      player->gizmo_overlay = false;
      player->controller->Value(CameraController::kDetached)[0] = 1.0f;
    }
  };
  ViewportFrameInput input;
  input.pick_x = 12;
  input.pick_y = 34;
  input.gizmo_overlay = true;
  input.reattach_camera = true;
  struct Row {
    const char* what;
    ProjectContext* scene;
    bool reaches_first;
  } rows[] = {
      {"the project's first player", project_, true},
      {"a project without a player", other, false},
      {"no project", nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reset();
    input.scene = row.scene;
    viewport_input_apply(input);
    EXPECT_EQ(first->pick_x, row.reaches_first ? 12 : -1);
    EXPECT_EQ(first->pick_y, row.reaches_first ? 34 : -1);
    EXPECT_EQ(first->gizmo_overlay, row.reaches_first);
    EXPECT_EQ(detached(first), row.reaches_first ? 0.0f : 1.0f);
    for (sceneplayerfx* untouched : {nested, second}) {
      EXPECT_EQ(untouched->pick_x, -1) << untouched->name;
      EXPECT_FALSE(untouched->gizmo_overlay) << untouched->name;
      EXPECT_EQ(detached(untouched), 1.0f) << untouched->name;
    }
  }

  // Without Ctrl+D the camera stays detached; the picking position and flag still go.
  reset();
  input.scene = project_;
  input.reattach_camera = false;
  viewport_input_apply(input);
  EXPECT_EQ(first->pick_x, 12);
  EXPECT_EQ(detached(first), 1.0f);

  // What the viewport is shown: the first player, and what its picking found.
  EXPECT_FALSE(viewport_scene_view(other).has_player);
  EXPECT_FALSE(viewport_scene_view(nullptr).has_player);
  ViewportSceneView view = viewport_scene_view(project_);
  EXPECT_TRUE(view.has_player);
  EXPECT_FALSE(view.picked);
  second->picked_component = second;
  EXPECT_FALSE(viewport_scene_view(project_).picked) << "the second player's picking is not shown";
  first->picked_component = second;
  view = viewport_scene_view(project_);
  EXPECT_TRUE(view.picked);
  EXPECT_EQ(view.picked_id, second->instance_id);
  first->picked_component = second->picked_component = nullptr;
}

TEST_F(ViewportInputTest, CameraMovesReachTheNavigatedProjectsControllerInOrder) {
  sceneplayerfx* player = MakePlayer("player");
  ASSERT_EQ(project_->camera_controller, player->controller.get());
  // The same moves made directly on a controller of its own, as the reference.
  CameraController reference("reference");
  start_pose(reference);
  start_pose(*player->controller);
  const float move[3] = {0.5f, -1.0f, 2.0f};
  reference.Translate(move);
  reference.Turn(0.0f, 90.0f);
  reference.RollAndLift(90.0f, 0.25f);

  ViewportFrameInput input;
  input.navigated = project_;
  ASSERT_TRUE(input.AddMove(ViewportCameraMove::kTranslate, move[0], move[1], move[2]));
  ASSERT_TRUE(input.AddMove(ViewportCameraMove::kTurn, 0.0f, 90.0f));
  ASSERT_TRUE(input.AddMove(ViewportCameraMove::kRollAndLift, 90.0f, 0.25f));
  player->controller->Value(CameraController::kDetached)[0] = 0.0f;
  viewport_input_apply(input);
  for (CameraController::Variable variable :
       {CameraController::kPosition, CameraController::kDirection, CameraController::kUp}) {
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(player->controller->Value(variable)[i], reference.Value(variable)[i]) << variable << " " << i;
  }
  EXPECT_EQ(detached(player), 1.0f);
  // The turn before the roll: the other order ends with another view.
  CameraController swapped("swapped");
  start_pose(swapped);
  swapped.RollAndLift(90.0f, 0.25f);
  swapped.Turn(0.0f, 90.0f);
  EXPECT_GT(std::abs(swapped.Value(CameraController::kDirection)[1] -
                     reference.Value(CameraController::kDirection)[1]),
            0.5f);

  // No navigated project, or one whose controller is gone: nothing moves.
  const std::array<float, 3> kept = {player->controller->Value(CameraController::kPosition)[0],
                                     player->controller->Value(CameraController::kPosition)[1],
                                     player->controller->Value(CameraController::kPosition)[2]};
  input.navigated = nullptr;
  viewport_input_apply(input);
  input.navigated = project_;
  project_->camera_controller = nullptr;
  viewport_input_apply(input);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(player->controller->Value(CameraController::kPosition)[i], kept[i]);
}

TEST_F(ViewportInputTest, TheMoveListIsBoundedAndRefusesWhatDoesNotFit) {
  ViewportFrameInput input;
  for (int32_t i = 0; i < ViewportFrameInput::kMaxCameraMoves; ++i)
    EXPECT_TRUE(input.AddMove(ViewportCameraMove::kTranslate, 1.0f, 0.0f, 0.0f)) << i;
  EXPECT_FALSE(input.AddMove(ViewportCameraMove::kTurn, 1.0f, 1.0f));
  EXPECT_EQ(input.move_count, ViewportFrameInput::kMaxCameraMoves);
  EXPECT_EQ(input.moves[ViewportFrameInput::kMaxCameraMoves - 1].kind, ViewportCameraMove::kTranslate);

  // Applied, exactly the moves that fit: eight steps of one unit to the right.
  sceneplayerfx* player = MakePlayer("player");
  start_pose(*player->controller);
  input.navigated = project_;
  viewport_input_apply(input);
  EXPECT_FLOAT_EQ(player->controller->Value(CameraController::kPosition)[0],
                  static_cast<float>(ViewportFrameInput::kMaxCameraMoves));
}

TEST_F(ViewportInputTest, ViewModeAndAPicksFrameItems) {
  ProjectContext* other = ProjectContext::Create("other");
  MainViewMode = 4;
  ViewportFrameInput input;
  viewport_input_apply(input);
  EXPECT_EQ(MainViewMode, 4) << "no choice made";
  input.view_mode = 0;
  viewport_input_apply(input);
  EXPECT_EQ(MainViewMode, 0);

  FrameItemList.clear();
  auto* drawn = MakePublisher("drawn", PinTypeCamera);
  frameitemPush(drawn, -1, nullptr, matIdentity(), matIdentity(), nullptr, 0);
  {
    ScopedCurrentProject scope(other);
    frameitemPush(nullptr, -1, nullptr, matIdentity(), matIdentity(), nullptr, 0);
  }
  input.picked_in = project_;
  viewport_input_apply(input);
  ASSERT_EQ(FrameItemList.size(), 1u);
  EXPECT_EQ(FrameItemList[0].project, other);
  FrameItemList.clear();
}

}  // namespace
