#pragma once
// Node positions between the components and the node canvas. Both work on the current
// project and the current canvas context; nothing happens before the canvas is set up
// (player mode). Main thread only.
// - ui_apply_graph_layout: every component's node is put at its stored position, and
//   selected when its selected flag is set. The graph loader calls it (the core's
//   graph_placed hook, which start-up fills) after a graph has been loaded in editor
//   mode, and the node editor when it switches project.
// - ui_place_component_node: a new component's node at (400, 200) + offset - panning,
//   near the top-left of the visible area, stored in the component as well (the
//   renderer's place_component_node hook, filled by start-up). Without a canvas the
//   panning is taken as zero.
class EngineComponent;

void ui_apply_graph_layout();
void ui_place_component_node(EngineComponent* component, const float offset[2]);
