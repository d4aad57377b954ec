#pragma once
// The render stage list of a project frame and the names of the render passes.
// - build_render_stage_list collects the stages the components register (the scene
//   player's, each naming a scene item or a task of its own) and one stage per GPU task
//   of the frame, then orders them: stages keep their registration order, except that
//   an item stage moves behind the item stages it depends on and a task with
//   dependencies sits directly after the last of them. A task whose dependencies are
//   not all in the list is left out of this frame. Only item stages satisfy
//   dependencies.
// - Dependency cycles are broken where they close: the dependency that leads back to a
//   stage still being placed is not waited for, and the cycle is logged once.
// - Stages point into the frame's FrameRenderLists and live for one project render.
// Main thread only.
#include <cstdint>
#include <vector>

#include "engine/core/math.h"

class ComponentGroup;
struct Camera;
struct FrameRenderLists;
struct RenderItem;
struct RenderTask;

namespace Renderer {
enum Pass : int32_t {
  Deferred = 0,
  Shadowmap = 1,
  Alpha = 2,
  Geometry = 3,
  GeometryPartition = 4,
  RTShadowbuffer = 5,
  Raytrace = 6,
  Voxelization = 7,
  VoxelLighting = 8,
  VolumetricFog = 9,
  DownscaleShadowmaps = 10,
  ScreenSpaceAmbientOcclusion = 11,
  Background = 12,
  Lighting = 13,
  Composite = 14,
  VoxelizationDebug = 15,
  RenderBegin = 16,
  RenderEnd = 17,
  SceneHierarchy = 18,
  RenderWireframe = 19,
  Function = 20,  // the pass of every GPU task a component registers
  ShadowmapCleanup = 21,
  ShadowmapFinalize = 22,
  ComponentPicking = 23,
  PassCount = 24,
};

// The pass's name for debug labels; "<invalid pass>" outside 0 to 23.
const char* GetPassName(int32_t pass);
}  // namespace Renderer

struct RenderStageEntry {
  Matrix view;        // of the stage's camera when the stage was registered
  Matrix projection;  // written back into the camera before item stages of pass 0 and 1
  Camera* camera;     // or null
  RenderItem* item;   // an item stage runs the item's callback for this pass
  RenderTask* task;   // a task stage runs the task's callback
  int32_t pass;       // a Renderer::Pass; -1 when freshly initialised
  bool marked;        // placed in the output while ordering
};

// No item, no task, pass -1, not marked; the caller fills the rest.
void render_stage_entry_init(RenderStageEntry& entry);

// Builds the ordered stage list of the frame (replaces out): appends the extra items
// to the items, lets every component under root register its stages, adds one stage
// of pass 20 per task, then orders them.
void build_render_stage_list(std::vector<RenderStageEntry>& out, ComponentGroup* root,
                             FrameRenderLists* lists);
// One ordering step: places entry (and first whatever it depends on) into output.
// Entries are matched by position in all, so entry must be an element of all.
void render_stage_mark(RenderStageEntry& entry, std::vector<RenderStageEntry>& all,
                       std::vector<RenderStageEntry>& output);
