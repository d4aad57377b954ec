#pragma once
// The per-frame scene driver of the current project: runs the component graph, then
// the render stages it built. Called by the frame driver once per active project with
// the project, its registry and its render targets current. Main thread only.
#include <vector>

#include "engine/core/timestep.h"

struct RenderStageEntry;

void render_project_frame(Timestep timestep);
// Runs the stages in order: a task stage calls its task with (camera, time); an item
// stage of pass 0 or 1 first writes the stage's view and projection into its camera,
// then calls the item with (camera, transform, pass, time).
void execute_render_stage_list(std::vector<RenderStageEntry>& stages, Timestep timestep);
