#pragma once
// The per-frame run of a project's component graph.
// - process_graph_frame processes every root (a component that is not on demand) once,
//   each after the components feeding its inputs; on-demand components run only when
//   something processed consumes them. Before a component's Process, the values and
//   resource names arriving at its exposed-variable pins are copied into the variables.
// - A link that leads back to a component still waiting for its inputs closes a cycle:
//   it is not followed, and the cycle is logged once per run.
// - scene_update_active_camera selects and updates the camera of the scene player that
//   was processed last.
// Main thread only; works on the current project.
#include <cstdint>

#include "engine/core/timestep.h"

class ComponentGroup;
class EngineComponent;
struct FrameRenderLists;
struct Resource;

// Incremented by each graph processing run; a component whose frame stamp equals it
// was processed in this run.
extern int32_t GraphFrameCounter;

void process_graph_frame(FrameRenderLists* lists, Timestep timestep);
// Processes the component, first everything feeding it, unless its stamp is frame.
void process_component(FrameRenderLists* lists, EngineComponent* component, Timestep timestep, int frame);
void scene_update_active_camera();

// The record the output with that id publishes, read as a Resource; null when there is
// no such output, it publishes nothing, or its pin type is neither expected_type nor
// untyped (so a mislinked file never has one record read as another).
Resource* graph_output_resource(ComponentGroup* root, int32_t output_id, int32_t expected_type);
