#pragma once
// The scene frame of the current project: every component registers what it wants
// drawn (RenderItem) and done (RenderTask), the hierarchy of parents and look-at
// targets is resolved into the items' transforms, and the scene player's stage list
// runs inside one command context: shadow maps, the main deferred pass and the
// geometry pass are run here, every other stage as a task.
// - render_project_frame is called by the frame driver once per active project, with
//   the project, its registry and its RenderTargets current. It begins the layer's
//   deferred frame (deferredRenderBegin, which pushes the destination framebuffer) and
//   pops that push after the stages, only when the begin succeeded. Once a quit signal
//   has arrived (system/quit_signal.h) no further stage runs.
// - Rebuilt every project frame and kept until the next one (so after the last active
//   project they describe that project): the scene hierarchy, RenderStageLabels,
//   TagIndexMap and CurrentRaytracer. The lists, stages and callbacks live for one
//   project frame. The shadow-map framebuffer and the rate-limit counters of the
//   hierarchy messages live for the run.
// - Hierarchy messages are rate limited per message: the first occurrence is logged,
//   then every 50th. Links that close a parent or target cycle are reported the same
//   way and left out; nothing else about a frame is reported here.
// Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/timestep.h"

class EngineComponent;
struct Camera;
struct FrameRenderLists;
struct RenderItem;
struct RenderStageEntry;

// The ray tracer's registry type (the frame's one is CurrentRaytracer, raytrace_scene.h).
inline constexpr int32_t kRaytracerTypeIndex = 4;
// The camera component: a look-at target turns it from its own position.
inline constexpr int32_t kCameraTypeIndex = 8;

// One line per stage of the frame, in run order, for the editor's views. Item stages
// name their owner; task stages have none.
struct RenderStageLabel {
  EngineComponent* owner = nullptr;
  std::string label;
};
extern std::vector<RenderStageLabel> RenderStageLabels;

void render_project_frame(Timestep timestep);

// Runs the stages in order inside a command context of their own (nothing runs when it
// cannot be opened):
// - a task stage calls its task with (stage camera, time);
// - an item stage of pass 1 (shadow map), whose camera is a shadow-casting light without
//   ray-traced shadows, draws once per shadow view (at most 4; a view without a
//   shadow-map texture is skipped) into "ShadowmapFB" with that view's texture as depth,
//   the stage's matrices written into the light and the light's cull mode pushed;
// - an item stage of pass 0 (main pass) draws into the layer's "deferred_deep" (kind 2:
//   the shared "deferred_particles") with cull mode 0, the stage's matrices written into
//   its camera;
// - an item stage of pass 3 (geometry) calls the item as it is;
// - other item stages do nothing here.
void run_render_stages(std::vector<RenderStageEntry>& stages, Timestep timestep);

// Fills the scene hierarchy from the items (a component with several items keeps the
// last) and resolves parents and look-at targets: a child's item transform becomes
// parent x child, a look-at turns the item towards its target's translation. Parents
// are found through a child-to-parent table built once per call.
void resolve_scene_hierarchy(FrameRenderLists* lists);

// Replaces RenderStageLabels with one label per stage: "RPI:{0} / {1}   {2}" (owner,
// pass name, the item's translation "{0} {1} {2}") for item stages, "RFI:{0} / {1}"
// (task owner, pass name) for task stages.
void build_render_stage_labels(const std::vector<RenderStageEntry>& stages);

// Moves the callback into the item, copies the transform, sets the owner, empties the
// dependencies and sets kind 1.
void render_item_init(RenderItem& item, std::function<void(Camera*, const Matrix&, int32_t, Timestep)> callback,
                      EngineComponent* owner, const Matrix& transform);

// "{0}"-style formatting.
void format_three_floats(std::string& out, const char* pattern, float a, float b, float c);
void format_string_string(std::string& out, const char* pattern, const std::string& a, const std::string& b);

// Tests: the hierarchy messages' rate limits start again (first occurrence logged).
void scene_driver_reset_report_limits_for_tests();
