#pragma once
// The frame driver: once per main-loop iteration main_frame_callback picks the frame's
// time (clock, timeline or music), renders it through RenderFrame and does the mode's
// housekeeping (file watching and backups in the editor, the end of the production in
// the player).
// - render_active_projects renders the projects the timeline makes active at the
//   time, in order. Each project renders with the render targets of its position in
//   that list (made once per position, reused by whoever renders there) and finds the
//   "layer" resources (camera, colour, depth) of every project rendered before it in
//   the same frame in its registry. Layer resources are made once per project and kept
//   for the run.
// - The current project is restored when the frame is done.
// - FrameItemList holds what components drew this frame, for the editor's overlays;
//   emptied at the start of every driven frame.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/math.h"

class EngineComponent;
class ProjectContext;
struct CameraImageResource;
struct TextureResource;

void main_frame_callback();
// Renders one frame at time (seconds); true when the production is over (player mode)
// and nothing was rendered. reset makes this frame a first frame (delta 0).
bool RenderFrame(float time, bool reset);
void render_active_projects(float time);

// Set at start-up; file watching runs in editor frames only while it is set.
extern bool FileWatchEnabled;
// Incremented once per driven frame.
extern int FrameNumber;

struct FrameItem {
  std::string name;  // always empty
  int32_t component = 0;  // instance id of the component that drew it
  int32_t index = -1;     // sub-item, -1 for the whole component
  ProjectContext* project = nullptr;
  void* owner = nullptr;  // the component's own record of the item
  Matrix world{};
  Matrix previous_world{};
  uint8_t bounds[24] = {};  // the caller's bounds record, copied as it is
  int32_t value = 0;
  bool highlighted = false;
  bool pushed = false;  // false for frameitemPushSelf
};
extern std::vector<FrameItem> FrameItemList;

// Appends an item of the current project; highlighted when the component is selected
// or highlighted. The reference is valid until the next push. bounds: 24 bytes or null.
FrameItem& frameitemPush(EngineComponent* component, int32_t index, void* owner, const Matrix& world,
                         const Matrix& previous_world, const void* bounds, int32_t value);
void frameitemPushComponent(EngineComponent* component, void* owner, const Matrix& world,
                            const Matrix& previous_world, const void* bounds, int32_t value);
// Index -1, value 0, highlighted only when selected, not counted as pushed.
void frameitemPushSelf(EngineComponent* component, void* owner, const Matrix& world, const Matrix& previous_world,
                       const void* bounds);
// Removes the items of that project, keeping the order of the others.
void frameitems_remove_project(ProjectContext* context);

// The layer resources of a project, or null before it was first active.
struct FrameLayerResources {
  CameraImageResource* camera = nullptr;
  TextureResource* color = nullptr;
  TextureResource* depth = nullptr;
};
FrameLayerResources frame_layer_resources(ProjectContext* context);

// Test hook: the state at program start; layer resources and render targets freed.
void frame_driver_reset_for_tests();
