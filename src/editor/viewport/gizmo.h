#pragma once
// The editor's 3D manipulator: translate arrows, rotation rings and scale handles drawn
// over a viewport image, hit-tested and dragged in screen space.
// - gizmo_begin_frame starts a frame of gizmos (once per frame, before the first
//   gizmo_manipulate); a drag whose gizmo was not drawn in the frame before, or whose
//   button is up, ends there.
// - gizmo_manipulate draws one gizmo for `matrix` (its 3x3 part the axes, its last column
//   the origin) with the handles of `operations` and, while one of its handles is dragged,
//   writes the dragged matrix back. At most one gizmo is in use at a time; it is keyed by
//   the caller's id, so gizmos of different things never share a drag. A press starts a
//   drag only over the viewport rectangle of the current window while that window is
//   hovered.
// - Handle layout: arrows from the origin to a fixed screen length, rings of three
//   quarters of it in the planes normal to their axes, the screen ring just outside the
//   arrows and scale boxes outside that. Axes are never flipped towards the viewer; an
//   axis pointing at the camera has no arrow, and a ring seen edge-on cannot be grabbed.
//   Press priority: scale boxes, then arrows, then rings, the nearest within a few pixels.
// - Drag maths: translation moves the origin by the change of the point of the axis line
//   closest to the mouse ray; rotation turns the axes about the origin by the angle swept
//   around the axis in the ring's plane (the screen ring: around the view direction);
//   scale multiplies the axis column by the ratio of the mouse's distances from the
//   origin along the axis on screen, each axis kept at least 1e-6 long.
// - With an item recorder installed (ui_items.h), every handle is recorded as
//   "<record name>/<handle name>" with a small rectangle around a point that grabs it.
// Matrices follow engine/core/math.h. Main thread only, inside a window of the toolkit.
#include <imgui.h>

#include <cstdint>

#include "engine/core/math.h"
#include "engine/core/viewport_rect.h"

enum GizmoOperation : uint32_t {
  kGizmoTranslateX = 1,
  kGizmoTranslateY = 2,
  kGizmoTranslateZ = 4,
  kGizmoRotateX = 8,
  kGizmoRotateY = 16,
  kGizmoRotateZ = 32,
  kGizmoRotateScreen = 64,
  kGizmoScaleX = 128,
  kGizmoScaleY = 256,
  kGizmoScaleZ = 512,
  kGizmoTranslate = 7,
  kGizmoRotate = 120,
  kGizmoScale = 896,
};

// World: translate and rotate along the world axes; local: along the matrix's own axes.
// Scale always works on the matrix's own axes.
enum class GizmoMode : int32_t { Local = 0, World = 1 };

// What a gizmo is seen through: the camera's world-to-view and projection matrices and
// the screen rectangle the camera's image fills. Normalised device x runs left to right
// across the rectangle, y bottom to top; view space looks along +z.
struct GizmoCamera {
  Matrix view{};
  Matrix projection{};
  ViewportRect rect;
};

enum class GizmoHandle : int32_t {
  None = -1,
  TranslateX,
  TranslateY,
  TranslateZ,
  RotateX,
  RotateY,
  RotateZ,
  RotateScreen,
  ScaleX,
  ScaleY,
  ScaleZ,
};
inline constexpr int kGizmoHandleCount = 10;
// "translate x", ..., "rotate screen", ..., "scale z"; "" for None.
const char* gizmo_handle_name(GizmoHandle handle);
// The handle's operation bit (kGizmoTranslateX ...); 0 for None.
uint32_t gizmo_handle_bit(GizmoHandle handle);

struct GizmoResult {
  bool in_use = false;    // this gizmo is being dragged (from the press on)
  bool changed = false;   // the drag changed the matrix this frame
  uint32_t used = 0;      // kGizmoTranslate, kGizmoRotate or kGizmoScale when changed
  GizmoHandle hovered = GizmoHandle::None;  // under the mouse (or dragged)
};

void gizmo_begin_frame();
GizmoResult gizmo_manipulate(uint32_t id, const GizmoCamera& camera, uint32_t operations, GizmoMode mode,
                             Matrix* matrix, const char* record_name = nullptr);
// Whether any gizmo is being dragged.
bool gizmo_any_in_use();

// The ground grid: the lines of the plane y = 0 every `step` units from -extent to
// extent along x and along z, cut at the camera's near side; the two lines through the
// origin darker and wider.
void gizmo_draw_grid(ImDrawList* draw_list, const GizmoCamera& camera, float step = 100.0f, float extent = 10000.0f);

// The maths, for the manipulator and its tests.
// The screen position of a world point; false when it is not in front of the camera.
bool gizmo_world_to_screen(const GizmoCamera& camera, const float point[3], ImVec2* screen);
// The world ray through a screen point: its origin on the camera's near plane and its
// unit direction. False for a camera that maps no ray there.
bool gizmo_screen_ray(const GizmoCamera& camera, ImVec2 screen, float origin[3], float direction[3]);
// The parameter t of the point (point + t * axis) of a line closest to a ray (both
// directions unit length); false when they are parallel.
bool gizmo_closest_on_axis(const float point[3], const float axis[3], const float ray_origin[3],
                           const float ray_direction[3], float* t);
// Where a ray meets a plane in front of its origin; false when it does not.
bool gizmo_ray_plane(const float ray_origin[3], const float ray_direction[3], const float plane_point[3],
                     const float normal[3], float hit[3]);
// The angle in degrees (right-hand rule about the unit axis) from `from` to `to`, both
// taken in the plane normal to the axis.
float gizmo_swept_angle(const float axis[3], const float from[3], const float to[3]);
// The ratio of the distances of `now` and `start` from `origin` measured along the unit
// screen direction; 1 when the start lies on the origin.
float gizmo_scale_ratio(ImVec2 origin, ImVec2 direction, ImVec2 start, ImVec2 now);
