/*
 * Draws a move, rotate and scale gizmo over a viewport and edits a matrix while one of its handles
 * is dragged. gizmo_manipulate builds a Layout of screen positions from the camera and matrix, and
 * picking, drawing and test recording all read that one Layout. A press stores the starting matrix
 * in the global TheDrag, and later calls work out the result from that start, so errors do not add
 * up over a drag. gizmo_begin_frame must run once a frame before the gizmos, since it is what ends
 * a drag. The ray, plane, axis and angle functions at the end are the geometry the drags rest on.
 */
#include "editor/viewport/gizmo.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "editor/ui_items.h"
#include "engine/geometry/axis_rotation.h"

namespace {

// --- Small vector helpers ------------------------------------------------------------------

struct V3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return std::sqrt(dot(a, a)); }
// A zero vector stays zero.
V3 normalized(V3 a) {
  const float l = length(a);
  return l > 0.0f ? a * (1.0f / l) : a;
}
V3 load(const float p[3]) { return {p[0], p[1], p[2]}; }
void store(V3 v, float out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}
V3 column(const Matrix& m, int c) { return {m.at(0, c), m.at(1, c), m.at(2, c)}; }
void set_column(Matrix& m, int c, V3 v) {
  m.at(0, c) = v.x;
  m.at(1, c) = v.y;
  m.at(2, c) = v.z;
}

ImVec2 sub(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }
ImVec2 lerp(ImVec2 a, ImVec2 b, float t) { return ImVec2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t); }
float dot2(ImVec2 a, ImVec2 b) { return a.x * b.x + a.y * b.y; }
float length2(ImVec2 a) { return std::sqrt(dot2(a, a)); }

// Projects p on the line through a and b and clamps the result to the segment, so beyond an end
// the distance is to that end. When a and b coincide, t stays 0 and the distance is to a, without
// a division by zero.
float segment_distance(ImVec2 p, ImVec2 a, ImVec2 b) {
  const ImVec2 ab = sub(b, a);
  const float ll = dot2(ab, ab);
  const float t = ll > 0.0f ? std::clamp(dot2(sub(p, a), ab) / ll, 0.0f, 1.0f) : 0.0f;
  return length2(sub(p, lerp(a, b, t)));
}

constexpr float kDegrees = 57.29577951308232f;
constexpr float kInf = std::numeric_limits<float>::infinity();

// --- Layout ------------------------------------------------------------------------------

constexpr int kRingSegments = 48;
constexpr float kPickPixels = 6.0f;    // how far from a handle a press still takes it
// This and the three factors below multiply the handle length. With 100-pixel handles an arrow
// seen side-on runs from 20 to 100 pixels from the centre, the screen ring lies at 115 and a scale
// box at 135.
constexpr float kArrowStart = 0.2f;    // arrows leave the centre free, in handle lengths
constexpr float kRingRadius = 0.75f;   // axis rings
constexpr float kScreenRing = 1.15f;   // the screen ring, around the arrows' tips
constexpr float kScaleBox = 1.35f;     // scale boxes, outside the screen ring
constexpr float kBoxHalf = 4.0f;       // half the side of a scale box, in pixels
constexpr float kMinScale = 1e-6f;     // shortest axis a scale drag leaves
// An axis whose arrow is shorter on screen than this share of the handle length points
// (nearly) at the camera, and a ring whose plane is seen more edge-on than this cosine
// cannot be grabbed: the drag maths are unstable there.
constexpr float kMinArrowShare = 0.25f;
// A cosine of 0.1 means the line of sight is within about 5.7 degrees of the ring's plane.
constexpr float kMinRingFacing = 0.1f;

const ImU32 kAxisColours[3] = {IM_COL32(230, 64, 64, 255), IM_COL32(64, 200, 64, 255), IM_COL32(64, 112, 240, 255)};
const ImU32 kScreenColour = IM_COL32(220, 220, 220, 255);
const ImU32 kActiveColour = IM_COL32(255, 214, 48, 255);

// World to screen with the camera's matrices multiplied once: a gizmo projects some
// two hundred points a frame.
struct Projector {
  explicit Projector(const GizmoCamera& camera) : rect(camera.rect) {
    matMul4x4Safe(camera.view, camera.projection, view_projection);
    for (int c = 0; c < 4; ++c) depth[c] = camera.view.at(2, c);
  }
  bool operator()(V3 p, ImVec2* out) const {
    // View-space z grows away from the camera here, so points at or behind the eye are refused.
    // Without this test, dividing by a negative w would mirror them onto the screen. The negated
    // comparison also refuses NaN.
    if (!(depth[0] * p.x + depth[1] * p.y + depth[2] * p.z + depth[3] > 0.0f)) return false;
    const Matrix& m = view_projection;
    const float x = m.at(0, 0) * p.x + m.at(0, 1) * p.y + m.at(0, 2) * p.z + m.at(0, 3);
    const float y = m.at(1, 0) * p.x + m.at(1, 1) * p.y + m.at(1, 2) * p.z + m.at(1, 3);
    const float w = m.at(3, 0) * p.x + m.at(3, 1) * p.y + m.at(3, 2) * p.z + m.at(3, 3);
    if (!(std::fabs(w) > 1e-12f)) return false;
    // Device coordinates run from -1 to 1 with y up, while the screen has y down. So x / w = 0
    // falls in the middle of the rectangle and y / w = 1 on its top edge.
    out->x = rect.x + (x / w * 0.5f + 0.5f) * rect.width;
    out->y = rect.y + (0.5f - y / w * 0.5f) * rect.height;
    return std::isfinite(out->x) && std::isfinite(out->y);
  }

  Matrix view_projection;
  float depth[4];  // the view-space z row
  ViewportRect rect;
};

// Cosines and sines of the ring points' angles.
struct RingTable {
  // 48 segments put the points 7.5 degrees apart. The last point is not a repeat of the first, so
  // users of the table close the ring themselves.
  RingTable() {
    for (int k = 0; k < kRingSegments; ++k) {
      const float angle = static_cast<float>(k) * 6.2831853f / kRingSegments;
      cosine[k] = std::cos(angle);
      sine[k] = std::sin(angle);
    }
  }
  float cosine[kRingSegments];
  float sine[kRingSegments];
};
const RingTable kRing;

// The positions of one gizmo for one call, mostly in screen pixels. The present array is indexed
// by handle number, and the positions of a handle hold only while its entry is true. When visible
// is false no entry is set, so nothing can be picked.
struct Layout {
  bool visible = false;  // the origin is in front of the camera
  V3 origin;
  ImVec2 centre;
  float handle_pixels = 0.0f;
  float world_length = 0.0f;  // the handle length in world units at the origin
  V3 camera_position;
  V3 forward;                 // the camera's view direction
  V3 move_axes[3];            // translate and rotate about these (mode)
  V3 own_axes[3];             // the matrix's own axes, unit length
  bool present[kGizmoHandleCount] = {};
  ImVec2 arrow_from[3], arrow_to[3];
  ImVec2 ring[3][kRingSegments];
  bool ring_point[3][kRingSegments] = {};
  bool ring_grabbable[3] = {};
  float screen_radius = 0.0f;
  ImVec2 box[3];
  ImVec2 bounds_min, bounds_max;  // every handle point, for a quick miss
};

Layout make_layout(const GizmoCamera& camera, uint32_t operations, GizmoMode mode, const Matrix& matrix) {
  Layout layout;
  Matrix camera_world;
  // The inverse of the view matrix places the camera in the world: columns 0 and 2 are its right
  // and forward directions, column 3 its position.
  matInverseAffine(camera.view, camera_world);
  layout.camera_position = column(camera_world, 3);
  layout.forward = normalized(column(camera_world, 2));
  layout.origin = column(matrix, 3);
  const Projector project(camera);
  if (!project(layout.origin, &layout.centre)) return layout;
  // Pixels per world unit at the origin's depth, along the camera's right axis.
  ImVec2 right_screen;
  // Projects a point one world unit to the right of the origin. Its distance on screen from the
  // centre is the scale that keeps the handles the same size however far away the object is.
  if (!project(layout.origin + normalized(column(camera_world, 0)), &right_screen)) return layout;
  const float pixels_per_unit = length2(sub(right_screen, layout.centre));
  if (!(pixels_per_unit > 1e-6f)) return layout;
  layout.visible = true;
  // A fifth of the viewport's shorter side, held between 40 and 100 pixels. An 800 by 300 view
  // gives 60; an 800 by 600 view would give 120 and gets 100.
  layout.handle_pixels = std::clamp(0.2f * std::min(camera.rect.width, camera.rect.height), 40.0f, 100.0f);
  // With 50 pixels to a world unit, a 100-pixel handle is 2 units long.
  layout.world_length = layout.handle_pixels / pixels_per_unit;

  const V3 world_axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    const V3 own = normalized(column(matrix, i));
    // A column scaled to zero has no direction left, so the world axis stands in and the handle
    // can still be placed.
    layout.own_axes[i] = length(own) > 0.0f ? own : world_axes[i];
    layout.move_axes[i] = mode == GizmoMode::World ? world_axes[i] : layout.own_axes[i];
  }
  const float s = layout.world_length;
  const float L = layout.handle_pixels;
  const V3 towards_origin = normalized(layout.origin - layout.camera_position);
  for (int i = 0; i < 3; ++i) {
    // Shifting the X bit by the axis number relies on the X, Y and Z bits of an operation being
    // neighbours. The rotate and scale tests below do the same.
    if (operations & (kGizmoTranslateX << i)) {
      const V3 a = layout.move_axes[i];
      // The arrow is dropped altogether when either end cannot be projected or when it points
      // nearly along the view. With a handle length of 100 pixels, its tip must be at least 25
      // pixels from the centre.
      const bool ok = project(layout.origin + a * (s * kArrowStart), &layout.arrow_from[i]) &&
                      project(layout.origin + a * s, &layout.arrow_to[i]) &&
                      length2(sub(layout.arrow_to[i], layout.centre)) >= kMinArrowShare * L;
      layout.present[static_cast<int>(GizmoHandle::TranslateX) + i] = ok;
    }
    if (operations & (kGizmoRotateX << i)) {
      const V3 a = layout.move_axes[i];
      // Builds two unit vectors u and v that span the ring's plane. The helper must not be nearly
      // parallel to the axis, or the cross product would shrink towards zero, so an axis close to
      // x takes y instead.
      const V3 helper = std::fabs(a.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0};
      const V3 u = normalized(cross(a, helper));
      const V3 v = cross(a, u);
      bool any = false;
      for (int k = 0; k < kRingSegments; ++k) {
        const V3 p = layout.origin + (u * kRing.cosine[k] + v * kRing.sine[k]) * (s * kRingRadius);
        // Visibility is kept for single points, since a ring close to the camera may lie partly
        // behind it.
        layout.ring_point[i][k] = project(p, &layout.ring[i][k]);
        any = any || layout.ring_point[i][k];
      }
      layout.present[static_cast<int>(GizmoHandle::RotateX) + i] = any;
      // The axis is the normal of the ring's plane, so this measures how squarely the plane faces
      // the line of sight. A ring that fails stays present and is drawn, but cannot be picked.
      layout.ring_grabbable[i] = std::fabs(dot(a, towards_origin)) >= kMinRingFacing;
    }
    if (operations & (kGizmoScaleX << i)) {
      // Boxes follow the matrix's own axes even in world mode, because a scale drag changes the
      // length of one matrix column.
      const bool ok = project(layout.origin + layout.own_axes[i] * (s * kScaleBox), &layout.box[i]) &&
                      length2(sub(layout.box[i], layout.centre)) >= kMinArrowShare * L;
      layout.present[static_cast<int>(GizmoHandle::ScaleX) + i] = ok;
    }
  }
  if (operations & kGizmoRotateScreen) {
    // This ring is a plain circle round the centre in pixels, not a projected one, so it has no
    // list of points.
    layout.screen_radius = kScreenRing * L;
    layout.present[static_cast<int>(GizmoHandle::RotateScreen)] = true;
  }
  ImVec2& lo = layout.bounds_min;
  ImVec2& hi = layout.bounds_max;
  lo = hi = layout.centre;
  auto grow = [&](ImVec2 p) {
    lo = ImVec2(std::min(lo.x, p.x), std::min(lo.y, p.y));
    hi = ImVec2(std::max(hi.x, p.x), std::max(hi.y, p.y));
  };
  // Without a screen ring the radius is 0, and this adds only a small margin round the centre.
  const float r = layout.screen_radius + kBoxHalf;
  grow(ImVec2(layout.centre.x - r, layout.centre.y - r));
  grow(ImVec2(layout.centre.x + r, layout.centre.y + r));
  for (int i = 0; i < 3; ++i) {
    if (layout.present[static_cast<int>(GizmoHandle::TranslateX) + i]) {
      grow(layout.arrow_from[i]);
      grow(layout.arrow_to[i]);
    }
    if (layout.present[static_cast<int>(GizmoHandle::ScaleX) + i]) {
      grow(ImVec2(layout.box[i].x - kBoxHalf, layout.box[i].y - kBoxHalf));
      grow(ImVec2(layout.box[i].x + kBoxHalf, layout.box[i].y + kBoxHalf));
    }
    for (int k = 0; k < kRingSegments; ++k) {
      // Rings that were not asked for have no point marked, so they need no test of their own
      // here.
      if (layout.ring_point[i][k]) grow(layout.ring[i][k]);
    }
  }
  return layout;
}

// How far the point is from the handle on screen (infinity for an absent handle).
float handle_distance(const Layout& layout, GizmoHandle handle, ImVec2 p) {
  const int h = static_cast<int>(handle);
  // None is tested first because it must not be used as an index into the array.
  if (handle == GizmoHandle::None || !layout.present[h]) return kInf;
  switch (handle) {
    case GizmoHandle::TranslateX:
    case GizmoHandle::TranslateY:
    case GizmoHandle::TranslateZ: {
      const int i = h - static_cast<int>(GizmoHandle::TranslateX);
      return segment_distance(p, layout.arrow_from[i], layout.arrow_to[i]);
    }
    case GizmoHandle::RotateX:
    case GizmoHandle::RotateY:
    case GizmoHandle::RotateZ: {
      const int i = h - static_cast<int>(GizmoHandle::RotateX);
      float best = kInf;
      for (int k = 0; k < kRingSegments; ++k) {
        const int next = (k + 1) % kRingSegments;
        // A segment counts only when both its ends were projected; the other positions are not
        // usable. The modulo joins the last point to the first.
        if (layout.ring_point[i][k] && layout.ring_point[i][next])
          best = std::min(best, segment_distance(p, layout.ring[i][k], layout.ring[i][next]));
      }
      return best;
    }
    case GizmoHandle::RotateScreen:
      // Distance to the circle's line, not to its disc: with a radius of 115, a point 120 pixels
      // from the centre is 5 away, and the centre itself is 115 away.
      return std::fabs(length2(sub(p, layout.centre)) - layout.screen_radius);
    case GizmoHandle::ScaleX:
    case GizmoHandle::ScaleY:
    case GizmoHandle::ScaleZ: {
      const ImVec2 d = sub(p, layout.box[h - static_cast<int>(GizmoHandle::ScaleX)]);
      // Zero inside the box, otherwise the larger of the two overshoots. An offset of (9, 2) gives
      // max(5, -2, 0) = 5.
      return std::max({std::fabs(d.x) - kBoxHalf, std::fabs(d.y) - kBoxHalf, 0.0f});
    }
    default:
      return kInf;
  }
}

// The handle must not be None, as it is used as an index straight away; pick skips None before it
// calls this.
bool grabbable(const Layout& layout, GizmoHandle handle) {
  const int h = static_cast<int>(handle);
  if (!layout.present[h]) return false;
  if (handle >= GizmoHandle::RotateX && handle <= GizmoHandle::RotateZ)
    return layout.ring_grabbable[h - static_cast<int>(GizmoHandle::RotateX)];
  return true;
}

// The handle a press at p takes: scale boxes first, then arrows, then rings, the nearest
// within reach in each class.
GizmoHandle pick(const Layout& layout, ImVec2 p) {
  using H = GizmoHandle;
  if (p.x < layout.bounds_min.x - kPickPixels || p.y < layout.bounds_min.y - kPickPixels ||
      p.x > layout.bounds_max.x + kPickPixels || p.y > layout.bounds_max.y + kPickPixels)
    return H::None;
  // An earlier row wins even when a handle of a later row is nearer, so a small box is not lost to
  // a ring that passes close by. None only fills the rows up to four.
  const H classes[3][4] = {{H::ScaleX, H::ScaleY, H::ScaleZ, H::None},
                           {H::TranslateX, H::TranslateY, H::TranslateZ, H::None},
                           {H::RotateX, H::RotateY, H::RotateZ, H::RotateScreen}};
  for (const auto& handles : classes) {
    H best = H::None;
    // Starting at the reach makes the first comparison the range test as well: a handle exactly 6
    // pixels away is still taken. On equal distances the later handle in the row wins.
    float best_distance = kPickPixels;
    for (H handle : handles) {
      if (handle == H::None || !grabbable(layout, handle)) continue;
      const float d = handle_distance(layout, handle, p);
      if (d <= best_distance) {
        best = handle;
        best_distance = d;
      }
    }
    if (best != H::None) return best;
  }
  return H::None;
}

// A point that grabs the handle, as far from the other handles as can be found.
bool grab_point(const Layout& layout, GizmoHandle handle, ImVec2* out) {
  const int h = static_cast<int>(handle);
  if (!grabbable(layout, handle)) return false;
  // Sized for the largest case, one candidate for each point of an axis ring. The other cases add
  // 16 or 1.
  ImVec2 candidates[kRingSegments];
  int count = 0;
  if (handle <= GizmoHandle::TranslateZ) {
    candidates[count++] = lerp(layout.arrow_from[h], layout.arrow_to[h], 0.55f);
  } else if (handle <= GizmoHandle::RotateZ) {
    const int i = h - static_cast<int>(GizmoHandle::RotateX);
    for (int k = 0; k < kRingSegments; ++k) {
      if (layout.ring_point[i][k]) candidates[count++] = layout.ring[i][k];
    }
  } else if (handle == GizmoHandle::RotateScreen) {
    for (int k = 0; k < 16; ++k) {
      const float angle = static_cast<float>(k) * 6.2831853f / 16.0f;
      candidates[count++] = ImVec2(layout.centre.x + layout.screen_radius * std::cos(angle),
                                   layout.centre.y + layout.screen_radius * std::sin(angle));
    }
  } else {
    candidates[count++] = layout.box[h - static_cast<int>(GizmoHandle::ScaleX)];
  }
  float best_clearance = -1.0f;
  for (int c = 0; c < count; ++c) {
    // Another handle may cover this spot and win the pick, so a candidate counts only when a press
    // there would really take the wanted handle.
    if (pick(layout, candidates[c]) != handle) continue;
    float clearance = kInf;
    for (int other = 0; other < kGizmoHandleCount; ++other) {
      if (other != h) clearance = std::min(clearance, handle_distance(layout, static_cast<GizmoHandle>(other), candidates[c]));
    }
    if (clearance > best_clearance) {
      best_clearance = clearance;
      *out = candidates[c];
    }
  }
  // Clearances are zero or more, so -1 survives only when no candidate passed; the output is then
  // left unwritten.
  return best_clearance >= 0.0f;
}

// --- Interaction state -------------------------------------------------------------------

struct Drag {
  uint32_t id = 0;  // 0: no gizmo in use
  bool seen = false;  // drawn since the last gizmo_begin_frame
  GizmoHandle handle = GizmoHandle::None;
  // Every frame of the drag starts again from this matrix, which is why it must not be updated
  // while the drag lasts.
  Matrix start{};   // the matrix when the press came
  ImVec2 start_mouse;
  ImVec2 last_mouse;
  V3 axis;          // translate and rotate: the axis (world, unit)
  // Where along the axis the press came. Subtracting it later keeps the arrow under the pointer
  // instead of making the origin jump to it.
  float start_t = 0.0f;
  V3 start_vector;  // rotate: from the origin to where the press met the ring's plane
  ImVec2 centre;    // scale: the origin and the axis direction on screen
  ImVec2 screen_axis;
};
// One drag for all gizmos, told apart by id. While it is taken, no other gizmo is hovered or can
// start a drag.
Drag TheDrag;

bool mouse_ray(const GizmoCamera& camera, ImVec2 mouse, V3* origin, V3* direction) {
  float o[3], d[3];
  if (!gizmo_screen_ray(camera, mouse, o, d)) return false;
  *origin = load(o);
  *direction = load(d);
  return true;
}

// Gives the vector from centre to the point where the mouse ray meets the plane through centre.
// Fails when the ray misses the plane or no ray can be made.
bool plane_vector(const GizmoCamera& camera, ImVec2 mouse, V3 centre, V3 normal, V3* out) {
  V3 ro, rd;
  if (!mouse_ray(camera, mouse, &ro, &rd)) return false;
  float o[3], d[3], c[3], n[3], hit[3];
  store(ro, o);
  store(rd, d);
  store(centre, c);
  store(normal, n);
  if (!gizmo_ray_plane(o, d, c, n, hit)) return false;
  *out = load(hit) - centre;
  return true;
}

// Finds the signed distance from point, along the axis, of the place nearest to the mouse ray. The
// axis must have unit length, as gizmo_closest_on_axis expects.
bool axis_parameter(const GizmoCamera& camera, ImVec2 mouse, V3 point, V3 axis, float* t) {
  V3 ro, rd;
  if (!mouse_ray(camera, mouse, &ro, &rd)) return false;
  float p[3], a[3], o[3], d[3];
  store(point, p);
  store(axis, a);
  store(ro, o);
  store(rd, d);
  return gizmo_closest_on_axis(p, a, o, d, t);
}

bool start_drag(uint32_t id, const GizmoCamera& camera, const Layout& layout, GizmoHandle handle,
                const Matrix& matrix, ImVec2 mouse) {
  Drag drag;
  drag.id = id;
  drag.seen = true;
  drag.handle = handle;
  drag.start = matrix;
  drag.start_mouse = mouse;
  drag.last_mouse = mouse;
  const int h = static_cast<int>(handle);
  if (handle <= GizmoHandle::TranslateZ) {
    drag.axis = layout.move_axes[h];
    if (!axis_parameter(camera, mouse, layout.origin, drag.axis, &drag.start_t)) return false;
  } else if (handle <= GizmoHandle::RotateScreen) {
    // The screen ring turns about the view direction at the time of the press. The axis is stored,
    // so it stays the same if the camera turns during the drag.
    drag.axis = handle == GizmoHandle::RotateScreen ? layout.forward
                                                    : layout.move_axes[h - static_cast<int>(GizmoHandle::RotateX)];
    if (!plane_vector(camera, mouse, layout.origin, drag.axis, &drag.start_vector)) return false;
  } else {
    const int i = h - static_cast<int>(GizmoHandle::ScaleX);
    drag.centre = layout.centre;
    const ImVec2 d = sub(layout.box[i], layout.centre);
    const float l = length2(d);
    // The length cannot be zero: a scale box is present only when it lies at least a quarter of
    // the handle length from the centre, which is 10 pixels or more.
    drag.screen_axis = ImVec2(d.x / l, d.y / l);
  }
  // The global is set only after the geometry has worked out, so a press that fails leaves no
  // half-made drag behind.
  TheDrag = drag;
  return true;
}

// The matrix the drag makes of the current one, or false when the mouse says nothing
// this frame (a ray parallel to the axis, a plane out of reach).
bool dragged_matrix(const GizmoCamera& camera, const Matrix& current, ImVec2 mouse, Matrix* out) {
  const Drag& drag = TheDrag;
  *out = current;
  const V3 start_origin = column(drag.start, 3);
  if (drag.handle <= GizmoHandle::TranslateZ) {
    float t = 0.0f;
    if (!axis_parameter(camera, mouse, start_origin, drag.axis, &t)) return false;
    // Only the origin column is replaced. If the press was at 1.5 along the axis and the mouse is
    // now at 4, the origin lies 2.5 units from where it started.
    set_column(*out, 3, start_origin + drag.axis * (t - drag.start_t));
    return true;
  }
  if (drag.handle <= GizmoHandle::RotateScreen) {
    V3 now;
    if (!plane_vector(camera, mouse, start_origin, drag.axis, &now)) return false;
    float axis[3], from[3], to[3];
    store(drag.axis, axis);
    store(drag.start_vector, from);
    store(now, to);
    // The angle is measured from the press, not from the last frame. A turn of 190 degrees comes
    // out as -170, which gives the same orientation, so the wrap does no harm.
    const float degrees = gizmo_swept_angle(axis, from, to);
    for (int c = 0; c < 3; ++c) {
      float v[3];
      store(column(drag.start, c), v);
      vecRotateAxisAngle(v, axis, degrees);
      set_column(*out, c, load(v));
    }
    return true;
  }
  const int i = static_cast<int>(drag.handle) - static_cast<int>(GizmoHandle::ScaleX);
  const V3 start_column = column(drag.start, i);
  const float start_length = length(start_column);
  float ratio = gizmo_scale_ratio(drag.centre, drag.screen_axis, drag.start_mouse, mouse);
  if (start_length > 0.0f) {
    // Keeps the axis at least 1e-6 long and stops it from flipping when the mouse crosses the
    // centre and the ratio turns negative. For a starting length of 2 the smallest ratio is 5e-7.
    ratio = std::max(ratio, kMinScale / start_length);
    set_column(*out, i, start_column * ratio);
  } else {
    // An axis already scaled to nothing grows back along the world axis.
    V3 axis;
    (i == 0 ? axis.x : i == 1 ? axis.y : axis.z) = 1.0f;
    set_column(*out, i, axis * kMinScale);
  }
  return true;
}

// Gives the mask of the whole class, not the bit of the one axis. The comparisons depend on the
// enum's order: translate, then rotate, then scale. None must be handled before them.
uint32_t operation_class(GizmoHandle handle) {
  if (handle == GizmoHandle::None) return 0;
  if (handle <= GizmoHandle::TranslateZ) return kGizmoTranslate;
  if (handle <= GizmoHandle::RotateScreen) return kGizmoRotate;
  return kGizmoScale;
}

// --- Drawing -----------------------------------------------------------------------------

void draw(ImDrawList* list, const Layout& layout, GizmoHandle highlighted) {
  auto colour = [&](GizmoHandle handle, ImU32 normal) { return handle == highlighted ? kActiveColour : normal; };
  // Rings go first so that arrows and boxes are painted over them, which agrees with the order in
  // which pick prefers them.
  for (int i = 0; i < 3; ++i) {
    const auto ring = static_cast<GizmoHandle>(static_cast<int>(GizmoHandle::RotateX) + i);
    if (!layout.present[static_cast<int>(ring)]) continue;
    const ImU32 c = colour(ring, kAxisColours[i]);
    // A thinner line shows that the ring is too edge-on to be grabbed.
    const float thickness = layout.ring_grabbable[i] ? 2.0f : 1.0f;
    if (std::all_of(std::begin(layout.ring_point[i]), std::end(layout.ring_point[i]), [](bool ok) { return ok; })) {
      list->AddPolyline(layout.ring[i], kRingSegments, c, ImDrawFlags_Closed, thickness);
      continue;
    }
    // Partly behind the camera: the visible segments one by one.
    for (int k = 0; k < kRingSegments; ++k) {
      const int next = (k + 1) % kRingSegments;
      if (layout.ring_point[i][k] && layout.ring_point[i][next])
        list->AddLine(layout.ring[i][k], layout.ring[i][next], c, thickness);
    }
  }
  if (layout.present[static_cast<int>(GizmoHandle::RotateScreen)])
    list->AddCircle(layout.centre, layout.screen_radius, colour(GizmoHandle::RotateScreen, kScreenColour), kRingSegments,
                    2.0f);
  for (int i = 0; i < 3; ++i) {
    const auto arrow = static_cast<GizmoHandle>(static_cast<int>(GizmoHandle::TranslateX) + i);
    if (layout.present[static_cast<int>(arrow)]) {
      const ImU32 c = colour(arrow, kAxisColours[i]);
      const ImVec2 from = layout.arrow_from[i], to = layout.arrow_to[i];
      list->AddLine(from, to, c, 3.0f);
      const ImVec2 d = sub(to, from);
      const float l = length2(d);
      if (l > 0.0f) {
        // u points along the arrow and n across it. The head reaches 10 pixels back from the tip
        // and is 10 wide, whatever the arrow's length.
        const ImVec2 u(d.x / l, d.y / l), n(-u.y, u.x);
        const ImVec2 base(to.x - u.x * 10.0f, to.y - u.y * 10.0f);
        list->AddTriangleFilled(to, ImVec2(base.x + n.x * 5.0f, base.y + n.y * 5.0f),
                                ImVec2(base.x - n.x * 5.0f, base.y - n.y * 5.0f), c);
      }
    }
    const auto box = static_cast<GizmoHandle>(static_cast<int>(GizmoHandle::ScaleX) + i);
    if (layout.present[static_cast<int>(box)]) {
      const ImU32 c = colour(box, kAxisColours[i]);
      list->AddLine(layout.centre, layout.box[i], c, 1.0f);
      list->AddRectFilled(ImVec2(layout.box[i].x - kBoxHalf, layout.box[i].y - kBoxHalf),
                          ImVec2(layout.box[i].x + kBoxHalf, layout.box[i].y + kBoxHalf), c);
    }
  }
  list->AddCircleFilled(layout.centre, 3.0f, kScreenColour);
}

// Tells the recorder where tests can press. The 4 by 4 pixel rectangle is centred on a point that
// picks the handle, so clicking its centre grabs it. Handles that are covered or too edge-on are
// left out.
void record(const Layout& layout, const char* name, GizmoHandle hovered, GizmoHandle active) {
  UiItemRecorder* recorder = ui_item_recorder();
  if (!recorder || !name) return;
  for (int h = 0; h < kGizmoHandleCount; ++h) {
    const auto handle = static_cast<GizmoHandle>(h);
    ImVec2 p;
    if (!grab_point(layout, handle, &p)) continue;
    recorder->RecordRect(std::string(name) + "/" + gizmo_handle_name(handle), ImVec2(p.x - 2.0f, p.y - 2.0f),
                         ImVec2(p.x + 2.0f, p.y + 2.0f), handle == hovered, handle == active);
  }
}

}  // namespace

// The names stand in the enum's order, because the handle number is the index. A number outside
// the table gives an empty string, not null.
const char* gizmo_handle_name(GizmoHandle handle) {
  static const char* const kNames[kGizmoHandleCount] = {"translate x", "translate y", "translate z",
                                                        "rotate x",    "rotate y",    "rotate z",
                                                        "rotate screen", "scale x",   "scale y",
                                                        "scale z"};
  const int h = static_cast<int>(handle);
  return h >= 0 && h < kGizmoHandleCount ? kNames[h] : "";
}

// Bit n stands for handle number n, so handle 7 gives 128. Numbers outside the handles give 0.
uint32_t gizmo_handle_bit(GizmoHandle handle) {
  const int h = static_cast<int>(handle);
  return h >= 0 && h < kGizmoHandleCount ? 1u << h : 0u;
}

void gizmo_begin_frame() {
  // Ends the drag when the button is up, or when its gizmo was not drawn since the last call, for
  // instance because its window closed. Calling this twice in a frame would end a running drag, as
  // the second call finds seen already cleared.
  if (TheDrag.id != 0 && (!TheDrag.seen || !ImGui::IsMouseDown(ImGuiMouseButton_Left))) TheDrag = Drag{};
  TheDrag.seen = false;
}

bool gizmo_any_in_use() { return TheDrag.id != 0; }

GizmoResult gizmo_manipulate(uint32_t id, const GizmoCamera& camera, uint32_t operations, GizmoMode mode,
                             Matrix* matrix, const char* record_name) {
  GizmoResult result;
  // Built from the matrix as it comes in, so a change made below shows in the drawn handles only
  // at the next call.
  const Layout layout = make_layout(camera, operations, mode, *matrix);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  GizmoHandle active = GizmoHandle::None;

  // A running drag tests neither hovering nor visibility, so it goes on when the pointer leaves
  // the viewport. An id of 0 means no drag, so a gizmo called with it can light up but not be
  // grabbed.
  if (id != 0 && TheDrag.id == id) {
    TheDrag.seen = true;
    active = TheDrag.handle;
    result.in_use = true;
    result.hovered = active;
    Matrix dragged;
    // A resting mouse leaves the matrix alone. Otherwise a moving camera would drag the object
    // along, and an edit made elsewhere would be overwritten.
    const bool moved = mouse.x != TheDrag.last_mouse.x || mouse.y != TheDrag.last_mouse.y;
    if (moved && dragged_matrix(camera, *matrix, mouse, &dragged) &&
        !std::equal(std::begin(dragged.m), std::end(dragged.m), std::begin(matrix->m))) {
      *matrix = dragged;
      result.changed = true;
      result.used = operation_class(active);
    }
    TheDrag.last_mouse = mouse;
  } else if (TheDrag.id == 0 && layout.visible && camera.rect.Contains(mouse.x, mouse.y) &&
             ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
    result.hovered = pick(layout, mouse);
    // Where gizmos overlap, the one called first takes the press, since its drag makes the id
    // nonzero for the calls after it. This call only starts the drag; the matrix first changes in
    // a later call, once the mouse has moved.
    if (result.hovered != GizmoHandle::None && id != 0 && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        start_drag(id, camera, layout, result.hovered, *matrix, mouse)) {
      active = result.hovered;
      result.in_use = true;
    }
  }

  if (layout.visible) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(ImVec2(camera.rect.x, camera.rect.y),
                       ImVec2(camera.rect.x + camera.rect.width, camera.rect.y + camera.rect.height), true);
    draw(list, layout, result.hovered);
    list->PopClipRect();
    record(layout, record_name, result.hovered, active);
  }
  return result;
}

// Draws lines in the plane y = 0, centred on the world origin. A step that is zero, negative or
// NaN draws nothing, which also keeps the division below sound.
void gizmo_draw_grid(ImDrawList* list, const GizmoCamera& camera, float step, float extent) {
  if (!list || !(step > 0.0f) || !(extent >= 0.0f)) return;
  // Cut where lines pass behind the camera: projecting points at or behind the eye
  // would throw them across the screen.
  constexpr float kNearest = 1e-2f;
  const ImU32 grey = IM_COL32(0x90, 0x90, 0x90, 64);
  const ImU32 dark = IM_COL32(0x40, 0x40, 0x40, 255);
  auto line = [&](V3 a, V3 b, ImU32 colour, float width) {
    float va[4] = {a.x, a.y, a.z, 1.0f}, vb[4] = {b.x, b.y, b.z, 1.0f};
    vecMulMatrix4(va, va, camera.view);
    vecMulMatrix4(vb, vb, camera.view);
    if (va[2] < kNearest && vb[2] < kNearest) return;
    if (va[2] < kNearest || vb[2] < kNearest) {
      float* behind = va[2] < kNearest ? va : vb;
      const float* front = va[2] < kNearest ? vb : va;
      // Moves the hidden end to the cutting depth. With depths of 1.01 in front and -0.99 behind,
      // t is 0.5 and the new end lies at 0.01.
      const float t = (kNearest - front[2]) / (behind[2] - front[2]);
      for (int i = 0; i < 3; ++i) behind[i] = front[i] + (behind[i] - front[i]) * t;
    }
    ImVec2 sa, sb;
    auto to_screen = [&](float v[4], ImVec2* out) {
      float c[4] = {v[0], v[1], v[2], 1.0f};
      vecMulMatrix4(c, c, camera.projection);
      if (!(c[3] > 0.0f)) return false;
      out->x = camera.rect.x + (c[0] / c[3] * 0.5f + 0.5f) * camera.rect.width;
      out->y = camera.rect.y + (0.5f - c[1] / c[3] * 0.5f) * camera.rect.height;
      return true;
    };
    if (to_screen(va, &sa) && to_screen(vb, &sb)) list->AddLine(sa, sb, colour, width);
  };
  list->PushClipRect(ImVec2(camera.rect.x, camera.rect.y),
                     ImVec2(camera.rect.x + camera.rect.width, camera.rect.y + camera.rect.height), true);
  // Rounds down: extent 10 with step 3 gives lines at -9 to 9, though each line still runs the
  // full way from -10 to 10.
  const int count = static_cast<int>(extent / step);
  for (int pass = 0; pass < 2; ++pass) {
    // The lines through the origin last, over the others.
    for (int i = -count; i <= count; ++i) {
      // The first pass skips the two centre lines and the second draws nothing else.
      if ((i == 0) != (pass == 1)) continue;
      const float at = static_cast<float>(i) * step;
      const ImU32 colour = i == 0 ? dark : grey;
      const float width = i == 0 ? 2.3f : 1.5f;
      line(V3{at, 0.0f, -extent}, V3{at, 0.0f, extent}, colour, width);
      line(V3{-extent, 0.0f, at}, V3{extent, 0.0f, at}, colour, width);
    }
  }
  list->PopClipRect();
}

// Multiplies the camera matrices again on each call; code with many points should keep one
// Projector. The screen point is meaningful only when the result is true.
bool gizmo_world_to_screen(const GizmoCamera& camera, const float point[3], ImVec2* screen) {
  return Projector(camera)(load(point), screen);
}

bool gizmo_screen_ray(const GizmoCamera& camera, ImVec2 screen, float origin[3], float direction[3]) {
  if (!(camera.rect.width > 0.0f) || !(camera.rect.height > 0.0f)) return false;
  // The reverse of the mapping in Projector. In a rectangle that starts at x = 100 and is 800
  // wide, screen x 300 gives 300 - 100 = 200, a quarter of the way, so -0.5.
  const float ndc[2] = {(screen.x - camera.rect.x) / camera.rect.width * 2.0f - 1.0f,
                        1.0f - (screen.y - camera.rect.y) / camera.rect.height * 2.0f};
  const Matrix& p = camera.projection;
  // The view-space point with these device coordinates and device depth z solves
  // (row_i - ndc_i * row_3) . (x, y, z, 1) = 0 for the rows 0, 1 and 2 (Cramer's rule).
  auto solve = [&](float depth, V3* out) {
    const float n[3] = {ndc[0], ndc[1], depth};
    double a[3][3], b[3];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) a[r][c] = static_cast<double>(p.at(r, c)) - n[r] * static_cast<double>(p.at(3, c));
      b[r] = -(static_cast<double>(p.at(r, 3)) - n[r] * static_cast<double>(p.at(3, 3)));
    }
    auto det = [](const double m[3][3]) {
      return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
             m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det(a);
    // A determinant this small means the projection cannot be undone at this point, so there is no
    // ray.
    if (!(std::fabs(d) > 1e-20)) return false;
    double x[3];
    for (int c = 0; c < 3; ++c) {
      double m[3][3];
      for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) m[r][k] = k == c ? b[r] : a[r][k];
      }
      x[c] = det(m) / d;
    }
    *out = V3{static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])};
    return true;
  };
  V3 near_point, far_point;
  // Two depths on the same pixel fix the ray. It starts at the point of device depth 0 and runs
  // towards that of 0.5, so it points away from the camera when device depth grows with distance.
  if (!solve(0.0f, &near_point) || !solve(0.5f, &far_point)) return false;
  Matrix camera_world;
  matInverseAffine(camera.view, camera_world);
  float a[4] = {near_point.x, near_point.y, near_point.z, 1.0f}, b[4] = {far_point.x, far_point.y, far_point.z, 1.0f};
  vecMulMatrix4(a, a, camera_world);
  vecMulMatrix4(b, b, camera_world);
  const V3 d = normalized(V3{b[0] - a[0], b[1] - a[1], b[2] - a[2]});
  if (!(length(d) > 0.0f)) return false;
  // Both outputs are written only here, after the last test, so a failed call leaves them
  // untouched.
  store(V3{a[0], a[1], a[2]}, origin);
  store(d, direction);
  return true;
}

// Axis and ray direction must be unit vectors, since the formula takes their squared lengths as 1.
// For the x axis through the origin and a ray from (3, 0, -5) along z, t is 3.
bool gizmo_closest_on_axis(const float point[3], const float axis[3], const float ray_origin[3],
                           const float ray_direction[3], float* t) {
  const V3 a = load(axis), d = load(ray_direction);
  const V3 w = load(point) - load(ray_origin);
  const float b = dot(a, d);
  const float denominator = 1.0f - b * b;
  // The denominator is the squared sine of the angle between the lines. Below about 0.06 degrees
  // they count as parallel, where tiny mouse moves would give huge jumps.
  if (!(denominator > 1e-6f)) return false;
  // The distance |w + t a - s d| is least where both derivatives vanish.
  *t = (b * dot(d, w) - dot(a, w)) / denominator;
  return true;
}

bool gizmo_ray_plane(const float ray_origin[3], const float ray_direction[3], const float plane_point[3],
                     const float normal[3], float hit[3]) {
  const V3 n = load(normal), d = load(ray_direction), o = load(ray_origin);
  const float facing = dot(n, d);
  if (!(std::fabs(facing) > 1e-6f)) return false;
  const float s = dot(n, load(plane_point) - o) / facing;
  // A negative s puts the plane behind the ray's start, which counts as a miss.
  if (!(s >= 0.0f)) return false;
  store(o + d * s, hit);
  return true;
}

float gizmo_swept_angle(const float axis[3], const float from[3], const float to[3]) {
  const V3 a = load(axis);
  // Takes out the part along the axis, so only the turn around it is measured. The axis must have
  // unit length. From x to y about z gives 90, and the opposite way -90.
  const V3 f = load(from) - a * dot(load(from), a);
  const V3 t = load(to) - a * dot(load(to), a);
  return std::atan2(dot(cross(f, t), a), dot(f, t)) * kDegrees;
}

float gizmo_scale_ratio(ImVec2 origin, ImVec2 direction, ImVec2 start, ImVec2 now) {
  const float d0 = dot2(sub(start, origin), direction);
  // A press almost level with the origin along the direction would divide by nearly zero, so it
  // gives 1, no change. Otherwise a press at 50 pixels dragged to 75 gives 1.5, and one dragged
  // past the origin gives a negative ratio.
  if (!(std::fabs(d0) > 1e-3f)) return 1.0f;
  return dot2(sub(now, origin), direction) / d0;
}
