#pragma once
// The per-frame run of a project's component graph.
// - process_graph_frame processes every root (a component that is not on demand) once,
//   each after the components feeding its inputs; on-demand components run only when
//   something processed consumes them. Before a component's Process, the values and
//   resource names arriving at its exposed-variable pins are copied into the variables.
//   The links are followed with a stack of its own and each producer is found through
//   the tree's index (graph_index.h): a frame costs what the graph holds, whatever the
//   length of its chains.
// - A link that leads back to a component still waiting for its inputs closes a cycle:
//   it is not followed, and the cycle is logged once per run, unless a family has
//   reported that cycle already (graph_cycle_reported).
// - scene_update_active_camera selects and updates the camera of the scene player that
//   was processed last. The scene player lives in the scene components, above the
//   core: it is reached through the core hooks' active_scene (engine/core/hooks.h),
//   which start-up fills. While it is empty there is no scene player and the camera
//   update does nothing.
// Main thread only; works on the current project.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/timestep.h"

class CameraController;
class ComponentGroup;
class EngineComponent;
struct Cvar;
struct FrameRenderLists;
struct Resource;
struct SceneEntityLists;

// Records that a family reported a cycle of links with what it does about it (geometry
// operators on a cycle publish nothing): the frame's own cycle line then leaves the links
// between these components out, so a cycle reaches the log once.
void graph_cycle_reported(const std::vector<EngineComponent*>& members);

// The scene player processed last, as the camera update sees it: its scene lists, the
// variables that choose and shape the active camera, its camera controller, the text
// naming its view and the camera jitter of its render settings for this frame. Every
// pointer belongs to the player and stays valid while it lives.
struct ActiveSceneView {
  SceneEntityLists* scene = nullptr;
  const Cvar* camera_idx = nullptr;
  const Cvar* fov = nullptr;
  const Cvar* near_plane = nullptr;
  const Cvar* far_plane = nullptr;
  const Cvar* shadowsplit = nullptr;
  CameraController* controller = nullptr;
  std::string* view_name = nullptr;
  float camera_jitter[2] = {0.0f, 0.0f};  // added to the active camera's projection
};

// Incremented by each graph processing run; a component whose frame stamp equals it
// was processed in this run.
extern int32_t GraphFrameCounter;

void process_graph_frame(FrameRenderLists* lists, Timestep timestep);
// Processes the component, first everything feeding it, unless its stamp is frame.
void process_component(FrameRenderLists* lists, EngineComponent* component, Timestep timestep, int frame);
// The camera choice a scene player's Process and the frame's camera update share:
// "camera_idx" floored and clamped to the camera list (negative and NaN: the first)
// selects the active camera, which the controller follows; when that is the first
// camera (the player's own) it takes "fov", "near" and "far" (linked cameras keep
// theirs); the active camera takes "shadowsplit" and the view name becomes
// "Camera:<name>". Nothing for a view without cameras.
void scene_select_active_camera(const ActiveSceneView& view);
// With the scene player processed last: the camera choice, the scene update, the
// controller's update, then the controller's camera, with the jitter added to its
// projection's off-centre terms, renders the frame. Nothing without a scene player.
void scene_update_active_camera();

// The record the output with that id publishes, read as a Resource; null when there is
// no such output, it publishes nothing, or its pin type is neither expected_type nor
// untyped (so a mislinked file never has one record read as another).
Resource* graph_output_resource(ComponentGroup* root, int32_t output_id, int32_t expected_type);
