#pragma once
// The editor viewport's frame input: what the "Renderer" window asks of the scene it
// shows, handed back by the window as one record every editor frame and applied here,
// so that the window never writes into a scene player or a camera controller.
// - viewport_input_apply runs once per editor frame, after the editor's windows and
//   before the next frame renders (the main loop calls it with the editor frame's
//   record). It works on the projects the record names, whichever project is current.
// - The scene part reaches the first scene player of `scene`'s root group (the group's
//   own components, its sub-groups not searched): the picking position its picking pass
//   asks about, the gizmo-overlay flag its wireframe stage honours, and Ctrl+D's
//   re-attach of its camera ("detached" off). No project or no player there: nothing.
// - The camera moves reach `navigated`'s camera controller (the one its scene player or
//   camera registered), in the order they were added. No controller: nothing.
// - `picked_in`: a Ctrl + click picked a component of that project; its items leave the
//   frame's item list (engine/core/frame_items.h).
// - `view_mode`, unless kViewModeUnchanged: the image the main view shows (MainViewMode,
//   engine/renderer/editor_links.h).
// - viewport_scene_view is the other direction: what the viewport shows of a project's
//   first scene player (whether there is one, and the component its picking found).
// - viewport_forget_picked: components about to be destroyed; every scene player of
//   every loaded project (sub-groups included) whose picking last found one of them
//   forgets it, so that nothing reads a freed component. Called at once by whoever
//   destroys them, not as a frame input.
// Main thread only.
#include <cstdint>
#include <unordered_set>

#include "engine/core/viewport_rect.h"

class EngineComponent;
class ProjectContext;

// One step of the viewport's camera navigation (CameraController's moves).
struct ViewportCameraMove {
  enum Kind : int32_t {
    kTranslate,    // values: the move in camera space (right, up, forward)
    kTurn,         // values[0]: pitch, values[1]: yaw, in degrees
    kRollAndLift,  // values[0]: roll in degrees, values[1]: the lift
  };
  Kind kind = kTranslate;
  float values[3] = {0.0f, 0.0f, 0.0f};
};

struct ViewportFrameInput {
  // The four arrow keys and one drag step fit in a frame; the rest is room.
  static constexpr int32_t kMaxCameraMoves = 8;
  static constexpr int32_t kViewModeUnchanged = -1;

  // Where the image was drawn this editor frame (all zero: no image).
  ViewportRect image;

  // For the first scene player of this project's root group; null: nothing asked.
  ProjectContext* scene = nullptr;
  int32_t pick_x = 0;
  int32_t pick_y = 0;
  bool gizmo_overlay = false;
  bool reattach_camera = false;

  // For this project's camera controller; null: no navigation.
  ProjectContext* navigated = nullptr;
  ViewportCameraMove moves[kMaxCameraMoves];
  int32_t move_count = 0;

  ProjectContext* picked_in = nullptr;
  int32_t view_mode = kViewModeUnchanged;

  // Appends a move; false (nothing added) when the list is full.
  bool AddMove(ViewportCameraMove::Kind kind, float a, float b, float c = 0.0f);
};

void viewport_input_apply(const ViewportFrameInput& input);

// What the viewport shows of a project's first scene player (root group's own list).
struct ViewportSceneView {
  bool has_player = false;
  bool picked = false;        // the player's picking found a component
  int32_t picked_id = 0;      // its instance id
};
ViewportSceneView viewport_scene_view(ProjectContext* project);

void viewport_forget_picked(const std::unordered_set<EngineComponent*>& gone);
