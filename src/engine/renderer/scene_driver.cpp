#include "engine/renderer/scene_driver.h"

#include "engine/core/entity.h"
#include "engine/core/graph_process.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

// Stands in for the renderer's scene frame until the deferred renderer exists: no ray
// tracer set-up, no hierarchy resolution, no render state, no GPU labels.
void render_project_frame(Timestep timestep) {
  FrameRenderLists lists;
  scene_hierarchy_clear();
  process_graph_frame(&lists, timestep);
  scene_update_active_camera();
  std::vector<RenderStageEntry> stages;
  build_render_stage_list(stages, CurrentRoot, &lists);
  execute_render_stage_list(stages, timestep);
}

void execute_render_stage_list(std::vector<RenderStageEntry>& stages, Timestep timestep) {
  for (RenderStageEntry& stage : stages) {
    if (stage.task) {
      if (stage.task->callback) stage.task->callback(stage.camera, timestep);
      continue;
    }
    if (!stage.item) continue;
    bool restore = stage.pass == Renderer::Deferred || stage.pass == Renderer::Shadowmap;
    if (restore && stage.camera) {
      stage.camera->view = stage.view;
      stage.camera->projection = stage.projection;
    }
    if (stage.item->callback) stage.item->callback(stage.camera, stage.item->transform, stage.pass, timestep);
  }
}
