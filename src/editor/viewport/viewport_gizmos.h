#pragma once
// The transform gizmos of the selected components over the Renderer window's image.
// - ui_draw_viewport_gizmos draws, inside rect, a gizmo (gizmo.h) for every frame item of
//   the current project that was pushed with matrices and is highlighted, at each frame
//   of the component's frame set: its position's, rotation's and scale's keyframe frames
//   and the timeline's current frame, or the marker frame alone when nothing is keyed.
//   Only the current frame's gizmo turns and scales (scale not in world space) and
//   carries the item's name; the others move their position key. A drag writes the
//   component's variables back (and, with "Auto Keyframes" on while the timer is held,
//   the keys of a keyed variable; Shift moves the whole position track) and tells the
//   variables' owner. The answer is whether a gizmo is being dragged: the window then
//   leaves the mouse alone this frame. Without an image (an empty rect) nothing is drawn.
// - With "Grid" on, the first gizmo drawn in the frame draws the ground grid under it.
// - ui_collect_gizmo_keyframe_frames: the keyframe frames of a component's own position,
//   rotation and scale, ascending (also for item gizmos).
// - Handles are recorded (ui_items.h) under gizmo_record_name, the item's name label
//   under "<that>/label".
// - The helpers below are the steps between the variables and the gizmo's matrix,
//   with the conventions of engine/core/math.h.
// Main thread only, inside the Renderer window.
#include <cstdint>
#include <set>
#include <string>

#include "engine/core/math.h"

class EngineComponent;
struct Cvar;
struct FrameItem;
struct RendererWindowState;
struct ViewportRect;

// The only frame of a component whose transform carries no keyframes.
inline constexpr int kGizmoFrameMarker = 12345678;

bool ui_draw_viewport_gizmos(const ViewportRect& rect, RendererWindowState* state);
std::set<int> ui_collect_gizmo_keyframe_frames(EngineComponent* component);

// "gizmo <instance id>/<item index>/<frame>".
std::string gizmo_record_name(int32_t instance_id, int32_t item_index, int frame);

// A transform as its three variables hold it: position, Euler angles in degrees, scale.
struct GizmoTransformValues {
  float position[3] = {0.0f, 0.0f, 0.0f};
  float rotation[3] = {0.0f, 0.0f, 0.0f};
  float scale[3] = {1.0f, 1.0f, 1.0f};
};
// L = T(position) x R(rotation) x S(scale).
Matrix gizmo_local_matrix(const GizmoTransformValues& values);
// The values of a local matrix: its translation, its axis lengths (each at least 1e-6)
// and the Euler angles of its normalised axes (Sequencer::MatrixToEuler).
GizmoTransformValues gizmo_decompose_local(const Matrix& local);
// The frame the item's local transform lives in: world x inverse(local) of the item; for
// a camera component the world matrix is rebuilt from its current position and rotation
// (the variables may be null: zero).
Matrix gizmo_parent_frame(const EngineComponent& component, const FrameItem& item, const Cvar* position,
                          const Cvar* rotation);
// The inverse of an affine matrix (any invertible 3x3 part); a singular one gives the
// identity.
Matrix gizmo_affine_inverse(const Matrix& m);
