/*
 * Applies the editor's frame record to the scene player, camera controller, item list and main
 * view, and reports what a player has picked. Each part of the record is guarded by its own
 * pointer or sentinel, so one absent target does not stop the others. Applying and reporting look
 * for the player in the root group's own list, while forgetting picked components walks the whole
 * component tree of every loaded project.
 */
#include "components/scene/viewport_input.h"

#include "components/scene/sceneplayer.h"
#include "engine/core/camera_controller.h"
#include "engine/core/component_group.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/editor_links.h"

namespace {

// The first component with the player's type index decides: if its cast fails the result is null
// and later components are not tried.
sceneplayerfx* first_scene_player(ProjectContext* project) {
  if (!project || !project->root) return nullptr;
  for (EngineComponent* component : project->root->components) {
    if (component && component->type_index == sceneplayerfx::kTypeIndex) return dynamic_cast<sceneplayerfx*>(component);
  }
  return nullptr;
}

void apply_move(CameraController& controller, const ViewportCameraMove& move) {
  switch (move.kind) {
    case ViewportCameraMove::kTranslate:
      controller.Translate(move.values);
      break;
    case ViewportCameraMove::kTurn:
      controller.Turn(move.values[0], move.values[1]);
      break;
    case ViewportCameraMove::kRollAndLift:
      controller.RollAndLift(move.values[0], move.values[1]);
      break;
  }
}

}  // namespace

bool ViewportFrameInput::AddMove(ViewportCameraMove::Kind kind, float a, float b, float c) {
  // Tested on both sides because the counter is a public field, and a bad value must not index
  // outside the array.
  if (move_count < 0 || move_count >= kMaxCameraMoves) return false;
  ViewportCameraMove& move = moves[move_count++];
  move.kind = kind;
  move.values[0] = a;
  move.values[1] = b;
  move.values[2] = c;
  return true;
}

void viewport_input_apply(const ViewportFrameInput& input) {
  if (sceneplayerfx* player = first_scene_player(input.scene)) {
    player->pick_x = input.pick_x;
    player->pick_y = input.pick_y;
    player->gizmo_overlay = input.gizmo_overlay;
    if (input.reattach_camera) player->controller->Value(CameraController::kDetached)[0] = 0.0f;
  }
  if (CameraController* controller = input.navigated ? input.navigated->camera_controller : nullptr) {
    // Capped again here because the record can be filled without AddMove; a negative count simply
    // runs no moves.
    const int32_t count = input.move_count < ViewportFrameInput::kMaxCameraMoves ? input.move_count
                                                                                  : ViewportFrameInput::kMaxCameraMoves;
    for (int32_t i = 0; i < count; ++i) apply_move(*controller, input.moves[i]);
  }
  if (input.picked_in) frameitems_remove_project(input.picked_in);
  if (input.view_mode != ViewportFrameInput::kViewModeUnchanged) MainViewMode = input.view_mode;
}

ViewportSceneView viewport_scene_view(ProjectContext* project) {
  ViewportSceneView view;
  const sceneplayerfx* player = first_scene_player(project);
  if (!player) return view;
  view.has_player = true;
  if (player->picked_component) {
    view.picked = true;
    // The id is copied out, so the caller holds no pointer to a component that may later be
    // destroyed.
    view.picked_id = player->picked_component->instance_id;
  }
  return view;
}

void viewport_forget_picked(const std::unordered_set<EngineComponent*>& gone) {
  if (gone.empty()) return;
  for (ProjectContext* project : ProjectList) {
    if (!project || !project->root) continue;
    for (auto it = ComponentTreeIterator::begin(project->root.get()); it != ComponentTreeIterator::end(); ++it) {
      if (auto* player = dynamic_cast<sceneplayerfx*>(*it); player && gone.count(player->picked_component)) {
        player->picked_component = nullptr;
      }
    }
  }
}
