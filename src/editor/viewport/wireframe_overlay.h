#pragma once
// The viewport's wireframe overlay: after its scene, a scene player draws the project's
// entities as lines into "fbWireframe", which the composite lays over the image: a wire
// pyramid for every camera, a cone, sphere or box for every light, the bounds of the
// selected components, and the keyframed path of every animated position with small
// rotation axes along it.
// - Start-up installs wireframe_overlay_create_meshes and wireframe_overlay_draw as the
//   scene player's hooks in editor mode (components/scene/hooks.h). The meshes and the
//   line batch are made once and kept until the device goes (a device-reset hook frees
//   them, so a later device makes them again).
// - The pass clears the target every frame; items are drawn only while the player's
//   gizmo-overlay flag is set and the "BBox" mode is not "None" ("All" and "Selected"
//   draw the same set), and only for components of the current project found in the
//   current root whose group has its gizmo switch on.
// - Each frame's keyframe paths go into the line batch first, as consecutive runs from
//   vertex 0 of its 65,536; a path longer than the room left loses its tail. The frame
//   copies the vertices it wrote into its own slot of the graphics layer's constant ring,
//   which the draws read: no frame still in flight (three at most) reads what a later
//   frame writes, and nothing a frame draws is overwritten within that frame.
// - Lines are clipped to the drawing camera's view volume before projection (line_clip.h):
//   each path when its run ends; a shape whose bounds cross the volume's boundary (a
//   camera pyramid reaching behind the viewer) is drawn from its clipped lines, copied
//   into the ring like the paths; a shape inside is drawn from its mesh, one wholly
//   outside not at all.
// - Without the player's wireframe material or an overlay mesh nothing of the item is
//   drawn; an item whose component has no scene-hierarchy node this frame, where its row
//   places by that node (cameras and cones), is skipped.
// Main thread only.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/timestep.h"

class ComponentGroup;
class EngineComponent;
class ProjectContext;
class sceneplayerfx;
struct Camera;
struct Cvar;
struct GeometryInformation;
struct KeyframeTrack;
struct Object;

// The overlay's four meshes, in creation order.
enum class WireframeShape : int32_t { Cone = 0, Pyramid = 1, Box = 2, Sphere = 3 };
inline constexpr int32_t kWireframeShapeCount = 4;

// One frame item shown this frame, copied from the frame's item list.
struct WireframeItem {
  EngineComponent* component = nullptr;
  void* owner = nullptr;  // the camera the item was drawn with, or null
  Matrix local{};         // the component's own transform
  Matrix world{};
  float bounds[6] = {};  // min x, y, z, then max x, y, z
  int32_t value = 0;     // the item's kind: 0 box, 1 sphere, 2 cone, other pyramid
  bool highlighted = false;
};

// The keyframe paths' line vertices ("VTXCoords", "VTXAlbedo") of the current frame, on
// the CPU; the pass copies them into the frame's slot of the constant ring for drawing.
class WireframeLineBatch {
 public:
  static constexpr uint32_t kCapacity = 65536;

  // Makes the geometry when there is none, then capacity kCapacity and an empty run.
  // False when the geometry cannot be made.
  bool Init();
  // Starts the frame's lines at vertex 0. With clip_from_world (line_clip.h) each run is
  // clipped to its view volume when it ends; without, runs are kept whole.
  void BeginFrame(const Matrix* clip_from_world);
  // Appends the segment a to b, both ends in one colour, to the current run; dropped when
  // start + count + 2 would reach the capacity.
  void AddSegment(const float a[3], const float b[3], const float colour[3]);
  // Closes the current run, cut to the view volume when clipping (count becomes what is
  // kept): the next one starts after it. A frame's runs never start again at 0: that
  // would overwrite lines the frame still draws.
  void EndRun();
  // Frees the geometry; Init makes it again.
  void Release();

  GeometryInformation* geometry = nullptr;
  uint32_t capacity = 0;
  uint32_t start = 0;  // first vertex of the current run; after the last run, the frame's vertex count
  uint32_t count = 0;  // vertices of the current run
  uint32_t uploads = 0;  // frames whose lines were copied into the ring (for measurements)
  bool clipping = false;
  Matrix clip_from_world{};
};

// The batch the overlay draws its paths from.
WireframeLineBatch& wireframe_line_batch();

// The four meshes, made once (cone and pyramid doubled, box moved to span 0 to 1).
void wireframe_overlay_create_meshes();
// The mesh object of a shape; null before creation or when its geometry failed.
Object* wireframe_overlay_mesh(WireframeShape shape);
// Frees the meshes and the batch (the device-reset hook).
void wireframe_overlay_release();

// The scene player's stage body: camera choice, target cleared, then the items.
void wireframe_overlay_draw(sceneplayerfx* player, Camera* camera, Timestep timestep);
// The items into the current framebuffer through the player's wireframe material.
void wireframe_overlay_items(sceneplayerfx* player, Timestep timestep, Camera* camera);

// --- The steps of the items, each usable without a device.

// This frame's items of the project whose component root holds, in list order.
void wireframe_collect_items(ComponentGroup* root, const ProjectContext* project, std::vector<WireframeItem>& out);
// Whether the group holding the component has its gizmo switch on (false when no group
// of root holds it).
bool wireframe_item_shown(ComponentGroup* root, const EngineComponent* component);
// The bounds' extent, or for single-point bounds 1 on every axis (100 for a camera).
std::array<float, 3> wireframe_item_size(const WireframeItem& item);

struct WireframePlacement {
  WireframeShape shape = WireframeShape::Pyramid;
  Matrix model{};
  bool drawn = false;  // a camera always; other rows only for a light or a highlighted item
};
// The mesh and model matrix of the item. hierarchy_transform: the component's own
// transform from this frame's scene hierarchy, or null; false (nothing to draw) when the
// item's row places by it and it is null.
bool wireframe_item_placement(const WireframeItem& item, const Matrix* hierarchy_transform, WireframePlacement& out);

// Frames a keyframe path covers, sampled every 10 frames from first while <= last.
struct WireframePathRange {
  int32_t first = 0;
  int32_t last = 0;
};
// 1,500 frames either side of the current frame (rounded down to 10, not before 0); with
// two keyframes or more, from the first key's frame rounded down to 100 to the frame
// before the last key.
WireframePathRange wireframe_path_range(const KeyframeTrack& track, int32_t current_frame);
// Appends the path of the position variable, placed by parent, with rotation axes at
// every multiple of 100 frames, to the batch's current run. Nothing without keyframes.
void wireframe_overlay_draw_keyframe_path(Cvar* position, Cvar* rotation, WireframeLineBatch* batch,
                                          const Matrix& parent);

// The clipped lines of the frame's shapes that cross the view volume's boundary, each in
// its mesh's own space, three floats per vertex, in pairs.
struct WireframeClippedLines {
  std::vector<float> positions;
  std::vector<float> colours;
  uint32_t VertexCount() const { return static_cast<uint32_t>(positions.size() / 3); }
};

// One item as the overlay draws it: its shape, and its path's run in the batch.
struct WireframeOverlayEntry {
  EngineComponent* component = nullptr;
  WireframePlacement placement;
  bool highlighted = false;
  // A drawn shape not wholly inside the view volume: its lines are the frame's clipped
  // lines from shape_first (none when it lies wholly outside), else its mesh's; either
  // under placement.model.
  bool shape_clipped = false;
  uint32_t shape_first = 0;
  uint32_t shape_count = 0;
  bool path = false;  // the component has transform variables: a path pass follows
  uint32_t path_start = 0;
  uint32_t path_count = 0;
};
// The frame's entries of the items, in order: the group gate, the placement, and every
// path appended to the batch as a run of its own, from vertex 0 (batch.BeginFrame). With
// clip_from_world, paths are clipped to its view volume and drawn shapes whose bounds
// cross it have their clipped lines in clipped; without (no camera), nothing is clipped.
void wireframe_overlay_plan(ComponentGroup* root, const std::vector<WireframeItem>& items,
                            const Matrix* clip_from_world, WireframeLineBatch& batch, WireframeClippedLines& clipped,
                            std::vector<WireframeOverlayEntry>& out);
